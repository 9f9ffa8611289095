/*
 * Checks FillDrawConstants, which turns device state, vertex input, shader variant, texture set,
 * target scale and optional jitter into rows of four floats indexed by the kDc constants. The
 * fixture starts from identity transforms, a 640 x 480 viewport, a 24-bit depth scale and a host
 * target twice the guest size. Fill zeroes the image first, so rows the function skips read as
 * zero.
 */
#include "gpu/d3d12/draw_constants.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace gpu {
namespace {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class DrawConstantsTest : public testing::Test {
 protected:
  DrawConstantsTest() {
    state.z_scale = 16777215.0f;
    input.topology_class = 2;
    for (int t : {2, 3, 256})
      for (int i = 0; i < 4; ++i) state.transforms[t][i * 5] = 1.0f;
    state.viewport = {0, 0, 640, 480, 0.0f, 1.0f};
  }
  void Fill(const DrawJitter* jitter = nullptr) {
    std::memset(dc, 0, sizeof dc);
    FillDrawConstants(state, input, variant, textures, 640, 480, target, jitter, dc);
  }
  bool AllZero(uint32_t first, uint32_t count) {
    for (uint32_t r = first; r < first + count; ++r)
      for (float f : dc[r])
        if (f != 0.0f) return false;
    return true;
  }

