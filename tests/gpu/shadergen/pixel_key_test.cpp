/*
 * Checks how BuildPixelKey turns device state and the four stages' texture descriptions into a
 * PixelKey. In programmable mode the pixel shader definition is copied field by field. The
 * per-stage texture modes come from render state 136, five bits per stage, and are adjusted to the
 * bound texture, while the fixed-function stage records stay zero. Without a pixel shader, texture
 * stage state words 12 to 21 are walked stage by stage until a stage ends the walk. Keys are built
 * over 0xCD-filled memory, so any byte left unwritten shows up in the comparisons.
 */
#include "gpu/shadergen/pixel_key.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/shadergen/pixel_shader.h"
#include "gpu/shadergen/shader_keys.h"

namespace gpu {
namespace {

// The first field tells none, 2D, volume and cube apart, and a nonzero third field marks a depth
// texture.
constexpr StageTextureInfo kNone{0, 0, 0, 0};
constexpr StageTextureInfo k2D{1, 0, 0, 0};
constexpr StageTextureInfo kVolume{2, 0, 0, 0};
constexpr StageTextureInfo kCube{3, 0, 0, 0};
constexpr StageTextureInfo kDepth2D{1, 0, 1, 0};

PixelKey Build(const DeviceState& state, const StageTextureInfo (&textures)[4]) {
  PixelKey key;
  // Because of this fill, any padding or field that BuildPixelKey skips breaks the memcmp checks
  // and key comparisons below.
  std::memset(static_cast<void*>(&key), 0xCD, sizeof key);  // every byte must be written
  return BuildPixelKey(key, state, textures);
}

DeviceState WithPixelShader() {
  DeviceState state;
  state.pixel_shader = std::make_shared<PixelShader>();
  PixelShaderDef& def = state.pixel_shader->def;
  // Each array entry gets a value unique to its field and slot, so a copy from the wrong array or
  // slot is caught.
  for (int s = 0; s < 8; ++s) {
    def.alpha_inputs[s] = 0x100 + s;
    def.alpha_outputs[s] = 0x200 + s;
    def.rgb_inputs[s] = 0x300 + s;
    def.rgb_outputs[s] = 0x400 + s;
  }
  def.final_inputs_abcd = 0x0C030403;
  def.final_inputs_efg = 0x000C00E0;
  def.combiner_count = 0x11102;
  def.texture_modes = 0x1F;  // not read: the modes come from render state 136
  def.dot_mapping = 0x321;
  def.input_texture = 0x110000;
  def.compare_mode = 0x500;
  std::memset(def.unread_40, 0xEE, sizeof def.unread_40);
  return state;
}

TEST(PixelKeyTest, ProgrammableCopiesTheDefinition) {
  DeviceState state = WithPixelShader();
  const StageTextureInfo textures[4] = {k2D, k2D, k2D, k2D};
  PixelKey key = Build(state, textures);
  const PixelShaderDef& def = state.pixel_shader->def;
  EXPECT_EQ(key.programmable, 1u);
  EXPECT_EQ(key.combiner_count, def.combiner_count);
  // Each 32-byte comparison covers the eight 4-byte entries of one array.
  EXPECT_EQ(std::memcmp(key.rgb_inputs, def.rgb_inputs, 32), 0);
  EXPECT_EQ(std::memcmp(key.rgb_outputs, def.rgb_outputs, 32), 0);
  EXPECT_EQ(std::memcmp(key.alpha_inputs, def.alpha_inputs, 32), 0);
  EXPECT_EQ(std::memcmp(key.alpha_outputs, def.alpha_outputs, 32), 0);
  EXPECT_EQ(key.final_inputs_abcd, def.final_inputs_abcd);
  EXPECT_EQ(key.final_inputs_efg, def.final_inputs_efg);
  EXPECT_EQ(key.dot_mapping, def.dot_mapping);
  EXPECT_EQ(key.input_texture, def.input_texture);
  EXPECT_EQ(key.compare_mode, def.compare_mode);
  EXPECT_EQ(key.texture_modes, 0u);
  const unsigned char* stages = reinterpret_cast<const unsigned char*>(key.stages);
  // Every fixed-function stage byte is checked against the 0xCD fill and must have been written as
  // zero.
  for (size_t i = 0; i < sizeof key.stages; ++i) ASSERT_EQ(stages[i], 0) << i;
  EXPECT_EQ(key.projective_mask, 0u);
  EXPECT_EQ(key.unstretch, 0u);
}

TEST(PixelKeyTest, ProgrammableTextureModes) {
  struct Case {
    const char* name;
    uint32_t mode;
    StageTextureInfo info;
    uint32_t expected;
  };
  // Mode 1 becomes 3 on a cube and 2 on a volume or depth texture, and 3 on 2D falls back to 1.
  // With no texture, 4, 5, 10 and 17 survive while 1 and 9 become 0. Modes 13 and 14 swap to match
  // whether the texture is a cube, and other modes pass through.
  const Case cases[] = {
      {"projective on cube", 1, kCube, 3},     {"projective on volume", 1, kVolume, 2},
      {"projective on depth", 1, kDepth2D, 2}, {"projective on 2D", 1, k2D, 1},
      {"3D on 2D", 3, k2D, 1},                 {"volume mode on depth", 2, kDepth2D, 2},
      {"no texture keeps 4", 4, kNone, 4},     {"no texture keeps 5", 5, kNone, 5},
      {"no texture keeps 10", 10, kNone, 10},  {"no texture keeps 17", 17, kNone, 17},
      {"no texture drops 1", 1, kNone, 0},     {"no texture drops 9", 9, kNone, 0},
      {"13 on cube", 13, kCube, 14},           {"14 on 2D", 14, k2D, 13},
      {"14 on volume", 14, kVolume, 13},       {"others as they are", 7, k2D, 7},
  };
  for (const Case& c : cases) {
    DeviceState state = WithPixelShader();
    // Stage 2's five-bit field starts at bit 10. Mode 1 writes 0x400, and a cube must turn it into
    // 3 << 10 = 0xC00.
    state.render_states[136] = c.mode << 10;  // stage 2
    const StageTextureInfo textures[4] = {k2D, k2D, c.info, k2D};
    EXPECT_EQ(Build(state, textures).texture_modes, c.expected << 10) << c.name;
  }
}

TEST(PixelKeyTest, SharedFields) {
  DeviceState state;
  // Word 11 equal to 4 marks a stage for alpha kill: stages 1 and 3 give mask 0xA, while stage 2's
  // value 3 sets nothing.
  state.texture_stage_states[1][11] = 4;
  state.texture_stage_states[3][11] = 4;
  state.texture_stage_states[2][11] = 3;
  state.method_shadow[kMethodShadeMode / 4] = kShadeModeFlat;
  // Any nonzero alpha-test enable, here 5, becomes 1 in the key. Render state 141 set to 9
  // likewise gives two_sided_colour 1.
  state.method_shadow[kMethodAlphaTestEnable / 4] = 5;
  state.render_states[141] = 9;
  const StageTextureInfo textures[4] = {{1, 1, 0, 8}, kCube, kNone, {1, 0, 2, 4}};
  PixelKey key = Build(state, textures);
  EXPECT_EQ(key.alpha_kill_mask, 0xAu);
  EXPECT_EQ(key.flat_shading, 1u);
  EXPECT_EQ(key.alpha_test, 1u);
  EXPECT_EQ(key.two_sided_colour, 1u);
  // The texture descriptions are copied unchanged into the key.
  EXPECT_EQ(std::memcmp(key.stage_textures, textures, 16), 0);
}

// Writes consecutive texture stage state words starting at 12, in the order given; nine values
// reach word 20.
void SetStage(DeviceState& state, int s, std::initializer_list<uint32_t> words_12_to_20) {
  int i = 12;
  for (uint32_t w : words_12_to_20) state.texture_stage_states[s][i++] = w;
}

TEST(PixelKeyTest, FixedFunctionStopsAfterTheFirstDisabledStage) {
  DeviceState state;
  SetStage(state, 0, {1, 5, 6, 7, 4, 1, 2, 0, 1});
  SetStage(state, 1, {4, 0, 2, 0, 4, 0, 2, 0, 1});
  state.texture_stage_states[0][21] = 0x100;
  state.texture_stage_states[1][21] = 0x100;
  const StageTextureInfo textures[4] = {k2D, k2D, k2D, k2D};
  PixelKey key = Build(state, textures);
  EXPECT_EQ(key.programmable, 0u);
  // The key stores each op's arguments as arg1, arg2, arg0. Colour words 1, 5, 6, 7 become 1, 6,
  // 7, 5, alpha words 4, 1, 2, 0 become 4, 2, 0, 1, and the last word stays last.
  const FixedStageRecord expected{1, 6, 7, 5, 4, 2, 0, 1, 1};
  EXPECT_EQ(std::memcmp(&key.stages[0], &expected, 36), 0);
  // Stage 0's colour op 1 ends the walk after stage 0, so stages 1 to 3 match a zero-initialised
  // key even though stage 1 was set.
  PixelKey zero{};
  EXPECT_EQ(std::memcmp(&key.stages[1], &zero.stages[1], 3 * 36), 0);
  // Only stage 0's word 21 contributes a bit; stage 1's identical 0x100 is ignored because the
  // walk never reaches it.
  EXPECT_EQ(key.projective_mask, 1u);
}

TEST(PixelKeyTest, StagesWithoutTextureNeverReadOne) {
  struct Case {
    const char* name;
    uint32_t op, arg0, arg1, arg2;
    bool replaced_colour;
    bool replaced_alpha;
  };
  // With no texture bound, a stage whose op reads the texture is rewritten to op 2 with arg1 1,
  // and its other words are kept. Ops that do not read it, such as select-arg2 over an arg1
  // texture or modulate with the texture only in arg0, keep their words. Op 18 is rewritten in
  // colour only, and 0x12 still counts as reading the texture.
  const Case cases[] = {
      {"modulate with texture", 4, 0, 2, 0, true, true},
      {"select arg2 reading arg1 texture", 3, 0, 2, 0, false, false},
      {"select arg2 texture", 3, 0, 0, 2, true, true},
      {"select arg1 texture", 2, 0, 2, 0, true, true},
      {"select arg1 ignores arg2", 2, 0, 0, 2, false, false},
      {"blend texture alpha", 14, 0, 0, 0, true, true},
      {"premodulated", 16, 0, 0, 0, true, true},
      {"premultiplied alpha op", 18, 0, 1, 2, true, false},
      {"multiply-add arg0", 23, 2, 0, 0, true, true},
      {"lerp arg0", 24, 2, 0, 0, true, true},
      {"disabled", 1, 2, 2, 2, false, false},
      {"texture in arg0 of modulate", 4, 2, 0, 0, false, false},
      {"complemented texture", 4, 0, 0x12, 0, true, true},
  };
  for (const Case& c : cases) {
    DeviceState state;
    // Colour and alpha get the same op and arguments, so one description checks both halves.
    SetStage(state, 0, {c.op, c.arg0, c.arg1, c.arg2, c.op, c.arg0, c.arg1, c.arg2, 1});
    const StageTextureInfo textures[4] = {};
    PixelKey key = Build(state, textures);
    const FixedStageRecord& r = key.stages[0];
    // A stage already set to op 2 with arg1 1 reads as replaced whether or not it was rewritten,
    // so that case counts as replaced on both sides.
    EXPECT_EQ(r.colour_op == 2 && r.colour_arg1 == 1, c.replaced_colour || (c.op == 2 && c.arg1 == 1)) << c.name;
    EXPECT_EQ(r.alpha_op == 2 && r.alpha_arg1 == 1, c.replaced_alpha || (c.op == 2 && c.arg1 == 1)) << c.name;
    // The other words stay.
    EXPECT_EQ(r.colour_arg2, c.arg2) << c.name;
    EXPECT_EQ(r.colour_arg0, c.arg0) << c.name;
  }
}

TEST(PixelKeyTest, ProjectiveFromVertexProgram) {
  DeviceState state;
  SetStage(state, 0, {2, 0, 2, 0, 2, 0, 2, 0, 1});
  SetStage(state, 1, {2, 0, 2, 0, 2, 0, 2, 0, 1});
  state.vertex_shader_handle = 0x8001;
  state.vertex_shader = std::make_shared<VertexShader>();
  const StageTextureInfo textures[4] = {k2D, k2D, k2D, k2D};
  // Stages 0 and 1 use op 2 and stage 2 is left zero. A vertex shader with an empty program adds
  // no projective bits; the program words decide them.
  EXPECT_EQ(Build(state, textures).projective_mask, 0u);
  state.vertex_shader->program = {0, 0, 0, 1};
  // Stage 2 stops the walk but keeps its bit.
  EXPECT_EQ(Build(state, textures).projective_mask, 0x7u);
}

TEST(PixelKeyTest, ShadeModeSeparatesKeysNotTexts) {
  DeviceState state;
  SetStage(state, 0, {4, 0, 2, 0, 4, 0, 2, 0, 1});
  const StageTextureInfo textures[4] = {k2D, kNone, kNone, kNone};
  PixelKey smooth = Build(state, textures);
  PixelKey again = Build(state, textures);
  // Byte equality over the whole key, padding included, holds only because every byte is written
  // the same way on each build.
  EXPECT_EQ(std::memcmp(&smooth, &again, sizeof smooth), 0);
  state.method_shadow[kMethodShadeMode / 4] = kShadeModeFlat;
  PixelKey flat = Build(state, textures);
  // Shade mode changes the source key, giving flat and smooth separate cache entries, while the
  // generated HLSL stays identical.
  EXPECT_NE(PixelSourceKey(smooth), PixelSourceKey(flat));
  std::string a, b;
  GeneratePixelShader(a, smooth);
  GeneratePixelShader(b, flat);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace gpu
