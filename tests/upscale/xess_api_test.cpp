/*
 * Tests the two pure parts of the XeSS wrapper. XessQualityCode maps a render width, an output
 * width and a quality setting to an integer code. The packers turn backend settings and one
 * frame's parameters into XessInitParams and XessExecuteParams. Each case table is looped, so a
 * failure prints its own inputs.
 */
#include "upscale/xess_api.h"

#include <gtest/gtest.h>

namespace upscale {
namespace {

TEST(XessApiTest, QualityCodes) {
  struct Case {
    uint32_t render_width, output_width, quality, code;
  };
  // Settings 0 to 5 map straight to codes 106 down to 100, whatever the sizes. Setting 6 picks a
  // code from render/output: 0.95 gives 106, 0.949 gives 104, 0.71 gives 103, 0.54 gives 102, 0.42
  // gives 101 and 0.419 gives 100. The unlisted setting 9 expects 101, which is the code the ratio
  // rows give for 500/1000 = 0.5.
  const Case cases[] = {
      {1920, 1920, 0, 106}, {1280, 1920, 1, 104}, {1280, 1920, 2, 103},
      {1280, 1920, 3, 102}, {1280, 1920, 4, 101}, {1280, 1920, 5, 100},
      // Setting rows ignore the sizes (no native test as for DLSS).
      {1920, 1920, 5, 100},
      // Custom: by the width ratio.
      {950, 1000, 6, 106}, {949, 1000, 6, 104}, {720, 1000, 6, 104}, {710, 1000, 6, 103},
      {620, 1000, 6, 103}, {540, 1000, 6, 102}, {420, 1000, 6, 101}, {419, 1000, 6, 100},
      {500, 0, 6, 106},  // no output width: ratio 1
      {500, 1000, 9, 101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XessQualityCode(c.render_width, c.output_width, c.quality), c.code)
        << c.render_width << "/" << c.output_width << " q" << c.quality;
  }
}

TEST(XessApiTest, InitAndExecutePacking) {
  auto* library = reinterpret_cast<ID3D12PipelineLibrary*>(0x10);
  const XessInitParams init = PackXessInit(1920, 1080, 104, true, library);
  EXPECT_EQ(init.output_resolution.x, 1920u);
  EXPECT_EQ(init.output_resolution.y, 1080u);
  EXPECT_EQ(init.quality, 104);
  // With the responsive-mask argument true the flags are 0x4A, and false gives 0x42, so the mask
  // adds only bit 0x08.
  EXPECT_EQ(init.init_flags, 0x4Au);
  EXPECT_EQ(init.creation_node_mask, 1u);
  EXPECT_EQ(init.visible_node_mask, 1u);
  EXPECT_EQ(init.temp_buffer_heap, nullptr);
  EXPECT_EQ(init.temp_texture_heap, nullptr);
  EXPECT_EQ(init.pipeline_library, library);
  EXPECT_EQ(PackXessInit(8, 8, 100, false, nullptr).init_flags, 0x42u);

  TemporalEvaluateParams p;
  p.color = reinterpret_cast<ID3D12Resource*>(1);
  p.motion = reinterpret_cast<ID3D12Resource*>(2);
  p.depth = reinterpret_cast<ID3D12Resource*>(3);
  p.reactive = reinterpret_cast<ID3D12Resource*>(4);
  p.output = reinterpret_cast<ID3D12Resource*>(5);
  p.render_width = 1280;
  p.render_height = 720;
  p.jitter_x = -0.25f;
  p.jitter_y = 0.125f;
  // Motion becomes velocity and the reactive mask becomes the responsive mask. Exposure is a fixed
  // scale of 1 with no texture, and the render size becomes the input size.
  const XessExecuteParams e = PackXessExecute(p, true);
  EXPECT_EQ(e.color, p.color);
  EXPECT_EQ(e.velocity, p.motion);
  EXPECT_EQ(e.depth, p.depth);
  EXPECT_EQ(e.exposure_scale_texture, nullptr);
  EXPECT_EQ(e.responsive_mask, p.reactive);
  EXPECT_EQ(e.output, p.output);
  EXPECT_EQ(e.jitter_x, -0.25f);
  EXPECT_EQ(e.jitter_y, 0.125f);
  EXPECT_EQ(e.exposure_scale, 1.0f);
  EXPECT_EQ(e.reset_history, 1u);
  EXPECT_EQ(e.input_width, 1280u);
  EXPECT_EQ(e.input_height, 720u);
  EXPECT_EQ(e.output_color_base.x, 0u);
  EXPECT_EQ(e.descriptor_heap, nullptr);
  EXPECT_EQ(PackXessExecute(p, false).reset_history, 0u);
}

}  // namespace
}  // namespace upscale
