/*
 * Produces compile jobs for the scan. Vertex programs and fixed-function vertex shaders are
 * translated to text, wrapped and optionally unstretched, then filed by QueueCompile under a
 * source key and a compile key. Pixel keys are built straight from a pixel-shader definition, with
 * each stage's texture mode adjusted to its texture.
 */
#include "gpu/cache/aot_queue.h"

#include "gpu/shadergen/shader_keys.h"
#include "gpu/shadergen/vertex_program.h"
#include "gpu/shadergen/vertex_wrap.h"

#include <cstring>

namespace gpu {

namespace {

uint32_t DefWord(const uint8_t* def, size_t offset) {
  uint32_t word;
  // memcpy reads the word at any alignment, in host byte order.
  std::memcpy(&word, def + offset, 4);
  return word;
}

// The draw's programmable texture-mode rule, with the definition's mode.
uint32_t StageMode(uint32_t mode, const StageTextureInfo& texture) {
  // Without a texture, only modes 4, 5, 10 and 17 survive; others become 0. Modes 1 to 3 follow
  // the texture: kind 2 gives 2, kind 3 gives 3, otherwise 2 with depth compare and 1 without. So
  // mode 3 on a kind-1 texture without compare becomes 1.
  if (texture.kind == 0) return (mode == 4 || mode == 5 || mode == 10 || mode == 17) ? mode : 0;
  if (mode >= 1 && mode <= 3) {
    if (texture.kind == 2) return 2;
    if (texture.kind == 3) return 3;
    return texture.depth_compare != 0 ? 2 : 1;
  }
  if (mode == 13 || mode == 14) return texture.kind == 3 ? 14 : 13;
  return mode;
}

}  // namespace

uint64_t QueueCompile(AotScanState& state, const std::string& text, uint64_t source_key, const char* profile,
                      uint8_t pixel) {
  const uint64_t compile_key = CompileKey(profile, "main", text);
  // Duplicates are judged on the compile and source key pair. Identical text reached through two
  // source keys gives two jobs but one entry in compile_keys, the unique-blob count.
  if (!state.queued_keys.insert(JobKey(compile_key, source_key)).second) return compile_key;
  state.compile_keys.insert(compile_key);
  state.jobs.push_back({compile_key, source_key, text, "main", profile, pixel});
  return compile_key;
}

uint64_t QueueVertexProgram(AotScanState& state, std::span<const uint32_t> program, const AotVertexLayout& layout,
                            uint8_t unstretch) {
  const uint64_t source_key = VertexProgramSourceKey(ProgramHash(program), layout.input_mask,
                                                     layout.attribute_classes, unstretch != 0, false);
  std::string text = WrapVertexMain(TranslateVertexProgram(program, layout.input_mask, layout.attribute_classes));
  // Unstretch is applied after wrapping and is part of the source key, so both forms of one
  // program stay apart.
  if (unstretch != 0) text = ApplyUnstretch(text);
  return QueueCompile(state, text, source_key, "vs_5_0", 0);
}

uint64_t QueueFixedVertexShader(AotScanState& state, const AotVertexLayout& layout, const FixedVertexKey& key,
                                uint8_t unstretch) {
  const uint64_t source_key = FixedVertexSourceKey(layout.vertex_format, layout.input_mask, layout.attribute_classes,
                                                   layout.pretransformed != 0, unstretch != 0, key);
  std::string text = WrapVertexMain(
      GenerateFixedVertexShader(layout.input_mask, layout.pretransformed != 0, layout.attribute_classes, key));
  if (unstretch != 0) text = ApplyUnstretch(text);
  return QueueCompile(state, text, source_key, "vs_5_0", 0);
}

void BuildPixelKeyFromDef(PixelKey& key, const uint8_t* def, const StageTextureInfo (&textures)[4],
                          uint32_t unstretch, uint32_t alpha_test) {
  // Zeroing first clears any padding and leaves texture_modes at 0 for the OR loop below.
  std::memset(static_cast<void*>(&key), 0, sizeof(key));
  key.programmable = 1;
  key.combiner_count = DefWord(def, 212);
  std::memcpy(key.rgb_inputs, def + 136, 32);
  std::memcpy(key.rgb_outputs, def + 180, 32);
  std::memcpy(key.alpha_inputs, def + 0, 32);
  std::memcpy(key.alpha_outputs, def + 104, 32);
  key.final_inputs_abcd = DefWord(def, 32);
  key.final_inputs_efg = DefWord(def, 36);
  key.dot_mapping = DefWord(def, 220);
  key.input_texture = DefWord(def, 224);
  key.compare_mode = DefWord(def, 168);
  std::memcpy(key.stage_textures, textures, sizeof(key.stage_textures));
  key.unstretch = unstretch;
  key.alpha_test = alpha_test;
  const uint32_t modes = DefWord(def, 216);
  // Five bits per stage: stage s sits at bits 5s to 5s+4. So stage 1 in mode 13 over a kind-3
  // texture adds 14 << 5.
  for (int s = 0; s < 4; ++s) key.texture_modes |= StageMode((modes >> (5 * s)) & 31, textures[s]) << (5 * s);
}

}  // namespace gpu