  DeviceState state;
  DrawVertexInput input;
  DrawShaderVariant variant;
  DrawTextureSet textures;
  // A host target of 1280 x 960 over a guest one of 640 x 480 gives a scale of 2 on each axis.
  DrawTargetScale target{1280, 960, 640, 480};
  DrawConstantImage dc;
};

TEST_F(DrawConstantsTest, SurfaceMiscAndCombinerConstants) {
  state.method_shadow[0x340 / 4] = 0x1280;  // alpha reference 0x80
  state.method_shadow[0x300 / 4] = 1;
  state.method_shadow[0x33C / 4] = 0x204;
  state.render_states[156] = 0x209;
  state.render_states[103] = 1;
  state.method_shadow[0xA60 / 4] = 0xFF0080FF;  // factor 0 of stage 0
  state.method_shadow[0x1E24 / 4] = 0x80FF0000;
  Fill();
  EXPECT_FLOAT_EQ(dc[kDcSurf][0], 640.0f);
  EXPECT_FLOAT_EQ(dc[kDcSurf][1], 480.0f);
  EXPECT_FLOAT_EQ(dc[kDcSurf][2], 1.0f / 16777215.0f);
  EXPECT_EQ(dc[kDcSurf][3], 0.0f);
  EXPECT_EQ(dc[kDcMisc][0], 128.0f);
  EXPECT_EQ(dc[kDcMisc][1], 4.0f);
  EXPECT_EQ(dc[kDcMisc][2], 7.0f);
  EXPECT_EQ(dc[kDcMisc][3], 1.0f);
  // Factor 0xFF0080FF splits into R 0x00, G 0x80 and B 0xFF, which read as 0, 128/255 and 1.
  EXPECT_FLOAT_EQ(dc[kDcPc][0], 0.0f);
  EXPECT_FLOAT_EQ(dc[kDcPc][1], 128 / 255.0f);
  EXPECT_FLOAT_EQ(dc[kDcPc][2], 1.0f);
  // Row 17 of the block holds 0x80FF0000: R 0xFF gives 1 and A 0x80 gives 128/255.
  EXPECT_FLOAT_EQ(dc[kDcPc + 17][0], 1.0f);
  EXPECT_FLOAT_EQ(dc[kDcPc + 17][3], 128 / 255.0f);

  // Alpha test off gives "always" whatever the function; points get the host scale.
  state.method_shadow[0x300 / 4] = 0;
  input.topology_class = 0;
  Fill();
  EXPECT_EQ(dc[kDcMisc][1], 7.0f);
  // For points, surf.w carries the host-to-guest scale, 1280 / 640 = 2.
  EXPECT_EQ(dc[kDcSurf][3], 2.0f);
}

TEST_F(DrawConstantsTest, FogParameters) {
  state.render_states[92] = 1;
  state.render_states[93] = 0;
  variant.programmable = true;
  Fill();
  // With a vertex program and mode 0 the params read 3 and 1. Without one, start, end and density
  // fill slots 0 to 2, and mode 1 goes into slot 3.
  EXPECT_EQ(dc[kDcFogParams][3], 3.0f);
  EXPECT_EQ(dc[kDcFogParams][0], 1.0f);
  variant.programmable = false;
  state.render_states[93] = 1;
  state.render_states[94] = Bits(10.0f);
  state.render_states[95] = Bits(100.0f);
  state.render_states[96] = Bits(0.5f);
  Fill();
  EXPECT_EQ(dc[kDcFogParams][0], 10.0f);
  EXPECT_EQ(dc[kDcFogParams][1], 100.0f);
  EXPECT_EQ(dc[kDcFogParams][2], 0.5f);
  EXPECT_EQ(dc[kDcFogParams][3], 1.0f);
}

TEST_F(DrawConstantsTest, WBufferDepthParameters) {
  state.render_states[143] = 2;
  // P[2][2] == P[2][3]: near 0, far 1, so near becomes far / 65536.
  state.transforms[3][10] = 1.0f;
  state.transforms[3][11] = 1.0f;
  Fill();
  const float near_z = 1.0f / 65536.0f;
  EXPECT_FLOAT_EQ(dc[kDcZParams][0], near_z / (1.0f - near_z));
  EXPECT_FLOAT_EQ(dc[kDcZParams][1], 1.0f);

  // A perspective projection with near 1 and far 100.
  const float n = 1.0f, f = 100.0f;
  std::memset(state.transforms[3], 0, sizeof state.transforms[3]);
  state.transforms[3][0] = state.transforms[3][5] = 1.0f;
  state.transforms[3][10] = f / (f - n);
  state.transforms[3][11] = 1.0f;
  state.transforms[3][14] = -n * f / (f - n);
  Fill();
  EXPECT_NEAR(dc[kDcZParams][1], f, 1e-3);
  // Slot 0 is near / (far - near), which here is 1 / 99, about 0.0101.
  EXPECT_NEAR(dc[kDcZParams][0], n / (f - n), 1e-5);

  // Programmable: far = z scale; the polygon offset bias passes through.
  variant.programmable = true;
  state.method_shadow[0x338 / 4] = 1;
  state.method_shadow[0x388 / 4] = Bits(4.0f);
  Fill();
  EXPECT_EQ(dc[kDcZParams][1], 16777215.0f);
  EXPECT_EQ(dc[kDcZParams][2], 4.0f);

  // Without w-buffering only the bias, scaled.
  state.render_states[143] = 1;
  Fill();
  EXPECT_EQ(dc[kDcZParams][0], 0.0f);
  EXPECT_FLOAT_EQ(dc[kDcZParams][2], 4.0f / 16777215.0f);
}

TEST_F(DrawConstantsTest, TransformsOnlyForUntransformedFixedFunctionDraws) {
  state.lights[0].type = 3;
  state.lights[0].values[0] = 1.0f;
  state.lights[1].type = 1;
  state.lights[1].values[0] = 1.0f;
  variant.fixed_key.lights = 0x1;  // light 0 only
  state.transforms[256][12] = 5.0f;  // world translation x
  Fill();
  // Without needs_transform the matrix and light rows keep Fill's zeros. The lights span 56 rows.
  EXPECT_TRUE(AllZero(kDcWvp, 4));
  EXPECT_TRUE(AllZero(kDcLights, 56));

  variant.needs_transform = true;
  state.viewport = {0, 0, 320, 240, 0.0f, 1.0f};
  Fill();
  // Column 0 of World x View x Projection x A: x scale 0.5 and the translation.
  EXPECT_FLOAT_EQ(dc[kDcWvp][0], 0.5f);
  // At a viewport 320 wide the x scale is 320/640 = 0.5. World x translation 5 becomes 2.5, and
  // adding the shift 0.5 - 1 = -0.5 gives 2.
  EXPECT_FLOAT_EQ(dc[kDcWvp][3], 5.0f * 0.5f + (320.0f / 640.0f - 1.0f));
  EXPECT_FLOAT_EQ(dc[kDcWv][3], 5.0f);
  EXPECT_FLOAT_EQ(dc[kDcWvn][0], 1.0f);
  EXPECT_EQ(dc[kDcLights][0], 1.0f);
  // Each light takes seven rows, and light 1's rows are empty because only bit 0 of the key is
  // set.
  EXPECT_TRUE(AllZero(kDcLights + 7, 7));  // type 0 in the key
  EXPECT_FLOAT_EQ(dc[kDcLights + 6][0], 1.0f);  // cos(0)
}

TEST_F(DrawConstantsTest, RenderTargetShiftSpreadAndJitter) {
  // Stage 1 samples a render target, so its column of the shift rows gets the half-pixel
  // correction, while stage 0 keeps 0.
  textures.from_target[1] = 1;
  Fill();
  EXPECT_EQ(dc[kDcRtShiftX][1], -1.0f);  // -0.5 x 1280 / 640
  EXPECT_EQ(dc[kDcRtShiftY][1], -1.0f);
  EXPECT_EQ(dc[kDcRtShiftX][0], 0.0f);

  // A vertex program that never reads c[59] places its own half pixel.
  variant.programmable = true;
  state.vertex_shader = std::make_shared<VertexShader>();
  Fill();
  EXPECT_EQ(dc[kDcRtShiftX][1], 0.0f);

  const DrawJitter jitter{true, 0.25f, -0.5f, 1280, 720};
  Fill(&jitter);
  // Jitter x 0.25 over width 1280 is doubled to 0.5 / 1280. Jitter y -0.5 over height 720 is
  // doubled and negated to 1 / 720.
  EXPECT_FLOAT_EQ(dc[kDcJitter][0], 0.5f / 1280);
  EXPECT_FLOAT_EQ(dc[kDcJitter][1], 1.0f / 720);
}

}  // namespace
}  // namespace gpu
