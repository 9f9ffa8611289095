#include "gpu/d3d12/texture_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/d3d12/texture_dumper_state.h"
#include "platform/image/image_file.h"
#include "tests/support/temp_dir.h"

namespace gpu::texturedumper {
namespace {

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

std::string AsString(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A BC1 file of `side` x `side` texels claiming `mips` levels, with data for `present` levels.
std::vector<uint8_t> Bc1File(uint32_t side, uint32_t mips, uint32_t present) {
  ImageLevel level0{std::vector<uint8_t>(size_t(std::max(1u, side / 4)) * std::max(1u, side / 4) * 8), 0};
  std::vector<uint8_t> file = DdsHeader(71, side, side, mips, level0);
  for (uint32_t l = 0; l < present; ++l) {
    const uint32_t blocks = std::max(1u, (std::max(1u, side >> l) + 3) / 4);
    file.resize(file.size() + size_t(blocks) * blocks * 8, uint8_t(l));
  }
  return file;
}

TEST(TextureImageTest, DumpHeaderReadsBack) {
  Image image{87, 4, 2, {}};
  image.levels.push_back({std::vector<uint8_t>(32, 0x40), 16});
  image.levels.push_back({std::vector<uint8_t>(8, 0x80), 8});
  image.levels.push_back({std::vector<uint8_t>(4, 0xC0), 4});
  std::vector<uint8_t> file = DdsHeader(87, 4, 2, 3, image.levels[0]);
  ASSERT_EQ(file.size(), 128u);
  EXPECT_EQ(AsString(file).substr(0, 4), "DDS ");
  for (const ImageLevel& level : image.levels) file.insert(file.end(), level.bytes.begin(), level.bytes.end());
  Image back;
  ASSERT_TRUE(ParseDds(file, back));
  EXPECT_EQ(back.format, 87u);
  ASSERT_EQ(back.levels.size(), 3u);
  EXPECT_EQ(back.levels[1].bytes, image.levels[1].bytes);
  EXPECT_EQ(back.levels[2].row_pitch, 4u);
}

TEST(TextureImageTest, DdsLevelsStopAtTheChainAndTheFileEnd) {
  Image image;
  ASSERT_TRUE(ParseDds(Bc1File(32, 10, 6), image));
  EXPECT_EQ(image.format, 71u);
  EXPECT_EQ(image.levels.size(), 6u);
  ASSERT_TRUE(ParseDds(Bc1File(32, 10, 3), image));
  EXPECT_EQ(image.levels.size(), 3u);
  EXPECT_FALSE(ParseDds(Bc1File(32, 1, 0), image));

  // DX10 header naming BC3.
  std::vector<uint8_t> dx10(148 + 16, 0);
  Put(dx10, 0, 0x20534444);
  Put(dx10, 12, 4);
  Put(dx10, 16, 4);
  Put(dx10, 80, 4);
  std::memcpy(dx10.data() + 84, "DX10", 4);
  Put(dx10, 128, 77);
  ASSERT_TRUE(ParseDds(dx10, image));
  EXPECT_EQ(image.format, 77u);
  Put(dx10, 128, 2);  // R32G32B32A32_FLOAT is not a pack format
  EXPECT_FALSE(ParseDds(dx10, image));
}

TEST(TextureImageTest, RgbWithoutAlphaLoadsOpaque) {
  std::vector<uint8_t> file(128 + 16, 0x11);
  std::memset(file.data(), 0, 128);
  Put(file, 0, 0x20534444);
  Put(file, 12, 2);
  Put(file, 16, 2);
  Put(file, 80, 0x40);
  Put(file, 88, 32);
  Put(file, 92, 0x000000FF);
  Image image;
  ASSERT_TRUE(ParseDds(file, image));
  EXPECT_EQ(image.format, 28u);
  EXPECT_EQ(image.levels[0].bytes[3], 0xFF);
  EXPECT_EQ(image.levels[0].bytes[2], 0x11);
}

TEST(TextureImageTest, PackFilesLoadWithMipChains) {
  test_support::TempDir dir;
  std::vector<uint8_t> pixels(300 * 200 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 4 == 3 ? 0x80 : 0x40);
  std::string error;
  ASSERT_TRUE(platform::WritePngFile((dir / "a.png").string(), 300, 200, pixels.data(), 1200, &error));
  Image image;
  ASSERT_TRUE(LoadPackImage(dir / "a.png", image));
  EXPECT_EQ(image.format, 87u);
  ASSERT_EQ(image.levels.size(), 9u);
  EXPECT_EQ(image.levels[1].row_pitch, 600u);
  EXPECT_EQ(image.levels[8].bytes.size(), 4u);
  EXPECT_EQ(image.levels[8].bytes[3], 0x80);  // straight alpha survives, averaged

  // A BC1 image whose sides are not multiples of 4 is refused.
  const std::vector<uint8_t> odd = Bc1File(30, 1, 1);
  test_support::WriteFile(dir / "b.DDS", AsString(odd));
  EXPECT_FALSE(LoadPackImage(dir / "b.DDS", image));
  EXPECT_FALSE(LoadPackImage(dir / "missing.png", image));
}

TEST(TextureImageTest, Bc1BlockDecodes) {
  // c0 = pure red, c1 = pure blue, texel 0 = c0, texel 1 = c1, texel 2 = 2/3 red.
  ImageLevel level{{0x00, 0xF8, 0x1F, 0x00, 0b10'01'00, 0, 0, 0}, 8};
  std::vector<uint8_t> bgra;
  ASSERT_TRUE(DecodeBlockLevel(71, 4, 4, level, bgra));
  EXPECT_EQ(bgra[2], 255);  // red of texel 0
  EXPECT_EQ(bgra[4 + 0], 255);  // blue of texel 1
  EXPECT_EQ(bgra[8 + 2], 170);
  EXPECT_EQ(bgra[8 + 3], 255);
}

}  // namespace
}  // namespace gpu::texturedumper
