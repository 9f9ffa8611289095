/*
 * Derives 64-bit cache keys for shaders, pipelines, textures and palettes by chaining Hash64, with
 * each result seeding the next call, so both the inputs and their order shape the key. Draw flags
 * are folded in by XORing fixed constants into the running hash. The predicates at the end read
 * DeviceState to decide those flags for a draw.
 */
#include "gpu/shadergen/shader_keys.h"

#include <algorithm>
#include <cstring>

#include "gpu/shadergen/hash64.h"

namespace gpu {
namespace {

// Each is XORed in when its flag holds, so flagged and plain variants of the same draw get
// different keys.
constexpr uint64_t kUnstretchedBits = 0xC3C30000;
constexpr uint64_t kPointSpriteBits = 0x3C3C0000;
constexpr uint64_t kPretransformedBits = 0x5A5A;
constexpr int kRsPointSprites = 118;
constexpr int kRsDepthTestMode = 143;

}  // namespace

// The profile is hashed first, then the entry, then the text; reordering the chain would change
// every key.
uint64_t CompileKey(std::string_view profile, std::string_view entry, std::string_view text) {
  return Hash64(text, Hash64(entry, Hash64(profile, kShaderSeed)));
}

uint64_t ProgramHash(std::span<const uint32_t> program) {
  return Hash64(program.data(), program.size_bytes(), kShaderSeed) | 1;
}

uint64_t VertexProgramSourceKey(uint64_t program_hash, uint16_t attribute_mask, uint64_t class_word,
                                bool unstretched, bool point_sprites) {
  uint64_t k = Hash64(&class_word, sizeof class_word, program_hash ^ attribute_mask);
  if (unstretched) k ^= kUnstretchedBits;
  if (point_sprites) k ^= kPointSpriteBits;
  return k;
}

uint64_t FixedVertexSourceKey(uint32_t vertex_shader_handle, uint16_t attribute_mask,
                              uint64_t class_word, bool pretransformed, bool unstretched,
                              const FixedVertexKey& key) {
  // Every odd handle hashes as 1, so only even handles tell fixed-function keys apart.
  const uint32_t fvf = (vertex_shader_handle & 1) ? 1 : vertex_shader_handle;
  // Seed example: mask 0x0003 gives 0x10003.
  uint64_t h = Hash64(&fvf, sizeof fvf, static_cast<uint64_t>(attribute_mask) | 0x10000);
  h = Hash64(&class_word, sizeof class_word, h);
  if (pretransformed) h ^= kPretransformedBits;
  if (unstretched) h ^= kUnstretchedBits;
  // The flags alter the seed of this final hash rather than its result.
  return Hash64(&key, sizeof key, h);
}

uint64_t PixelSourceKey(const PixelKey& key) {
  return Hash64(&key, sizeof key, kShaderSeed) ^ kHashK0;
}

uint64_t JobKey(uint64_t compile_key, uint64_t source_key) {
  // A zero source key returns the compile key unchanged.
  return source_key != 0 ? source_key ^ (compile_key * kHashK0) : compile_key;
}

uint64_t PipelineStateKey(const void* pso_key, size_t size) {
  return Hash64(pso_key, size, kShaderSeed);
}

uint64_t ClearPipelineKey(std::string_view clear_text, uint32_t dxgi_format, uint8_t write_mask) {
  // Seed example: format 28 and mask 0x0F give 0x1C0F.
  return Hash64(clear_text, (static_cast<uint64_t>(dxgi_format) << 8) | write_mask);
}

uint64_t TextureDumpKey(uint32_t format, uint32_t width, uint32_t height,
                        std::span<const uint8_t> level0, const uint8_t* palette_1024) {
  const uint32_t head[3] = {format, width, height};
  uint64_t h = Hash64(head, sizeof head, kShaderSeed);
  h = Hash64(level0.data(), level0.size(), h);
  if (palette_1024) h = Hash64(palette_1024, 1024, h);
  return h == 0 ? 1 : h;
}

uint64_t PaletteKey(std::span<const uint32_t> entries) {
  uint32_t buffer[256] = {};
  // Entries past 256 are dropped and missing ones stay zero, so the hash always covers 1,024
  // bytes.
  std::memcpy(buffer, entries.data(), std::min<size_t>(entries.size(), 256) * sizeof(uint32_t));
  return Hash64(buffer, sizeof buffer, kShaderSeed);
}

uint64_t ProgramMemoryShaderKey(std::span<const uint32_t> program,
                                const VertexAttribute (&attributes)[16], const uint32_t (&strides)[16]) {
  static_assert(sizeof attributes == 192);
  uint64_t h = Hash64(program.data(), program.size_bytes(), kShaderSeed);
  h = Hash64(attributes, sizeof attributes, h);
  return Hash64(strides, sizeof strides, h);
}

uint64_t PixelShaderDefKey(const PixelShaderDef& def) {
  return Hash64(&def, sizeof def, kShaderSeed);
}

bool IsProgrammableDraw(const DeviceState& state) {
  // Bit 0 of the handle marks a programmable draw, which also needs a shader whose program is
  // non-empty.
  return (state.vertex_shader_handle & 1) && state.vertex_shader && !state.vertex_shader->program.empty();
}

bool IsPretransformedDraw(const DeviceState& state) {
  return !(state.vertex_shader_handle & 1) && (state.vertex_shader_handle & 0xE) == 4;
}

bool IsUnstretchedDraw(bool point_list, uint32_t vertex_count, const DeviceState& state) {
  // A point list, seven or more vertices, or a nonzero render state 143 each rule this out.
  return !point_list && vertex_count <= 6 && state.render_states[kRsDepthTestMode] == 0;
}

bool IsPointSpriteDraw(bool point_list, const DeviceState& state) {
  return IsProgrammableDraw(state) && point_list && state.render_states[kRsPointSprites] != 0;
}

}  // namespace gpu
