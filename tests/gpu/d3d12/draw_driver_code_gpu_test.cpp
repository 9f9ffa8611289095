// Draws whose generated shaders branch or loop on constant-buffer values (fog
// mode, alpha test, spread taps, the epilogue's point and viewport terms),
// recorded in a new command list each frame. Mesa's lavapipe compiles, and
// never frees, a fresh copy of a shader it chose to specialise on such values
// each time the shader is bound: the code compiled for the first frames must
// serve every later one, with the values fixed or changing between frames.

#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "app/settings.h"
#include "tests/gpu/d3d12/draw_fixture.h"
#include "tests/support/driver_code.h"

namespace draw_test {
namespace {

constexpr uint32_t kSmallHeader = 0x80001500;
constexpr uint32_t kSmallData = 0x00600000;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class DriverCodeTest : public DrawTest {
 protected:
  void TearDown() override {
    DrawTest::TearDown();
    GetSettings().render_percent = saved_percent_;
  }

  void Fog(uint32_t mode, float start, float end, float density) {
    state.render_states[92] = 1;
    state.render_states[93] = mode;
    state.render_states[94] = Bits(start);
    state.render_states[95] = Bits(end);
    state.render_states[96] = Bits(density);
  }

  void AlphaTest(uint32_t function, uint32_t reference) {
    state.method_shadow[0x300 / 4] = 1;
    state.method_shadow[0x33C / 4] = 0x200 + function;
    state.method_shadow[0x340 / 4] = reference;
  }

  // Stage 0 of a quarter-size target samples the full-size one, which is
  // drawn at twice the guest size: the renderer spreads the sample over
  // several host texels.
  void DrawSpread() {
    gpu::D3D12Backend& r = *renderer_;
    const gpu::SurfaceDesc full = state.color_target;
    state.textures[0] = 0;
    state.texture_stage_states[0][12] = state.texture_stage_states[0][16] = 2;
    state.texture_stage_states[0][14] = state.texture_stage_states[0][18] = 0;
    Quad(0, 0, kWidth, kHeight, 0xFF20C040);
    r.Draw(state, 6, 0, 4, nullptr);
    state.color_target = gpu::MakeSurfaceDesc(kSmallHeader);
    ModulateTexture(0, kTextureHeader);
    Quad(0, 0, kWidth / 2, kHeight / 2);
    r.Draw(state, 6, 0, 4, nullptr);
    state.color_target = full;
  }

  uint32_t saved_percent_ = GetSettings().render_percent;
};

TEST_F(DriverCodeTest, ConstantDependentShadersCompileOnlyForTheFirstFrames) {
  GetSettings().render_percent = 200;
  gpu::D3D12Backend& r = Start();
  WriteHeader(kSmallHeader, gpu::kResourceSurface, kSmallData, 0x12u << 8,
              (kWidth / 2 - 1) | (kHeight / 2 - 1) << 12 | (kWidth / 2 * 4 / 64 - 1) << 24);
  WriteHeader(kTextureHeader, gpu::kResourceTexture, kColourData, 0x12u << 8 | 2u << 4 | 1u << 16,
              (kWidth - 1) | (kHeight - 1) << 12 | (kWidth * 4 / 64 - 1) << 24);
  const gpu::DeviceState initial = state;

  const auto quad = [&] {
    Quad(0, 0, kWidth, kHeight, 0xFF20C040);
    r.Draw(state, 6, 0, 4, nullptr);
  };
  // Triangles (surf.w 0) and points (surf.w set) of one vertex program.
  const auto program = [&] {
    UsePassThroughProgram({{0, 0, 0.5f, 1, 0xFF0000FF},
                           {320, 0, 0.5f, 1, 0xFF0000FF},
                           {0, 240, 0.5f, 1, 0xFF0000FF},
                           {320, 240, 0.5f, 1, 0xFF0000FF}});
    r.Draw(state, 6, 0, 4, nullptr);
    r.Draw(state, 1, 0, 4, nullptr);
  };
  struct Case {
    const char* name;
    std::function<void(int frame)> draw;
  };
  const Case cases[] = {
      {"linear fog",
       [&](int) {
         Fog(3, 0.0f, 1.0f, 0.0f);
         quad();
       }},
      {"fog mode and range changing",
       [&](int i) {
         Fog(1 + i % 3, 0.1f * (i % 4), 1.0f + i, 0.05f * i);
         quad();
       }},
      {"alpha test", [&](int) { AlphaTest(4, 0x80); quad(); }},
      {"alpha function and reference changing",
       [&](int i) {
         AlphaTest(i % 8, (i * 37) & 0xFF);
         quad();
       }},
      {"vertex program with fog", [&](int) { Fog(2, 0.0f, 1.0f, 0.5f); program(); }},
      {"vertex program, viewport constants and fog changing",
       [&](int i) {
         Fog(1 + i % 3, 0.0f, 1.0f, 0.1f * i);
         state.vertex_constants[58][2] = 0.5f + 0.01f * i;
         state.vertex_constants[59][2] = 0.25f * (i % 3);
         program();
       }},
      {"spread taps", [&](int) { DrawSpread(); }},
  };
  for (const Case& c : cases) {
    state = initial;
    auto frame = [&](int i) {
      c.draw(i);
      r.Present(gpu::SurfaceDesc{});
    };
    for (int i = 0; i < 3; ++i) frame(i);
    ASSERT_FALSE(ReadColour().empty()) << c.name;  // waits for the frames
    const size_t before = test_support::CompiledCodeMappings();
    for (int i = 3; i < 27; ++i) frame(i);
    ASSERT_FALSE(ReadColour().empty()) << c.name;
    // About one a frame when the driver compiles anew; slack for anything else.
    EXPECT_LE(test_support::CompiledCodeMappings(), before + 4) << c.name;
  }
}

}  // namespace
}  // namespace draw_test
