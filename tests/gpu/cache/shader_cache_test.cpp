/*
 * Checks shader compilation and pipeline lookup on a default renderer with no device and caches
 * off unless a test turns them on. CompileShader keys a text by CombineNameHash of text, entry
 * point and profile. It returns the same blob for a repeated text and queues a record for saving
 * only when caching is enabled. It logs a failing text once. Runtime counters move only in the
 * runtime phase.
 */
#include "gpu/cache/shader_cache.h"

#include "tests/gpu/cache/cache_fixture.h"

namespace gpu {
namespace {

constexpr const char* kPixelText = "float4 main() : SV_Target { return float4(1, 0, 0, 1); }\n";
constexpr const char* kBrokenText = "float4 main() : SV_Target { return undeclared; }\n";

class ShaderCacheTest : public cache_test::CacheFolderTest {
 protected:
  D3D12Backend renderer_;
};

TEST_F(ShaderCacheTest, SameTextCompilesOnceAndQueuesOneRecord) {
  renderer_.cache.cache_enabled = true;
  // The frame counter is copied into last_change_frame when a record is queued; 77 proves where
  // the value came from.
  renderer_.frame_counter = 77;
  uint64_t key = 0;
  ID3DBlob* first = CompileShader(renderer_, kPixelText, "main", "ps_5_0", key);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(key, CombineNameHash(kPixelText, "main", "ps_5_0"));
  uint64_t again = 0;
  EXPECT_EQ(CompileShader(renderer_, kPixelText, "main", "ps_5_0", again), first);
  EXPECT_EQ(again, key);
  ASSERT_EQ(renderer_.cache.pending_shaders.size(), 1u);
  EXPECT_EQ(renderer_.cache.pending_shaders[0].compile_key, key);
  // The queued record holds a copy of the whole bytecode, its size equal to the blob's.
  EXPECT_EQ(renderer_.cache.pending_shaders[0].bytes.size(), first->GetBufferSize());
  EXPECT_TRUE(renderer_.cache.shaders_dirty);
  EXPECT_EQ(renderer_.cache.last_change_frame, 77u);
  EXPECT_EQ(renderer_.perf.compiles, 1u);
}

TEST_F(ShaderCacheTest, FailingTextIsReportedOnceAndStaysNull) {
  renderer_.cache.cache_enabled = true;
  uint64_t key = 0;
  EXPECT_EQ(CompileShader(renderer_, kBrokenText, "main", "ps_5_0", key), nullptr);
  // A failed compile still yields a key, so the failure itself is remembered.
  EXPECT_NE(key, 0u);
  EXPECT_EQ(CompileShader(renderer_, kBrokenText, "main", "ps_5_0", key), nullptr);
  const std::string log = Log();
  size_t lines = 0;
  for (size_t at = log.find("d3d12: ps_5_0 compile failed: "); at != std::string::npos;
       at = log.find("d3d12: ps_5_0 compile failed: ", at + 1)) {
    ++lines;
  }
  // The second call returns null from the remembered failure without compiling or logging again,
  // so perf.compiles stays 1.
  EXPECT_EQ(lines, 1u);
  EXPECT_NE(log.find("return undeclared;"), std::string::npos);
  EXPECT_TRUE(renderer_.cache.pending_shaders.empty());
  EXPECT_FALSE(renderer_.cache.shaders_dirty);
  EXPECT_EQ(renderer_.perf.compiles, 1u);
}

TEST_F(ShaderCacheTest, DiskLoadedKeyCountsOnceAndCachesOffQueueNothing) {
  uint64_t key = 0;
  ID3DBlob* blob = CompileShader(renderer_, kPixelText, "main", "ps_5_0", key);
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(renderer_.cache.pending_shaders.empty());  // caches off
  EXPECT_FALSE(renderer_.cache.shaders_dirty);
  renderer_.cache.disk_loaded_keys.insert(key);
  CompileShader(renderer_, kPixelText, "main", "ps_5_0", key);
  // Compiling a key that was loaded from disk removes it from the set, so each disk-loaded key is
  // counted only once.
  EXPECT_TRUE(renderer_.cache.disk_loaded_keys.empty());
}

TEST_F(ShaderCacheTest, RuntimeCountersMoveOnlyInTheRuntimePhase) {
  uint64_t key = 0;
  CompileShader(renderer_, kPixelText, "main", "ps_5_0", key);
  EXPECT_EQ(renderer_.cache.runtime_compiles, 0u);
  ComPtr<ID3D12PipelineState> slot;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  EXPECT_FALSE(GetOrCreatePso(renderer_, L"draw_0", desc, slot));  // no device
  EXPECT_EQ(renderer_.cache.runtime_psos, 0u);
  EXPECT_EQ(Log().find("runtime shader compile"), std::string::npos);

  renderer_.cache.runtime_phase = true;
  // A new text forces a real compile rather than a hit on the earlier blob.
  CompileShader(renderer_, "float4 main() : SV_Target { return 0; }\n", "main", "ps_5_0", key);
  EXPECT_EQ(renderer_.cache.runtime_compiles, 1u);
  EXPECT_FALSE(GetOrCreatePso(renderer_, L"draw_0", desc, slot));
  // Even with no device the failed attempt counts as a runtime pipeline.
  EXPECT_EQ(renderer_.cache.runtime_psos, 1u);
}

}  // namespace
}  // namespace gpu
