/*
 * Unit tests for draw shader selection. They pack method shadows and render states into a pipeline
 * key, and key vertex shader sources by handle, program hash and variant flags. They also generate
 * the sprite form of a vertex shader body and check that the renderer caches compiled shaders, so
 * each source key compiles once. The fixture feeds only registers 0 and 3, so only their attribute
 * words reach a key.
 */
#include "gpu/d3d12/draw_shaders.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "gpu/shadergen/hash64.h"

namespace gpu {
namespace {

class DrawShadersTest : public testing::Test {
 protected:
  DrawShadersTest() {
    // Mask 0x9 covers registers 0 and 3; word 5 lies outside it.
    input.attribute_mask = 0x9;
    input.topology_class = 2;
    input.input_words[0] = 6;
    input.input_words[3] = 87u | 12u << 16;
    input.input_words[5] = 0xDEAD;  // not fed: never copied
  }
  // Each key is built with the fixed shader values 0x1111 and 0x2222 and the targets given.
  PsoKey Key(const PsoTargets& targets) {
    PsoKey key;
    MakePsoKey(state, input, 0x1111, 0x2222, targets, key);
    return key;
  }

  DeviceState state;
  DrawVertexInput input;
  DrawShaderVariant variant;
};

TEST_F(DrawShadersTest, PsoKeyFromState) {
  state.method_shadow[0x304 / 4] = 1;
  state.method_shadow[0x344 / 4] = 0x302;
  state.method_shadow[0x348 / 4] = 0x303;
  state.method_shadow[0x350 / 4] = 0x8006;
  state.method_shadow[0x358 / 4] = 0x01010000;  // alpha and red
  state.render_states[143] = 1;
  state.method_shadow[0x35C / 4] = 1;
  state.method_shadow[0x354 / 4] = 0x203;
  state.render_states[144] = 1;
  state.method_shadow[0x36C / 4] = 0x1FF;
  state.render_states[147] = 0x901;
  state.render_states[139] = 0x1B02;
  state.method_shadow[0x338 / 4] = 1;
  state.method_shadow[0x384 / 4] = std::bit_cast<uint32_t>(2.0f);

  // These targets carry colour format 87 and a depth target, so the depth, stencil and bias fields
  // are filled.
  const PsoKey key = Key({true, true, 87, 2.0f, 2.0f});
  EXPECT_EQ(key.vs, 0x1111u);
  EXPECT_EQ(key.regs, 0x9u);
  EXPECT_EQ(key.attr[3], 87u | 12u << 16);
  EXPECT_EQ(key.attr[5], 0u);
  EXPECT_EQ(key.blend_src, 0x302u);
  EXPECT_EQ(key.blend_op, 0x8006u);
  // The write mask 0x01010000 comes out as 9, one bit for each of the two enabled channels.
  EXPECT_EQ(key.wm, 9u);
  EXPECT_EQ(key.z_enable, 1u);
  EXPECT_EQ(key.z_func, 0x203u);
  // Only the low 8 bits of the 0x1FF read mask survive.
  EXPECT_EQ(key.sten_read_mask, 0xFFu);
  EXPECT_EQ(key.cull, 1u);
  EXPECT_EQ(key.ccw, 0u);
  EXPECT_EQ(key.fill, 0x1B02u);
  // The 2.0 written at method 0x384, with both target scale values at 2.0, gives a slope bias of
  // -4.0.
  EXPECT_FLOAT_EQ(key.slope_bias, -4.0f);
  EXPECT_EQ(key.rt_format, 87u);
  EXPECT_EQ(key.spr, 0u);

  // Without a depth target the depth, stencil and bias fields stay 0.
  const PsoKey no_depth = Key({true, false, 87});
  EXPECT_EQ(no_depth.z_enable + no_depth.z_write + no_depth.z_func + no_depth.sten + no_depth.sten_read_mask, 0u);
  EXPECT_EQ(no_depth.slope_bias, 0.0f);

  // Lines are never culled; 0x900 makes the front face counter-clockwise.
  input.topology_class = 1;
  state.render_states[147] = 0x900;
  const PsoKey lines = Key({true, true, 87});
  EXPECT_EQ(lines.cull, 0u);
  EXPECT_EQ(lines.ccw, 1u);
}

TEST_F(DrawShadersTest, VertexSourceKeysSeparateVariants) {
  state.vertex_shader_handle = 0x042;
  const uint64_t plain = DrawVertexSourceKey(state, input, variant);
  variant.unstretch = true;
  // The unstretch flag alone changes the fixed-function source key.
  EXPECT_NE(DrawVertexSourceKey(state, input, variant), plain);

  state.vertex_shader_handle = 1;
  state.vertex_shader = std::make_shared<VertexShader>();
  // Handle 1 with a four-word program takes the programmable path, which fills in program_hash on
  // first use.
  state.vertex_shader->program = {0, 0x0020001B, 0x0836106C, 0x2070F800};
  variant = {};
  variant.programmable = true;
  const uint64_t program = DrawVertexSourceKey(state, input, variant);
  EXPECT_NE(state.vertex_shader->program_hash, 0u);
  variant.unstretch = true;
  // For a programmable shader, unstretch is folded into the key by XOR with 0xC3C30000.
  EXPECT_EQ(DrawVertexSourceKey(state, input, variant), program ^ 0xC3C30000);
}

TEST_F(DrawShadersTest, SpriteBodyCarriesThePointSize) {
  VertexShader shader;
  shader.program = {0, 0x0020001B, 0x0836106C, 0x2070F800};
  variant.programmable = true;
  const std::string plain = BuildDrawVertexShader(&shader, input, variant);
  ASSERT_NE(plain.find("    o.tc3 = oT3;\n"), std::string::npos);
  variant.sprite = true;
  const std::string sprite = BuildDrawVertexShader(&shader, input, variant);
  EXPECT_EQ(sprite.find("    o.tc3 = oT3;\n"), std::string::npos);
  EXPECT_NE(sprite.find("    o.tc3 = oPts;\n"), std::string::npos);
  // The sprite body swaps oT3 for oPts in exactly one line, which is one character longer.
  EXPECT_EQ(sprite.size(), plain.size() + 1);
}

TEST_F(DrawShadersTest, ShaderChoiceGeneratesOncePerSourceKey) {
  D3D12Backend renderer;
  state.vertex_shader_handle = 0x042;
  // The first choice generates and compiles. A fresh variant under the same state then takes the
  // blob and compile key from the renderer's cache, and the compile count stays at 1.
  ChooseVertexShader(renderer, state, input, variant);
  ASSERT_NE(variant.vs_blob, nullptr);
  EXPECT_EQ(renderer.perf.compiles, 1u);
  DrawShaderVariant again;
  ChooseVertexShader(renderer, state, input, again);
  EXPECT_EQ(again.vs_blob, variant.vs_blob);
  EXPECT_EQ(again.vs_compile_key, variant.vs_compile_key);
  EXPECT_EQ(renderer.perf.compiles, 1u);

  PixelKey key{};
  ChoosePixelShader(renderer, key, variant);
  ASSERT_NE(variant.ps_blob, nullptr);
  // A pixel source key is the key hash XORed with kHashK0, and the cache maps that source key to
  // the compile key.
  EXPECT_EQ(variant.ps_source_key, variant.ps_key_hash ^ kHashK0);
  EXPECT_EQ(renderer.cache.source_map.at(variant.ps_source_key), variant.ps_compile_key);
}

}  // namespace
}  // namespace gpu
