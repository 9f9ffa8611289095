// The draw path's periphery on lavapipe: an armed frame capture writes the
// trace, BMPs and HLSL; a dumped texture loaded back from the replacement
// folder replaces the game's texture; a second run on the same cache files
// compiles nothing and loads every pipeline from the library.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/settings.h"
#include "gpu/d3d12/frame_capture.h"
#include "gpu/d3d12/texture_dumper.h"
#include "platform/image/image_file.h"
#include "tests/gpu/d3d12/draw_fixture.h"
#include "tests/support/scoped_env.h"

namespace draw_test {
namespace {

using namespace std::chrono_literals;

// Reads the guest-size pixel at (x, y) from the row-major image that ReadColour returns.
uint32_t At(const std::vector<uint32_t>& pixels, uint32_t x, uint32_t y) { return pixels[y * kWidth + x]; }

// Fills a 4x4 A8R8G8B8 texture of one colour, so swizzled texel order does not matter, and points
// the texture header at it.
void WriteSolidTexture(uint32_t colour) {
  for (uint32_t i = 0; i < 16; ++i) kernel::WriteGuestU32(Virtual(kTextureData) + 4 * i, colour);
  WriteHeader(kTextureHeader, gpu::kResourceTexture, kTextureData, TextureFormat(0x06, 2, 2), 0);
}

// The capture is requested, starts at the next Present and ends at the one after. Only the clear
// and the two draws between them are traced. Events are numbered from 0000, and the final
// Present's image is named 0003 after the colour data's virtual address 0x80100000.
TEST_F(DrawTest, ArmedFrameCaptureWritesTraceAndImages) {
  test_support::ScopedEnv dir("XBE_CAPTURE_DIR", "caps");
  gpu::D3D12Backend& r = Start();
  WriteSolidTexture(0xFF336699);
  ModulateTexture(0, kTextureHeader);
  Quad(0, 0, 64, 64);
  gpu::RequestFrameCapture();
  r.Present(state.color_target);  // starts the capture
  ASSERT_TRUE(gpu::CaptureRunning(r.draw_path.capture));
  const std::filesystem::path folder = r.draw_path.capture.folder;
  r.Clear(state, 0, nullptr, 0xF0, 0xFF000000, 1.0f, 0);
  r.Draw(state, 6, 0, 4, nullptr);
  r.Draw(state, 6, 0, 4, nullptr);
  r.Present(state.color_target);  // finishes it
  EXPECT_FALSE(gpu::CaptureRunning(r.draw_path.capture));
  // The relative directory taken from the environment resolves under the test's temporary folder.
  EXPECT_EQ(folder.parent_path(), std::filesystem::weakly_canonical(dir_.path() / "caps"));

  const std::string trace = test_support::ReadFile(folder / "frame.txt");
  EXPECT_EQ(trace.find("0000 clear rt 00100000 ds 00000000 flags F0 color FF000000 z 1.000\n"), 0u) << trace;
  EXPECT_NE(trace.find("0001 draw rt 00100000 ds 00000000 prim 6 count 4 vs 00000144"), std::string::npos);
  EXPECT_NE(trace.find("0002 draw rt 00100000"), std::string::npos);
  // t0 is the texture's virtual address 0x80400000, with format code 6 and size 4x4.
  EXPECT_NE(trace.find(" | t0 80400000 fmt 6 4x4"), std::string::npos);
  EXPECT_NE(trace.find("\n     verts"), std::string::npos);
  size_t hlsl = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".hlsl") ++hlsl;
  EXPECT_EQ(hlsl, 2u);  // one vertex and one pixel shader, written once
  const std::string final_bmp = test_support::ReadFile(folder / "final.bmp");
  ASSERT_EQ(final_bmp.size(), 54u + kWidth * kHeight * 4);
  uint32_t pixel;
  std::memcpy(&pixel, final_bmp.data() + 54 + (10 * kWidth + 10) * 4, 4);
  // The texel times the white diffuse of Quad is the texel itself.
  EXPECT_EQ(pixel, 0xFF336699u);
  EXPECT_TRUE(std::filesystem::exists(folder / "tex_80400000.bmp"));
  EXPECT_TRUE(std::filesystem::exists(folder / "0003_80100000.bmp"));
}

TEST_F(DrawTest, DumpedTextureComesBackAsReplacement) {
  // Settings and dumper state are saved and reset here, and again at the end, so nothing leaks
  // into later tests.
  Settings saved = GetSettings();
  gpu::texturedumper::ResetForTest();
  GetSettings().dump_textures = true;
  GetSettings().custom_textures = false;
  GetSettings().texture_dump_format = 0;
  gpu::D3D12Backend& r = Start();
  WriteSolidTexture(0xFF102030);
  ModulateTexture(0, kTextureHeader);
  Quad(0, 0, kWidth, kHeight);
  r.Present(state.color_target);  // settings take effect
  r.Draw(state, 6, 0, 4, nullptr);
  EXPECT_EQ(At(ReadColour(), 5, 5), 0xFF102030u);

  const std::filesystem::path dumps = dir_.path() / "textures" / "dumps";
  std::filesystem::path dumped;
  // Dumps appear asynchronously, so the folder is polled for up to 10 seconds. The error_code
  // overload keeps a folder that does not exist yet from throwing.
  for (auto until = std::chrono::steady_clock::now() + 10s; dumped.empty() && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dumps, ec))
      if (entry.path().extension() == ".png" && entry.file_size() > 0) dumped = entry.path();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(dumped.empty());
  EXPECT_EQ(dumped.filename().string().substr(0, 4), "4x4_");
  std::this_thread::sleep_for(100ms);  // let the writer close the file

