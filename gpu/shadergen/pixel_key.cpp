/*
 * Builds the byte-exact PixelKey that selects one generated pixel shader, from the device state
 * and the four stages' texture facts. BuildPixelKey zeroes the key, copies the texture facts and
 * the per-stage alpha-kill, flat-shading, two-sided and alpha-test flags, then takes one of two
 * branches. With a pixel shader bound, it copies the combiner definition and repacks each stage's
 * 5-bit texture mode, adjusted to the bound texture. Otherwise it records each fixed-function
 * stage's operations, rewriting texture reads of unbound stages, and sets the projective bits. The
 * unstretch field is left zero in both branches.
 */
#include "gpu/shadergen/pixel_key.h"

#include <cstring>

namespace gpu {
namespace {

constexpr int kRsTextureModes = 136;
constexpr int kRsTwoSidedColour = 141;
constexpr int kTssAlphaKill = 11;
constexpr int kTssTransformFlags = 21;
constexpr uint32_t kAlphaKillOn = 4;
constexpr uint32_t kProjected = 0x100;
constexpr uint32_t kArgTexture = 2;
constexpr uint32_t kArgCurrent = 1;

// Makes a stage's mode consistent with its texture. With kind 0, only modes 4, 5, 10 and 17
// survive and every other mode becomes 0. For modes 1 to 3, kind 2 gives 2 and kind 3 gives 3; any
// other kind gives 2 with depth compare and 1 without. Modes 13 and 14 become 14 for kind 3 and 13
// otherwise. Example: mode 3 with kind 1 and no depth compare yields 1.
uint32_t ProgrammableTextureMode(uint32_t mode, const StageTextureInfo& info) {
  if (info.kind == 0) {
    // Only these modes sample no texture.
    return (mode == 4 || mode == 5 || mode == 10 || mode == 17) ? mode : 0;
  }
  if (mode >= 1 && mode <= 3) {
    if (info.kind == 2) return 2;
    if (info.kind == 3) return 3;
    return info.depth_compare != 0 ? 2 : 1;
  }
  if (mode == 13 || mode == 14) return info.kind == 3 ? 14 : 13;
  return mode;
}

// Only the low four bits are compared, so a value such as 0x12 still counts as a texture argument.
bool IsTexture(uint32_t arg) { return (arg & 15) == kArgTexture; }

// Ops 0 and 1 read nothing, and ops 14 and 16 always count as reads. Op 3 looks only at arg2, and
// every other op looks at arg1. Arg2 also counts for ops other than 2 and 3, except in an alpha
// triple with op 18 to 21. Arg0 counts only for ops 23 and 24. Note the parameter order: arg1,
// arg2, arg0.
bool TripleReadsTexture(uint32_t op, uint32_t arg1, uint32_t arg2, uint32_t arg0, bool alpha) {
  if (op < 2) return false;
  if (op == 14 || op == 16) return true;
  if (op == 3 && IsTexture(arg2)) return true;
  if (op != 3 && IsTexture(arg1)) return true;
  bool premodulate_alpha = alpha && op >= 18 && op <= 21;
  if (op != 2 && op != 3 && !premodulate_alpha && IsTexture(arg2)) return true;
  return (op == 23 || op == 24) && IsTexture(arg0);
}

void CopyDefinition(PixelKey& key, const PixelShaderDef& def) {
  key.combiner_count = def.combiner_count;
  std::memcpy(key.rgb_inputs, def.rgb_inputs, sizeof key.rgb_inputs);
  std::memcpy(key.rgb_outputs, def.rgb_outputs, sizeof key.rgb_outputs);
  std::memcpy(key.alpha_inputs, def.alpha_inputs, sizeof key.alpha_inputs);
  std::memcpy(key.alpha_outputs, def.alpha_outputs, sizeof key.alpha_outputs);
  key.final_inputs_abcd = def.final_inputs_abcd;
  key.final_inputs_efg = def.final_inputs_efg;
  key.dot_mapping = def.dot_mapping;
  key.input_texture = def.input_texture;
  key.compare_mode = def.compare_mode;
}

}  // namespace

PixelKey& BuildPixelKey(PixelKey& key, const DeviceState& state,
                        const StageTextureInfo (&textures)[4]) {
  // Raw bytes: the key is hashed, so every byte must be 0.
  std::memset(static_cast<void*>(&key), 0, sizeof key);
  std::memcpy(key.stage_textures, textures, sizeof key.stage_textures);
  for (int s = 0; s < 4; ++s) {
    // Bit s marks stage s; for example, kill on stages 0 and 2 gives a mask of 0b101.
    if (state.texture_stage_states[s][kTssAlphaKill] == kAlphaKillOn) key.alpha_kill_mask |= 1u << s;
  }
  key.flat_shading = state.Method(kMethodShadeMode) == kShadeModeFlat;
  key.two_sided_colour = state.render_states[kRsTwoSidedColour] != 0;
  key.alpha_test = state.Method(kMethodAlphaTestEnable) != 0;

  // In this branch the fixed stage records and projective_mask stay zero, so two draws with the
  // same definition produce equal keys whatever their leftover stage states.
  if (state.pixel_shader) {
    key.programmable = 1;
    CopyDefinition(key, state.pixel_shader->def);
    // The state packs one 5-bit mode per stage at bits 5s to 5s+4, and the adjusted modes are
    // repacked the same way. Example: 0x41 holds mode 1 for stage 0 and mode 2 for stage 1.
    const uint32_t modes = state.render_states[kRsTextureModes];
    for (int s = 0; s < 4; ++s) {
      uint32_t mode = ProgrammableTextureMode((modes >> (5 * s)) & 31, textures[s]);
      key.texture_modes |= mode << (5 * s);
    }
    return key;
  }

  // When this is true, every stage gets its projective bit, regardless of that stage's transform
  // flags.
  const bool vertex_program = (state.vertex_shader_handle & 1) && state.vertex_shader &&
                              !state.vertex_shader->program.empty();
  for (int s = 0; s < 4; ++s) {
    const uint32_t* tss = state.texture_stage_states[s];
    FixedStageRecord& r = key.stages[s];
    // States 12, 14, 15, 13 fill the colour triple and 16, 18, 19, 17 the alpha triple, so
    // argument 0 lands last; state 20 fills result_arg.
    r = {tss[12], tss[14], tss[15], tss[13], tss[16], tss[18], tss[19], tss[17], tss[20]};
    if (textures[s].kind == 0) {
      // Nothing bound: a stage that would read the texture passes the current colour.
      if (TripleReadsTexture(r.colour_op, r.colour_arg1, r.colour_arg2, r.colour_arg0, false)) {
        r.colour_op = 2;
        r.colour_arg1 = kArgCurrent;
      }
      if (TripleReadsTexture(r.alpha_op, r.alpha_arg1, r.alpha_arg2, r.alpha_arg0, true)) {
        r.alpha_op = 2;
        r.alpha_arg1 = kArgCurrent;
      }
    }
    if (vertex_program || (tss[kTssTransformFlags] & kProjected)) key.projective_mask |= 1u << s;
    // The record and projective bit of the stage that ends the chain are still written, but later
    // stages stay zero. The generator stops at the same colour-op test.
    if (tss[12] < 2) break;
  }
  return key;
}

}  // namespace gpu
