/*
 * Tests the texture dumper end to end against a temporary executable directory. Update creates the
 * textures/dumps and textures/replacement folders and reports whether a replacement pack is
 * active. Dump writes files in the background, and Take serves pack images by hash. The fixture
 * snapshots and restores the global settings and calls ResetForTest on both sides, so every test
 * starts with dumping and custom textures off. Writing and loading run asynchronously, so results
 * are polled with WaitFor instead of being checked at once.
 */
#include "gpu/d3d12/texture_dumper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/settings.h"
#include "gpu/d3d12/texture_names.h"
#include "platform/image/image_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace gpu::texturedumper {
namespace {

using namespace std::chrono_literals;

// Polls every 5 ms for up to 10 seconds and then asks once more, so a condition met right at the
// deadline still counts.
template <typename Predicate>
bool WaitFor(Predicate done) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class TextureDumperTest : public testing::Test {
 protected:
  // dir_ is declared before exe_dir_, so the temporary directory exists before XBE_EXE_DIR is
  // pointed at it. The settings are copied before ResetForTest and before the overrides below.
  TextureDumperTest() : exe_dir_("XBE_EXE_DIR", dir_.path().string()), saved_(GetSettings()) {
    ResetForTest();
    GetSettings().custom_textures = false;
    GetSettings().dump_textures = false;
    GetSettings().texture_dump_format = 0;
  }
  // Settings are restored before ResetForTest. The environment variable and the directory go away
  // after this body, in reverse declaration order.
  ~TextureDumperTest() override {
    GetSettings() = saved_;
    ResetForTest();
  }
  std::filesystem::path Textures() const { return dir_.path() / "textures"; }

  test_support::TempDir dir_;
  test_support::ScopedEnv exe_dir_;
  Settings saved_;
};

TEST_F(TextureDumperTest, DumpsEachTextureOncePerFormat) {
  GetSettings().dump_textures = true;
  EXPECT_FALSE(Update());
  EXPECT_TRUE(std::filesystem::is_directory(Textures() / "dumps"));
  EXPECT_TRUE(std::filesystem::is_directory(Textures() / "replacement"));

  TextureDesc desc;
  desc.format = kFmtA8R8G8B8, desc.width = 4, desc.height = 4, desc.pitch = 16;
  std::vector<uint32_t> texels(16, 0x80FF4020);
  const auto* data = reinterpret_cast<const unsigned char*>(texels.data());
  const FormatInfo& info = GetFormatInfo(desc.format);
  const uint64_t hash = HashTexture(desc, info, data, nullptr);
  ASSERT_NE(hash, 0u);

  // Sixteen texels of 4 bytes at a pitch of 16 make a 4 x 4 image, every texel 0x80FF4020. The
  // same data described as a cube or as linear hashes to 0.
  TextureDesc cube = desc;
  cube.cube = 1;
  TextureDesc linear = desc;
  linear.linear = 1;
  EXPECT_EQ(HashTexture(cube, info, data, nullptr), 0u);
  EXPECT_EQ(HashTexture(linear, info, data, nullptr), 0u);

  Dump(hash, desc, data, nullptr);
  const std::filesystem::path png = Textures() / "dumps" / DumpFileName(4, 4, hash, "A8R8G8B8", false);
  // Dump returns before the file is complete, so the test waits first for a non-empty PNG and then
  // for it to decode.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(png) && std::filesystem::file_size(png) > 0; }));
  platform::DecodedImage image;
  std::string error;
  ASSERT_TRUE(WaitFor([&] { return platform::DecodeImageFileStraight(png.string(), &image, &error); }));
  EXPECT_EQ(image.width, 4u);
  EXPECT_EQ(image.bgra[5], 0x80FF4020u);

  // Another format dumps the texture again.
  GetSettings().texture_dump_format = 1;
  // Changing the dump format makes Update move the generation, after which the same hash is dumped
  // again. This time it is a DDS of 128 header bytes plus 4 x 4 x 4 = 64 texel bytes.
  const uint32_t before = Generation();
  EXPECT_FALSE(Update());
  EXPECT_NE(Generation(), before);
  Dump(hash, desc, data, nullptr);
  const std::filesystem::path dds = Textures() / "dumps" / DumpFileName(4, 4, hash, "A8R8G8B8", true);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dds) && std::filesystem::file_size(dds) == 128 + 64; }));
}

TEST_F(TextureDumperTest, ReplacementPackIsIndexedWatchedAndLoaded) {
  GetSettings().custom_textures = true;
  const std::filesystem::path sub = Textures() / "replacement" / "sub";
  std::filesystem::create_directories(sub);
  std::vector<uint8_t> pixels(8 * 8 * 4, 0x7F);
  std::string error;
  ASSERT_TRUE(platform::WritePngFile((sub / "tex_0123456789abcdef.png").string(), 8, 8, pixels.data(), 32, &error));

  // The PNG sits in a subfolder and carries a tex_ prefix, yet its 16-digit name still indexes it.
  ASSERT_TRUE(Update());  // the first index is built as soon as the watch opens
  EXPECT_TRUE(PackActive());
  Image image;
  // A known hash first reports kLoading while the image is read; an unknown one is kNotAvailable
  // at once. Eight texels on a side give levels of 8, 4, 2 and 1, hence four.
  EXPECT_EQ(Take(0x0123456789ABCDEF, image), kLoading);
  EXPECT_EQ(Take(0x1111111111111111, image), kNotAvailable);
  ASSERT_TRUE(WaitFor([&] { return Take(0x0123456789ABCDEF, image) == kReady; }));
  EXPECT_EQ(image.width, 8u);
  EXPECT_EQ(image.levels.size(), 4u);

  // A new file is picked up by a re-index half a second after the change.
  ASSERT_TRUE(platform::WritePngFile((Textures() / "replacement" / "00000000000000aa.png").string(), 2, 2,
                                     pixels.data(), 8, &error));
  // Update returns true once the re-index has run, which the test polls for rather than timing.
  ASSERT_TRUE(WaitFor([] { return Update(); }));
  EXPECT_EQ(Take(0xAA, image), kLoading);
}

}  // namespace
}  // namespace gpu::texturedumper
