/*
 * Pins the cache keys built with Hash64 and the draw predicates read from DeviceState. Keys are
 * either compared with fixed values or rebuilt here by chaining Hash64 calls, each result seeding
 * the next. A change to byte order, length or seed in a key function breaks these tests. Covered
 * are compile and source keys, job, texture, palette, program-memory and definition keys.
 */
#include "gpu/shadergen/shader_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "gpu/shadergen/hash64.h"

namespace gpu {
namespace {

const std::vector<uint32_t> kMoveToPosition = {0x00000000, 0x0020001B, 0x08000000, 0x0000F801};

// kShaderSeed hashes the profile, and that result seeds the hash of the entry name.
TEST(ShaderKeysTest, CompileKeyChainsProfileEntryAndText) {
  const uint64_t profile = Hash64("vs_5_0", kShaderSeed);
  const uint64_t entry = Hash64("main", profile);
  EXPECT_EQ(profile, 0xB1B33D58BBD892EBull);
  EXPECT_EQ(entry, 0xE34D3FBF78C22FB8ull);
  EXPECT_EQ(CompileKey("vs_5_0", "main", "abc"), 0x92B81650F8062F71ull);
}

TEST(ShaderKeysTest, VertexProgramSourceKeys) {
  const uint64_t program_hash = ProgramHash(kMoveToPosition);
  EXPECT_EQ(program_hash, 0x5F0CC06BFC1E8EA5ull);
  // The three keys share their top 32 and bottom 16 bits; the two flags change only bits 16-31.
  EXPECT_EQ(VertexProgramSourceKey(program_hash, 0x0001, 0, false, false), 0x172FF6B5D4BC2717ull);
  EXPECT_EQ(VertexProgramSourceKey(program_hash, 0x0001, 0, true, false), 0x172FF6B5177F2717ull);
  EXPECT_EQ(VertexProgramSourceKey(program_hash, 0x0001, 0, false, true), 0x172FF6B5E8802717ull);
}

TEST(ShaderKeysTest, ProgramHashIsNeverZero) {
  // The low bit is forced on, so even an empty program hashes nonzero.
  EXPECT_EQ(ProgramHash({}) & 1, 1u);
  EXPECT_EQ(ProgramHash(kMoveToPosition) & 1, 1u);
}

TEST(ShaderKeysTest, FixedFunctionSourceKeys) {
  FixedVertexKey key;
  key.stages[0] = key.stages[1] = key.stages[2] = key.stages[3] = 0x2000;
  EXPECT_EQ(FixedVertexSourceKey(0x142, 0x0209, 0, false, false, key), 0x2A404CAC366E8042ull);
  EXPECT_EQ(FixedVertexSourceKey(0x144, 0x0209, 0, true, false, key), 0x2DDFA0F3016951DCull);
}

TEST(ShaderKeysTest, FixedFunctionKeysSeparateFlagsAndFvfWithEqualKeyBytes) {
  FixedVertexKey key;
  key.stages[0] = 0x2000;
  std::set<uint64_t> keys = {
      FixedVertexSourceKey(0x142, 0x0209, 0, false, false, key),
      FixedVertexSourceKey(0x142, 0x0209, 0, true, false, key),
      FixedVertexSourceKey(0x142, 0x0209, 0, false, true, key),
      FixedVertexSourceKey(0x152, 0x0209, 0, false, false, key),
      // Every shader object hashes as handle 1.
      FixedVertexSourceKey(0x1235, 0x0209, 0, false, false, key),
  };
  // All five differ: each flag, the handle 0x142 versus 0x152, and a shader object each change the
  // key.
  EXPECT_EQ(keys.size(), 5u);
  EXPECT_EQ(FixedVertexSourceKey(0x1235, 0x0209, 0, false, false, key),
            FixedVertexSourceKey(0x0001, 0x0209, 0, false, false, key));
}

TEST(ShaderKeysTest, PixelSourceKeyHashesAllBytesAndXorsK0) {
  PixelKey key{};
  // The struct is hashed as raw bytes, so any field, unstretch included, changes the key.
  EXPECT_EQ(PixelSourceKey(key), Hash64(&key, sizeof key, kShaderSeed) ^ kHashK0);
  uint64_t plain = PixelSourceKey(key);
  key.unstretch = 1;
  EXPECT_NE(PixelSourceKey(key), plain);
}

TEST(ShaderKeysTest, JobKeyFallsBackToCompileKeyForSourceZero) {
  // A zero source key falls back to the compile key; otherwise the result is source ^ (compile *
  // kHashK0).
  EXPECT_EQ(JobKey(0x1234, 0), 0x1234u);
  EXPECT_EQ(JobKey(3, 5), 5 ^ (3 * kHashK0));
}

TEST(ShaderKeysTest, TextureAndPaletteKeys) {
  const uint8_t level0[16] = {1, 2, 3};
  const uint32_t head[3] = {0x12, 4, 1};
  // The three head words are hashed first, then 16 level bytes; a zero result becomes 1.
  uint64_t expected = Hash64(level0, sizeof level0, Hash64(head, sizeof head, kShaderSeed));
  EXPECT_EQ(TextureDumpKey(0x12, 4, 1, level0, nullptr), expected ? expected : 1);
  uint8_t palette[1024] = {9};
  // A palette adds its 1024 bytes, seeded by the level hash before that zero check.
  EXPECT_EQ(TextureDumpKey(0x12, 4, 1, level0, palette), Hash64(palette, 1024, expected));

  std::vector<uint32_t> entries(32, 0xFF00FF00u);
  uint32_t padded[256] = {};
  for (int i = 0; i < 32; ++i) padded[i] = 0xFF00FF00u;
  // Entries are zero-padded to 256 words, so 32 entries hash like a 1024-byte table.
  EXPECT_EQ(PaletteKey(entries), Hash64(padded, sizeof padded, kShaderSeed));
}

TEST(ShaderKeysTest, ProgramMemoryAndDefinitionKeys) {
  VertexAttribute attributes[16];
  uint32_t strides[16] = {16};
  // Chain: 16 program bytes (its four words), 192 attribute bytes, 64 stride bytes.
  uint64_t h = Hash64(kMoveToPosition.data(), 16, kShaderSeed);
  h = Hash64(attributes, 192, h);
  h = Hash64(strides, 64, h);
  EXPECT_EQ(ProgramMemoryShaderKey(kMoveToPosition, attributes, strides), h);
  PixelShaderDef def{};
  def.combiner_count = 2;
  // Only the first 240 bytes of the definition are hashed.
  EXPECT_EQ(PixelShaderDefKey(def), Hash64(&def, 240, kShaderSeed));
  // The seed is 28 << 8 | 0xF = 0x1C0F.
  EXPECT_EQ(ClearPipelineKey("abc", 28, 0xF), Hash64("abc", (28u << 8) | 0xF));
}

TEST(ShaderKeysTest, DrawConditions) {
  DeviceState state;
  state.vertex_shader_handle = 0x144;
  EXPECT_TRUE(IsPretransformedDraw(state));
  EXPECT_FALSE(IsProgrammableDraw(state));
  state.vertex_shader_handle = 0x142;
  EXPECT_FALSE(IsPretransformedDraw(state));

  // Unstretched: no point list, at most 6 vertices, depth test off.
  EXPECT_TRUE(IsUnstretchedDraw(false, 6, state));
  // Seven vertices or a point list rule out the unstretched path.
  EXPECT_FALSE(IsUnstretchedDraw(false, 7, state));
  EXPECT_FALSE(IsUnstretchedDraw(true, 4, state));
  // Render state 143 set to 1 also rules it out.
  state.render_states[143] = 1;
  EXPECT_FALSE(IsUnstretchedDraw(false, 4, state));

  state.vertex_shader_handle = 0x8001;
  state.vertex_shader = std::make_shared<VertexShader>();
  state.render_states[118] = 1;
  // A shader object with an empty program is not a programmable draw.
  EXPECT_FALSE(IsProgrammableDraw(state));  // empty program
  state.vertex_shader->program = kMoveToPosition;
  EXPECT_TRUE(IsProgrammableDraw(state));
  // Needs the point-list flag and render state 118 set; clearing either turns it off.
  EXPECT_TRUE(IsPointSpriteDraw(true, state));
  EXPECT_FALSE(IsPointSpriteDraw(false, state));
  state.render_states[118] = 0;
  EXPECT_FALSE(IsPointSpriteDraw(true, state));
}

}  // namespace
}  // namespace gpu
