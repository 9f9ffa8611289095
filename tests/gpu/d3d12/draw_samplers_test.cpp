/*
 * Unit tests for the sampler side of draw setup. They cover reading which vertex inputs a
 * hand-built vertex program moves into texture coordinates, and deciding per stage when wrap can
 * become clamp because the fed coordinates stay inside the unit square. They also check building a
 * D3D12 sampler description from stage and render states, and filling unbound texture slots with
 * null views that follow each stage's class. Every test fills plain state structs directly, so no
 * device or guest memory is involved.
 */
#include "gpu/d3d12/draw_samplers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstring>
#include <vector>

namespace gpu {
namespace {

// MAC move of input v<input> .xy into texture coordinate output k.
std::vector<uint32_t> MoveToTexcoord(uint32_t input, uint32_t k, bool last, uint32_t mask = 0xC) {
  // Word 1 puts the input register at bit 9. Word 3 holds the write mask from bit 12, output
  // register 9 + k from bit 3, and the end flag in bit 0. Mask 0xC writes both coordinates; 0x8
  // writes only x.
  const uint32_t w1 = (1u << 21) | (input << 9) | (1u << 4) | (2u << 2) | 3u;
  const uint32_t w2 = 2u << 26;
  const uint32_t w3 = (mask << 12) | (1u << 11) | ((9 + k) << 3) | (last ? 1u : 0u);
  return {0, w1, w2, w3};
}

TEST(DrawSamplersTest, TexcoordSourceOfPlainMoves) {
  std::vector<uint32_t> program = MoveToTexcoord(9, 0, false);
  const std::vector<uint32_t> second = MoveToTexcoord(10, 2, true);
  program.insert(program.end(), second.begin(), second.end());
  // Input 9 into output 0 and input 10 into output 2 together give 0x0A09.
  EXPECT_EQ(TexcoordSourceValue(program), 0x0A09);

  // Only x written: not both coordinates. A second source spoils the output.
  EXPECT_EQ(TexcoordSourceValue(MoveToTexcoord(9, 1, true, 0x8)), 0);
  // Inputs 9 and 11 both move into output 0, so that output has two sources and the result is 0.
  program = MoveToTexcoord(9, 0, false);
  const std::vector<uint32_t> other = MoveToTexcoord(11, 0, true);
  program.insert(program.end(), other.begin(), other.end());
  EXPECT_EQ(TexcoordSourceValue(program), 0);
}

class ClampMaskTest : public testing::Test {
 protected:
  // The draw feeds input 0 and input 9, the latter two floats at byte 12 of one binding. With a
  // stride of 20, each vertex is x, y, z, u, v as Quad lays them out.
  ClampMaskTest() {
    state.texture_stage_states[0][0] = 1;  // wrap
    // Stages 1 to 3 read coordinate set 1, which the draw does not feed.
    for (int s = 1; s < 4; ++s) state.texture_stage_states[s][28] = 1;
    input.attribute_mask = 1u << 9 | 1u;
    input.input_words[9] = 16u | 12u << 16;  // R32G32_FLOAT at 12
    input.input_words[0] = 6u;
    input.vertex_count = 4;
    input.binding_count = 1;
  }
  // Only the second vertex's u takes the value high; every other coordinate is 0 or 1. So high
  // alone decides whether the fed coordinates leave the [0, 1] range.
  void Quad(float high) {
    const float v[4][5] = {{0, 0, 0, 0, 0}, {1, 0, 0, high, 0}, {0, 1, 0, 0, 1}, {1, 1, 0, 1, 1}};
    std::memcpy(data, v, sizeof v);
    input.bindings[0] = {reinterpret_cast<const uint8_t*>(data), sizeof data, 20};
  }
  DeviceState state;
  DrawVertexInput input;
  DrawShaderVariant variant;
  float data[20];
};

TEST_F(ClampMaskTest, UnitQuadSamplesWithClamp) {
  Quad(1.0f);
  // Bit 0 stands for stage 0; stages 1 to 3 stay clear because they read a set the draw does not
  // feed.
  EXPECT_EQ(ClampMask(state, input, variant, 0), 1u);
  Quad(1.01f);
  // A u of 1.01 leaves the unit range, so stage 0 keeps wrap.
  EXPECT_EQ(ClampMask(state, input, variant, 0), 0u);
}

TEST_F(ClampMaskTest, GeneratedOrTransformedCoordinatesKeepWrap) {
  Quad(1.0f);
  // An upper-half value in word 28 (generated coordinates) or word 21 set to 2 (a transform)
  // clears the bit on its own.
  state.texture_stage_states[0][28] = 0x10000;
  EXPECT_EQ(ClampMask(state, input, variant, 0), 0u);
  state.texture_stage_states[0][28] = 0;
  state.texture_stage_states[0][21] = 2;
  EXPECT_EQ(ClampMask(state, input, variant, 0), 0u);
  input.pretransformed = true;  // pretransformed draws ignore both
  EXPECT_EQ(ClampMask(state, input, variant, 0), 1u);
  variant.programmable = true;
  // In programmable draws the last argument names the input behind each output. 0x0009 points at
  // input 9, which the attribute mask feeds; 0x000A points at input 10, which it does not. A
  // sprite variant clears the bit either way.
  EXPECT_EQ(ClampMask(state, input, variant, 0x0009), 1u);
  EXPECT_EQ(ClampMask(state, input, variant, 0x000A), 0u);
  variant.sprite = true;
  EXPECT_EQ(ClampMask(state, input, variant, 0x0009), 0u);
}

TEST(DrawSamplersTest, SamplerFromStageStates) {
  DeviceState state;
  DrawTextureSet textures;
  textures.views[0].ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  textures.views[0].Texture2D.MipLevels = 3;
  uint32_t* tss = state.texture_stage_states[0];
  tss[3] = tss[4] = tss[5] = 2;  // trilinear
  tss[0] = 1, tss[1] = 5, tss[2] = 4;
  tss[6] = std::bit_cast<uint32_t>(20.0f);
  tss[29] = 0xFF0000FF;
  D3D12_SAMPLER_DESC s;
  // With the fourth argument true, U comes back as clamp, while the false calls below give wrap.
  // Three mip levels with trilinear states give an anisotropic filter at 8. The bias of 20 is
  // limited to 15.99, and the border colour comes from word 29.
  BuildSamplerDesc(state, 0, textures, true, 8, s);
  EXPECT_EQ(s.Filter, D3D12_FILTER_ANISOTROPIC);
  EXPECT_EQ(s.MaxAnisotropy, 8u);
  EXPECT_EQ(s.AddressU, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  EXPECT_EQ(s.AddressV, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  EXPECT_EQ(s.AddressW, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
  EXPECT_FLOAT_EQ(s.MipLODBias, 15.99f);
  EXPECT_EQ(s.BorderColor[2], 1.0f);
  EXPECT_EQ(s.MaxLOD, FLT_MAX);

  // One mip level keeps the linear filter; a guest anisotropy of 32 is limited to 16.
  textures.views[0].Texture2D.MipLevels = 1;
  BuildSamplerDesc(state, 0, textures, false, 8, s);
  EXPECT_EQ(s.Filter, 0x15);
  EXPECT_EQ(s.AddressU, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
  tss[4] = 3;
  tss[8] = 32;
  BuildSamplerDesc(state, 0, textures, false, 0, s);
  EXPECT_EQ(s.MaxAnisotropy, 16u);

  // A shadow stage compares.
  textures.classes[0].depth_compare = 1;
  tss[3] = tss[4] = 1;
  state.render_states[156] = 0x203;
  // Point states on a depth-compare class select the point comparison filter, and render state 156
  // gives the comparison function.
  BuildSamplerDesc(state, 0, textures, false, 8, s);
  EXPECT_EQ(s.Filter, D3D12_FILTER_COMPARISON_MIN_MAG_MIP_POINT);
  EXPECT_EQ(s.ComparisonFunc, 4);
}

TEST(DrawSamplersTest, NullViewsFollowTheStageClass) {
  DrawTextureSet textures;
  textures.classes[1].kind = 3;
  textures.classes[2].kind = 2;
  // Unbound slots get a view whose dimension follows the class kind: 3 gives a cube, 2 a volume,
  // and the default 2D.
  CompleteNullViews(textures);
  EXPECT_EQ(textures.views[0].ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
  EXPECT_EQ(textures.views[1].ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBE);
  EXPECT_EQ(textures.views[2].ViewDimension, D3D12_SRV_DIMENSION_TEXTURE3D);
  EXPECT_EQ(textures.views[3].Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  DrawTextureSet same = textures;
  // The table key follows the view contents: an equal copy matches, while one changed mip count
  // does not.
  EXPECT_EQ(SrvTableKey(same), SrvTableKey(textures));
  same.views[0].Texture2D.MipLevels = 2;
  EXPECT_NE(SrvTableKey(same), SrvTableKey(textures));
}

}  // namespace
}  // namespace gpu
