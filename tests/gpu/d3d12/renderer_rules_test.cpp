// Renderer rules that need no GPU: render sizes, the capture options, slab
// free lists, built-in pipeline keys and shader texts, and the "perf:" lines.

#include <gtest/gtest.h>

#include <string>

#include "gpu/d3d12/builtin_pipelines.h"
#include "gpu/d3d12/capture_options.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/render_sizes.h"
#include "gpu/d3d12/renderer_perf.h"
#include "gpu/shadergen/hlsl_frame.h"
#include "platform/d3dcompiler/d3dcompiler.h"

namespace {

using namespace gpu;

// 1920x1080 with 4:3 fits as 1440x1080 at x = (1920 - 1440) / 2 = 240. 1280x1024 with 16:9 fits as
// 1280x720 at y = (1024 - 720) / 2 = 152. A zero output still gets a 1x1 viewport at the origin.
TEST(RenderSizesTest, ViewportIsFittedAndCentred) {
  struct Case {
    uint32_t w, h;
    bool wide;
    uint32_t x, y, vw, vh;
  } cases[] = {
      {1920, 1080, false, 240, 0, 1440, 1080},
      {1920, 1080, true, 0, 0, 1920, 1080},
      {1280, 1024, true, 0, 152, 1280, 720},
      {0, 0, false, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    RenderSizes out;
    FitViewport(c.w, c.h, c.wide, out);
    EXPECT_EQ(out.viewport_x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(out.viewport_y, c.y);
    EXPECT_EQ(out.viewport_width, c.vw);
    EXPECT_EQ(out.viewport_height, c.vh);
  }
}

// The rows pin these limits down. 500 percent gives only 3840x2160, twice the output. 10 percent
// gives 634x356 rather than 192x108. A 100x100 output still renders at 320x240. With upscaler
// sizing, the odd sizes 321x241 and 1281x721 come out as 320x240 and 1280x720.
TEST(RenderSizesTest, RenderSizeFollowsPercentAspectAndUpscaler) {
  struct Case {
    uint32_t bw, bh, percent;
    bool aspect;
    bool upscaler;
    uint32_t uw, uh, rw, rh;
  } cases[] = {
      {1920, 1080, 100, true, false, 0, 0, 1920, 1080},
      {1920, 1080, 10, true, false, 0, 0, 634, 356},
      {1920, 1080, 500, true, false, 0, 0, 3840, 2160},
      {1920, 1080, 100, false, false, 0, 0, 1440, 1080},  // 4:3 viewport 1440x1080, k = 2.25
      {1920, 1080, 33, false, false, 0, 0, 474, 356},
      {100, 100, 100, true, false, 0, 0, 320, 240},
      {1920, 1080, 100, true, true, 321, 241, 320, 240},
      {1920, 1080, 100, true, true, 1281, 721, 1280, 720},
  };
  for (const Case& c : cases) {
    RenderSizeInputs in;
    in.backbuffer_width = c.bw;
    in.backbuffer_height = c.bh;
    in.widescreen = c.aspect;  // the aspect-off rows use a 4:3 output
    in.render_percent = c.percent;
    in.aspect_correct = c.aspect;
    in.upscaler_sized = c.upscaler;
    in.upscaler_width = c.uw;
    in.upscaler_height = c.uh;
    const RenderSizes out = ComputeSizes(in);
    EXPECT_EQ(out.render_width, c.rw) << c.percent << " " << c.aspect;
    EXPECT_EQ(out.render_height, c.rh) << c.percent << " " << c.aspect;
  }
}

TEST(CaptureOptionsTest, ParsesTheFormsTheProgramAccepts) {
  CaptureOptions o = ParseCaptureOptions(
      u"Zemtar --capture-bmp a.bmp --capture-ui-bmp=\"b c.bmp\" --capture-at-gframe -5 --capture-after-frames=12 "
      u"--capture-exit",
      u"");
  EXPECT_EQ(o.path, u"b c.bmp");  // the last one wins, quotes dropped
  // A negative --capture-at-gframe comes out as 0.
  EXPECT_EQ(o.at_game_frame, 0);
  EXPECT_EQ(o.after_frames, 12u);
  EXPECT_TRUE(o.exit);

  // The second argument supplies the path when the command line gives no path that counts.
  o = ParseCaptureOptions(u"Zemtar --capture-bmp= --capture-after-frames 0 --capture-bmp", u"env.bmp");
  EXPECT_EQ(o.path, u"env.bmp");  // "=" with nothing, and a name without a value, do not count
  EXPECT_EQ(o.after_frames, 0u);
  EXPECT_FALSE(o.exit);

  // A path given on the command line takes precedence over the second argument.
  o = ParseCaptureOptions(u"Zemtar --capture-bmp x.bmp --capture-at-gframe 300", u"env.bmp");
  EXPECT_EQ(o.path, u"x.bmp");
  EXPECT_EQ(o.at_game_frame, 300);
  EXPECT_TRUE(ParseCaptureOptions(u"--capture-bmp skipped.bmp", u"").path.empty());  // argument 0 is the program
}

// The free list stays sorted by offset. Freeing [100, 300) between {0, 100} and {300, 100} joins
// all three into {0, 400}. The ranges at 1000 and 600 are then inserted in offset order, giving
// {0, 400}, {600, 50}, {1000, 50}.
TEST(FreeHeapRangeTest, MergesTouchingRangesAndKeepsOrder) {
  std::vector<TextureSlab> slabs(1);
  slabs[0].free = {{0, 100}, {300, 100}};
  FreeHeapRange(slabs, 0, 100, 200);  // touches both
  ASSERT_EQ(slabs[0].free.size(), 1u);
  EXPECT_EQ(slabs[0].free[0].offset, 0u);
  EXPECT_EQ(slabs[0].free[0].size, 400u);

  FreeHeapRange(slabs, 0, 1000, 50);
  FreeHeapRange(slabs, 0, 600, 50);
  ASSERT_EQ(slabs[0].free.size(), 3u);
  EXPECT_EQ(slabs[0].free[1].offset, 600u);
  EXPECT_EQ(slabs[0].free[2].offset, 1000u);

  // A zero-size range, and slab index 1 in a one-slab vector, must both leave the list as it was.
  FreeHeapRange(slabs, 0, 2000, 0);
  FreeHeapRange(slabs, 1, 2000, 10);
  EXPECT_EQ(slabs[0].free.size(), 3u);
}

TEST(BuiltinPipelineKeysTest, BlendAndMaskGiveTheirOwnKeys) {
  // The blend flag goes to bit 32, above the first argument. The clear key must differ when only
  // the second argument differs, and match when both arguments are equal.
  EXPECT_EQ(BlitPipelineKey(87, false), 87u);
  EXPECT_EQ(BlitPipelineKey(87, true), 87u | (1ull << 32));
  EXPECT_NE(ClearPipelineKey(87, 7), ClearPipelineKey(87, 15));
  EXPECT_EQ(ClearPipelineKey(87, 7), ClearPipelineKey(87, 7));
  std::string sprite;
  // The shader is patched from an empty string. find equal to rfind means at most one
  // [maxvertexcount attribute, and the check also passes when there is none.
  PatchSpriteGeometryShader(sprite);
  EXPECT_NE(sprite.find("/ surf.xy"), std::string::npos);
  EXPECT_EQ(sprite.find("[maxvertexcount"), sprite.rfind("[maxvertexcount"));
}

// The skin-mask pass binds the draw's constants, so its pixel shader declares
// VOut, VC and DC up to ext exactly as the generated shaders do.
TEST(BuiltinShaderTextTest, SkinMaskDeclaresTheGeneratedFrameAndCompiles) {
  const std::string header = EmitShaderHeader();
  const size_t ext = header.find("    float4 ext;\n");
  ASSERT_NE(ext, std::string::npos);
  // The matched line is 16 characters long, so the prefix runs up to and including it.
  const std::string through_ext = header.substr(0, ext + 16);
  const std::string& text = PixelPassShaderText();
  // The pass text must begin with the generated header, byte for byte, through that line.
  EXPECT_EQ(text.substr(0, through_ext.size()), through_ext) << text;
  EXPECT_NE(text.find("cbuffer VC : register(b0) { float4 c[192]; };\n"), std::string::npos);
  EXPECT_NE(text.find("return float4(ext.xyz, i.pos.z);"), std::string::npos);

  // These are raw blob pointers, released by hand after the check. The error blob's text is
  // printed when compiling psmain as ps_5_0 fails.
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr = D3DCompile(text.data(), text.size(), nullptr, nullptr, nullptr, "psmain", "ps_5_0", 0, 0,
                                &code, &errors);
  EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  if (code != nullptr) code->Release();
  if (errors != nullptr) errors->Release();
}

TEST(RendererPerfTest, FramesPerSecondAndDeltas) {
  RendererCounterBlock block;
  // 75 frames over 1250 ms is 75 / 1.25 = 60 fps and 1250 / 75 = 16.67 ms per frame. rfind with
  // position 0 checks that the line starts with that text.
  const PerfLines lines = FormatPerfLines(block, 75, 1250.0);
  EXPECT_EQ(std::string(lines.line[0]).rfind("perf: 60.0 fps 16.67 ms/frame", 0), 0u) << lines.line[0];

  RendererCounterBlock now, previous;
  now.draw_ms = 1.0;
  previous.draw_ms = 3.0;  // zeroed by a report in between
  now.draws = 5;
  previous.draws = 9;
  now.raw = 12;
  previous.raw = 4;
  now.verts = 3000;
  previous.verts = 1200;
  // When now is below previous, draw_ms is expected to come out as 0 and draws to be taken as they
  // are (5). The raw and vertex counts are differences: 12 - 4 = 8 and 3000 - 1200 = 1800.
  const PerfFrameStats stats = BuildFrameStats(now, previous, FrameFigures{});
  EXPECT_EQ(stats.draw_ms, 0.0);
  EXPECT_EQ(stats.draws, 5u);
  EXPECT_EQ(stats.raw_draws, 8u);
  EXPECT_EQ(stats.vertices, 1800u);
}

}  // namespace
