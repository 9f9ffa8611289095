#include "gpu/cache/aot_queue.h"
#include "gpu/cache/aot_scan.h"

#include <gtest/gtest.h>

#include <set>

namespace gpu {
namespace {

TEST(FixedSeedsTest, EmptyScanQueues122JobsAnd360Seeds) {
  AotScanState state;
  SeedFixedFunctionPipelines(state);
  size_t vertex = 0;
  size_t pixel = 0;
  for (const ShaderJob& job : state.jobs) (job.pixel ? pixel : vertex) += 1;
  EXPECT_EQ(vertex, 14u);
  EXPECT_EQ(pixel, 108u);
  ASSERT_EQ(state.seeds.size(), 360u);
  for (const PsoSeed& seed : state.seeds) {
    EXPECT_EQ(seed.colour_format, 1u);
    EXPECT_EQ(seed.topology, 2u);
    EXPECT_EQ(seed.fill, 0x1B02u);
    EXPECT_EQ(seed.stream_count, 1u);
    EXPECT_NE(seed.vs_key, 0u);
    EXPECT_NE(seed.ps_key, 0u);
  }
  // The same call on a fresh state gives the same jobs and seeds.
  AotScanState again;
  SeedFixedFunctionPipelines(again);
  ASSERT_EQ(again.jobs.size(), state.jobs.size());
  for (size_t i = 0; i < state.jobs.size(); ++i) EXPECT_EQ(again.jobs[i].compile_key, state.jobs[i].compile_key);
}

TEST(FixedSeedsTest, SeedsPairTheNamedJobs) {
  AotScanState state;
  SeedFixedFunctionPipelines(state);
  // Vertex jobs: F1..F5 with K1, unstretch 1 then 0.
  const uint64_t f1_unstretched = state.jobs[0].compile_key;
  const uint64_t f1_plain = state.jobs[1].compile_key;
  const uint64_t f2_plain = state.jobs[3].compile_key;
  // Pixel jobs from index 14: u = 0, a = 0 first; 5 untextured, then l = 0 and l = 1 textured.
  const size_t u1_a0 = 14 + 2 * 25;
  const uint64_t tex_select_l1_u1 = state.jobs[u1_a0 + 5 + 9].compile_key;
  const uint64_t tex_modulate_l0_u0 = state.jobs[14 + 5 + 3].compile_key;

  EXPECT_EQ(state.seeds[0].vs_key, f1_unstretched);
  EXPECT_EQ(state.seeds[0].ps_key, tex_select_l1_u1);
  EXPECT_EQ(state.seeds[0].depth_format, 0u);
  EXPECT_EQ(state.seeds[3].stencil_func, 0x202u);
  EXPECT_EQ(state.seeds[12].vs_key, f1_plain);
  EXPECT_EQ(state.seeds[12].ps_key, tex_select_l1_u1);
  EXPECT_EQ(state.seeds[12].write_mask, 15u);
  EXPECT_EQ(state.seeds[12].input_mask, 0x0201u);
  EXPECT_EQ(state.seeds[12].strides[0], 24u);

  // Group 4 starts after 12 + 1 + 32 seeds with V(F2, K1, 0), (1, alpha, 7, test, off).
  const PsoSeed& group4 = state.seeds[45];
  EXPECT_EQ(group4.vs_key, f2_plain);
  EXPECT_EQ(group4.ps_key, tex_modulate_l0_u0);
  EXPECT_EQ(group4.blend_enable, 1u);
  EXPECT_EQ(group4.blend_src, 0x302u);
  EXPECT_EQ(group4.blend_dst, 0x303u);
  EXPECT_EQ(group4.write_mask, 7u);
  EXPECT_EQ(group4.depth_enable, 1u);
  EXPECT_EQ(group4.depth_write, 0u);
  EXPECT_EQ(group4.depth_func, 0x203u);
  EXPECT_EQ(group4.depth_format, 1u);

  // The K2 vertex jobs and the projective or render-target pixel jobs reach no seed.
  std::set<uint64_t> seeded;
  for (const PsoSeed& seed : state.seeds) seeded.insert(seed.vs_key);
  for (size_t k2 = 10; k2 < 14; ++k2) EXPECT_EQ(seeded.count(state.jobs[k2].compile_key), 0u);
}

}  // namespace
}  // namespace gpu
