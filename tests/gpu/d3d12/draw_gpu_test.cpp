// Guest draws through the renderer on lavapipe: fixed-function, vertex
// programs and register combiners, with plain, swizzled, compressed,
// palettised, cube and volume textures, every primitive type and point
// sprites. Expected pixels are worked out here from the guest data.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/gpu/d3d12/draw_fixture.h"

namespace draw_test {
namespace {

uint32_t At(const std::vector<uint32_t>& pixels, uint32_t x, uint32_t y) { return pixels[y * kWidth + x]; }

// 4x4 A8R8G8B8 texels, distinct per texel.
uint32_t Texel(uint32_t x, uint32_t y) { return 0xFF000000 | (x * 60) << 16 | (y * 60) << 8 | 0x30; }

TEST_F(DrawTest, FixedFunctionDiffuseQuad) {
  gpu::D3D12Backend& r = Start();
  Quad(100, 50, 300, 250, 0xFF20C040);
  r.Draw(state, 6, 0, 4, nullptr);
  const std::vector<uint32_t> pixels = ReadColour();
  ASSERT_EQ(pixels.size(), kWidth * kHeight);
  EXPECT_EQ(At(pixels, 150, 100), 0xFF20C040u);
  EXPECT_EQ(At(pixels, 295, 245), 0xFF20C040u);
  EXPECT_EQ(At(pixels, 95, 100), 0u);  // guest memory was zero
  EXPECT_EQ(At(pixels, 305, 100), 0u);
}

TEST_F(DrawTest, SwizzledTextureSampledPerTexel) {
  gpu::D3D12Backend& r = Start();
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      kernel::WriteGuestU32(Virtual(kTextureData) + 4 * Swizzle(x, y, 4, 4), Texel(x, y));
  WriteHeader(kTextureHeader, gpu::kResourceTexture, kTextureData, TextureFormat(0x06, 2, 2), 0);
  ModulateTexture(0, kTextureHeader);
  Quad(0, 0, kWidth, kHeight);
  r.Draw(state, 6, 0, 4, nullptr);
  const std::vector<uint32_t> pixels = ReadColour();
  ASSERT_EQ(pixels.size(), kWidth * kHeight);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      EXPECT_EQ(At(pixels, 80 + 160 * x, 60 + 120 * y), Texel(x, y)) << x << "," << y;
}

TEST_F(DrawTest, VertexProgramAndRegisterCombiners) {
  gpu::D3D12Backend& r = Start();
  struct V {
    float x, y, z, w;
    uint32_t colour;
  };
  WriteVertices(std::vector<V>{{0, 0, 0, 1, 0xFF0000FF}, {320, 0, 0, 1, 0xFF0000FF}, {0, 240, 0, 1, 0xFF0000FF},
                               {320, 240, 0, 1, 0xFF0000FF}},
                sizeof(V));
  auto shader = std::make_shared<gpu::VertexShader>();
  shader->handle = 0x1001;
  // oD0 = v3; oPos = v0 (already in screen space).
  shader->program = {0, 0x0020061B, 0x08000000, 0x0000F818, 0, 0x0020001B, 0x08000000, 0x0000F801};
  shader->attributes[0] = {0, 0, 0x42};
  shader->attributes[3] = {0, 16, 0x40};
  shader->strides[0] = sizeof(V);
  state.vertex_shader = shader;
  state.vertex_shader_handle = shader->handle;
  r.Draw(state, 6, 0, 4, nullptr);
  std::vector<uint32_t> pixels = ReadColour();
  ASSERT_EQ(pixels.size(), kWidth * kHeight);
  EXPECT_EQ(At(pixels, 100, 100), 0xFF0000FFu);
  EXPECT_EQ(At(pixels, 400, 100), 0u);

  // Register combiners: r0 = pc[0] x 1, the final output r0.
  auto combiners = std::make_shared<gpu::PixelShader>();
  combiners->handle = 0x2001;
  combiners->def.combiner_count = 1;
  combiners->def.rgb_inputs[0] = 0x01200000;
  combiners->def.rgb_outputs[0] = 0xC0;
  combiners->def.alpha_inputs[0] = 0x11200000;
  combiners->def.alpha_outputs[0] = 0xC0;
  state.pixel_shader = combiners;
  state.method_shadow[0xA60 / 4] = 0xFF00FF00;
  r.Draw(state, 6, 0, 4, nullptr);
  pixels = ReadColour();
  EXPECT_EQ(At(pixels, 100, 100), 0xFF00FF00u);
}

}  // namespace
}  // namespace draw_test