  // The user edits the dump and puts it into the pack.
  platform::DecodedImage image;
  std::string error;
  ASSERT_TRUE(platform::DecodeImageFileStraight(dumped.string(), &image, &error)) << error;
  EXPECT_EQ(image.bgra[0], 0xFF102030u);
  for (uint32_t& p : image.bgra) p = 0xFFC08040;
  // The edit is written under the dump's own filename with a 16-byte row pitch (4 texels x 4
  // bytes). Custom textures are switched on only afterwards.
  ASSERT_TRUE(platform::WritePngFile((dir_.path() / "textures" / "replacement" / dumped.filename()).string(), 4, 4,
                                     reinterpret_cast<const uint8_t*>(image.bgra.data()), 16, &error));
  GetSettings().custom_textures = true;

  bool replaced = false;
  // The replacement is picked up after a delay, so each round presents and redraws until the
  // sampled pixel changes.
  for (auto until = std::chrono::steady_clock::now() + 10s; !replaced && std::chrono::steady_clock::now() < until;) {
    r.Present(state.color_target);
    r.Draw(state, 6, 0, 4, nullptr);
    replaced = At(ReadColour(), 5, 5) == 0xFFC08040u;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(replaced);
  GetSettings() = saved;
  gpu::texturedumper::ResetForTest();
}

TEST_F(DrawTest, SecondRunLoadsEveryPipelineFromTheLibrary) {
  // Guest memory and state outlive the renderer, so the quad written before the first Start serves
  // both sessions.
  command_line_ = u"Zemtar";
  SetRawCommandLine(command_line_);
  Quad(0, 0, 64, 64);
  {
    gpu::D3D12Backend& r = Start();
    r.Draw(state, 6, 0, 4, nullptr);
    EXPECT_GT(r.cache.runtime_compiles, 0u);
    EXPECT_GT(r.cache.runtime_psos, 0u);
    // Ending the session and dropping the renderer leaves the cache files for the next Start.
    r.EndSession();
    renderer_.reset();
  }
  gpu::D3D12Backend& r = Start();
  r.Draw(state, 6, 0, 4, nullptr);
  EXPECT_EQ(r.cache.runtime_compiles, 0u);
  EXPECT_EQ(r.cache.runtime_psos, 0u);
  // Stage 0 has no texture, so the white diffuse of Quad shows that the loaded pipelines still
  // draw.
  EXPECT_EQ(At(ReadColour(), 5, 5), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace draw_test
