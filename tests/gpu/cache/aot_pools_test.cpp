/*
 * Tests the worker pools of the ahead-of-time cache: the rule that turns a hardware thread count
 * into a pool size, a shader compile pool that fills one result slot per ordered job, and a
 * pipeline-state pool given no items. Each pool runs on its own thread with a heap-allocated
 * argument struct of pointers to shared atomics and vectors. The test joins that thread before it
 * reads the done flag, the progress count or the slots.
 */
#include "gpu/cache/aot_pools.h"

#include <gtest/gtest.h>

#include <thread>

namespace gpu {
namespace {

TEST(AotPoolsTest, ThreadCountRule) {
  // Counts below 2 become 2, counts from 3 to 16 pass through unchanged, and counts above 16 are
  // capped, so 32 gives 16.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {16, 16}, {32, 16}};
  for (const auto& [hardware, expected] : cases) EXPECT_EQ(PoolThreadCount(hardware), expected) << hardware;
}

TEST(AotPoolsTest, CompilePoolFillsSlotsAndCountsFailures) {
  AotScanResult scan;
  scan.jobs.push_back({1, 0, "float4 main() : SV_Target { return 1; }\n", "main", "ps_5_0", 1});
  scan.jobs.push_back({2, 0, "float4 main() : SV_Target { return broken; }\n", "main", "ps_5_0", 1});
  scan.jobs.push_back({3, 0, "float4 main() : SV_Target { return 0.5; }\n", "main", "ps_5_0", 1});
  // The broken job is the middle one both in scan.jobs and in order. So slot 1 stays empty, while
  // its failed compile still counts toward the progress total of 3.
  const std::vector<uint64_t> order = {2, 1, 0};
  std::vector<ComPtr<ID3DBlob>> slots(order.size());
  std::atomic<uint64_t> next{0};
  std::atomic<uint32_t> progress{0};
  std::atomic<bool> done{false};
  const uint32_t workers = 3;
  std::thread pool(ParallelCompile, new CompilePoolArgs{&next, &order, &scan, &slots, &progress, &workers, &done});
  pool.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(progress.load(), 3u);
  EXPECT_TRUE(slots[0]);
  EXPECT_FALSE(slots[1]);  // the broken job
  EXPECT_TRUE(slots[2]);
}

TEST(AotPoolsTest, EmptyPoolStillRaisesTheDoneFlag) {
  std::vector<PsoBuildItem> items;
  std::vector<ComPtr<ID3D12PipelineState>> slots;
  std::atomic<uint64_t> next{0};
  std::atomic<uint32_t> progress{0};
  std::atomic<bool> done{false};
  // With zero workers and no items, the pool must still raise done so that anything waiting on the
  // flag can stop, and it must leave progress at 0.
  const uint32_t workers = 0;
  D3D12Backend renderer;
  std::thread pool(ParallelBuildPsos, new PsoPoolArgs{&next, &items, &renderer, &slots, &progress, &workers, &done});
  pool.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(progress.load(), 0u);
}

}  // namespace
}  // namespace gpu
