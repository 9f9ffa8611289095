/*
 * Tests how shader compile jobs are queued for the ahead-of-time cache. Vertex programs,
 * fixed-function vertex shaders and raw shader text each become ShaderJob records that carry a
 * compile key (from profile, entry and text) and a source key. Repeats are dropped through the
 * state's queued_keys and compile_keys sets. A last test checks that a pixel key built from a
 * 240-byte definition takes its fields from fixed offsets and writes every byte the same way each
 * time.
 */
#include "gpu/cache/aot_queue.h"

#include "gpu/shadergen/hash64.h"
#include "gpu/shadergen/shader_keys.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gpu {
namespace {

// mov oPos, v0 (end).
const std::vector<uint32_t> kProgram = {0, 0x0020001B, 0x0836106C, 0x2070F800 | 1};

// Minimal layout for kProgram: one stream, with only input 0 enabled.
AotVertexLayout Layout() {
  AotVertexLayout layout;
  layout.input_mask = 1;
  layout.attribute_classes = 0;
  layout.stream_count = 1;
  layout.vertex_format = 1;
  return layout;
}

TEST(AotQueueTest, SameDescriptionQueuesOnceAndUnstretchIsAVariant) {
  AotScanState state;
  // The last argument selects the unstretch variant. Queuing the same program and layout again
  // returns the first compile key and adds no job.
  const uint64_t first = QueueVertexProgram(state, kProgram, Layout(), 0);
  EXPECT_EQ(QueueVertexProgram(state, kProgram, Layout(), 0), first);
  ASSERT_EQ(state.jobs.size(), 1u);
  const ShaderJob job = state.jobs[0];
  EXPECT_EQ(job.compile_key, first);
  EXPECT_EQ(job.compile_key, CompileKey("vs_5_0", "main", job.text));
  EXPECT_EQ(job.source_key, VertexProgramSourceKey(ProgramHash(kProgram), 1, 0, false, false));
  EXPECT_EQ(job.entry, "main");
  EXPECT_EQ(job.pixel, 0);

  QueueVertexProgram(state, kProgram, Layout(), 1);
  ASSERT_EQ(state.jobs.size(), 2u);
  // The unstretch variant's source key is the plain key XORed with a fixed constant. Its generated
  // text differs, so it gets a second compile key as well.
  EXPECT_EQ(state.jobs[1].source_key, job.source_key ^ 0xC3C30000ull);
  EXPECT_NE(state.jobs[1].compile_key, job.compile_key);
  EXPECT_EQ(state.compile_keys.size(), 2u);
}

TEST(AotQueueTest, DedupeKeyCombinesSourceAndCompileKeys) {
  AotScanState state;
  // Different source keys (11 and 12) over the same text and profile share one compile key. They
  // still give two jobs and one compile_keys entry.
  const uint64_t a = QueueCompile(state, "text", 11, "ps_5_0", 1);
  EXPECT_EQ(QueueCompile(state, "text", 12, "ps_5_0", 1), a);
  EXPECT_EQ(state.jobs.size(), 2u);
  EXPECT_EQ(state.compile_keys.size(), 1u);
  QueueCompile(state, "text", 0, "ps_5_0", 1);
  QueueCompile(state, "text", 0, "ps_5_0", 1);
  EXPECT_EQ(state.jobs.size(), 3u);
  // With source key 0, the dedupe key is the compile key itself, so the second zero-source call
  // adds nothing (3 jobs). A nonzero source key s is stored as s ^ (compile key *
  // 0x9E3779B97F4A7C15).
  EXPECT_TRUE(state.queued_keys.count(a));
  EXPECT_TRUE(state.queued_keys.count(11 ^ (a * 0x9E3779B97F4A7C15ull)));
}

TEST(AotQueueTest, FixedFunctionSourceKeyFollowsTheDrawsRule) {
  AotScanState state;
  AotVertexLayout layout = Layout();
  layout.input_mask = 0x11;
  layout.pretransformed = 1;
  layout.vertex_format = 0x144;
  const FixedVertexKey key{};  // every byte zero: hashed as raw bytes
  QueueFixedVertexShader(state, layout, key, 1);
  ASSERT_EQ(state.jobs.size(), 1u);
  const uint32_t format = 0x144;
  const uint64_t classes = 0;
  // Recomputes the expected key by hand. Hash64 is seeded with input mask 0x11 ORed with 0x10000,
  // then hashes the 4-byte format and the 8-byte class word. The result is XORed with 0x5A5A and
  // with the unstretch constant (unstretch is 1 here), and finally the key's raw bytes are hashed.
  uint64_t h = Hash64(&format, 4, 0x11 | 0x10000);
  h = Hash64(&classes, 8, h) ^ 0x5A5A ^ 0xC3C30000;
  EXPECT_EQ(state.jobs[0].source_key, Hash64(&key, sizeof(key), h));
  EXPECT_NE(state.jobs[0].text.find("main"), std::string::npos);
}

TEST(AotQueueTest, PixelKeyFromDefinitionModes) {
  uint8_t def[240];
  // A nonrepeating fill (i * 7) makes each copied range of the definition recognisable.
  for (int i = 0; i < 240; ++i) def[i] = static_cast<uint8_t>(i * 7);
  // Stage modes 1, 2, 4, 1.
  const uint32_t modes = 1 | 2u << 5 | 4u << 10 | 1u << 15;
  std::memcpy(def + 216, &modes, 4);
  StageTextureInfo textures[4] = {};
  textures[0].kind = 3;  // cube, mode 1 -> 3
  textures[1].kind = 1;  // 2D colour, mode 2 -> 1
  textures[2].kind = 0;  // none, mode 4 stays
  textures[3].kind = 0;  // none, mode 1 -> 0
  PixelKey key;
  std::memset(static_cast<void*>(&key), 0xCD, sizeof(key));  // shows bytes left unwritten
  BuildPixelKeyFromDef(key, def, textures, 1, 5);
  // Stage 3 has mode 1 and no texture, so it drops to 0 and bits 15 to 19 are clear.
  EXPECT_EQ(key.texture_modes, 3u | 1u << 5 | 4u << 10);
  EXPECT_EQ(key.programmable, 1u);
  EXPECT_EQ(std::memcmp(key.rgb_inputs, def + 136, 32), 0);
  EXPECT_EQ(std::memcmp(key.alpha_outputs, def + 104, 32), 0);
  EXPECT_EQ(key.unstretch, 1u);
  EXPECT_EQ(key.alpha_test, 5u);
  EXPECT_EQ(key.alpha_kill_mask, 0u);
  PixelKey again;
  std::memset(static_cast<void*>(&again), 0x11, sizeof(again));
  // Building into a buffer pre-filled with a different byte and comparing whole structs shows that
  // every byte, padding included, is written.
  BuildPixelKeyFromDef(again, def, textures, 1, 5);
  EXPECT_EQ(std::memcmp(&key, &again, sizeof(key)), 0);
}

}  // namespace
}  // namespace gpu
