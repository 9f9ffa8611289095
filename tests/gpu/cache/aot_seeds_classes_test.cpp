/*
 * Tests how the class seeding pairs each shader class's vertex entries with its pixel entries and
 * expands every pair over that class's render-state presets. A helper copies only the class lists
 * into a fresh scan state, runs SeedClassPipelines with a fixed saturation vertex key and layout,
 * and returns the seeds, so each test sees class seeds alone. The cases cover per-class preset
 * counts and their order, saturation drawn with the fixed vertex shader, shadow and layer preset
 * contents, the layer rule, and dropping zero keys.
 */
#include "gpu/cache/aot_presets.h"

#include <gtest/gtest.h>

namespace gpu {
namespace {

// Every seed built from this entry copies its input mask 0x27 and its single 36-byte stream
// stride.
AotVertexVariant Vertex(uint64_t key, uint8_t variant) {
  AotVertexVariant v;
  v.vs_key = key;
  v.layout.input_mask = 0x27;
  v.layout.stream_count = 1;
  v.layout.strides[0] = 36;
  v.variant = variant;
  return v;
}

constexpr uint64_t kSaturationVs = 0x5A7;

std::vector<PsoSeed> Seeds(const AotScanState& lists) {
  AotScanState state;
  // Copy only the class lists; the seeds start empty.
  state.mesh_vs = lists.mesh_vs;
  state.shadow_vs = lists.shadow_vs;
  state.genericmesh_vs = lists.genericmesh_vs;
  state.genericmesh2d_vs = lists.genericmesh2d_vs;
  state.motionblur_vs = lists.motionblur_vs;
  state.perpixelfog_vs = lists.perpixelfog_vs;
  state.particlesimple_vs = lists.particlesimple_vs;
  state.particledistortion_vs = lists.particledistortion_vs;
  state.layer_ps = lists.layer_ps;
  state.shadow_ps = lists.shadow_ps;
  state.genericmesh_ps = lists.genericmesh_ps;
  state.genericmesh2d_ps = lists.genericmesh2d_ps;
  state.motionblur_ps = lists.motionblur_ps;
  state.saturation_ps = lists.saturation_ps;
  state.perpixelfog_ps = lists.perpixelfog_ps;
  state.particlesimple_ps = lists.particlesimple_ps;
  state.particledistortion_ps = lists.particledistortion_ps;
  AotVertexLayout f2;
  f2.input_mask = 0x209;
  // Saturation has no vertex list; its pixel entries pair with kSaturationVs and this layout's
  // input mask 0x209.
  SeedClassPipelines(state, kSaturationVs, f2);
  return state.seeds;
}

TEST(ClassSeedsTest, EveryPairOnceForEachPresetOfItsClass) {
  struct Case {
    const char* name;
    std::vector<AotVertexVariant> AotScanState::*vertex;
    std::vector<uint64_t> AotScanState::*pixel;
    size_t per_pair;
  };
  const Case cases[] = {
      {"generic mesh", &AotScanState::genericmesh_vs, &AotScanState::genericmesh_ps, 10},
      {"motion blur", &AotScanState::motionblur_vs, &AotScanState::motionblur_ps, 10},
      {"generic mesh 2D", &AotScanState::genericmesh2d_vs, &AotScanState::genericmesh2d_ps, 8},
      {"particle", &AotScanState::particlesimple_vs, &AotScanState::particlesimple_ps, 7},
      {"per-pixel fog", &AotScanState::perpixelfog_vs, &AotScanState::perpixelfog_ps, 6},
      {"distortion", &AotScanState::particledistortion_vs, &AotScanState::particledistortion_ps, 5},
      {"shadow", &AotScanState::shadow_vs, &AotScanState::shadow_ps, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AotScanState lists;
    (lists.*c.pixel) = {101, 102};
    // Pixel entries with no vertex entries produce no seeds.
    EXPECT_TRUE(Seeds(lists).empty());  // no vertex side, no seeds
    (lists.*c.vertex) = {Vertex(1, 1), Vertex(2, 1)};
    const std::vector<PsoSeed> seeds = Seeds(lists);
    // Two vertex entries times two pixel entries make 4 pairs, each expanded over per_pair
    // presets.
    ASSERT_EQ(seeds.size(), 4 * c.per_pair);
    // Vertex entry outermost, then the pixel entry, then the presets.
    for (size_t i = 0; i < seeds.size(); ++i) {
      // With per_pair 10, seeds 0 to 19 use vertex key 1 and seeds 20 to 39 use key 2. The pixel
      // key switches every 10 seeds: 101 for 0 to 9, then 102 for 10 to 19.
      EXPECT_EQ(seeds[i].vs_key, 1 + i / (2 * c.per_pair));
      EXPECT_EQ(seeds[i].ps_key, 101 + (i / c.per_pair) % 2);
      EXPECT_EQ(seeds[i].input_mask, 0x27u);
      EXPECT_EQ(seeds[i].strides[0], 36u);
      EXPECT_EQ(seeds[i].topology, 2u);
      EXPECT_EQ(seeds[i].colour_format, 1u);
      EXPECT_EQ(seeds[i].fill, 0x1B02u);
    }
  }
}

TEST(ClassSeedsTest, SaturationDrawsWithTheFixedVertexShader) {
  AotScanState lists;
  lists.saturation_ps = {7, 8};
  const std::vector<PsoSeed> seeds = Seeds(lists);
  // Two pixel entries times two presets give 4 seeds, with the pixel entry outer: seeds 2 and 3
  // use key 8.
  ASSERT_EQ(seeds.size(), 4u);
  for (const PsoSeed& seed : seeds) {
    EXPECT_EQ(seed.vs_key, kSaturationVs);
    EXPECT_EQ(seed.input_mask, 0x209u);
  }
  EXPECT_EQ(seeds[0].blend_enable, 0u);
  EXPECT_EQ(seeds[1].blend_dst, 0x303u);
  EXPECT_EQ(seeds[2].ps_key, 8u);
}

TEST(ClassSeedsTest, ShadowPresets) {
  AotScanState lists;
  lists.shadow_vs = {Vertex(1, 1)};
  lists.shadow_ps = {2};
  // One vertex and one pixel entry give the shadow class's 4 presets, in the order the comments
  // below list.
  const std::vector<PsoSeed> s = Seeds(lists);
  ASSERT_EQ(s.size(), 4u);
  // (1, off, 7, test-write, off)
  EXPECT_EQ(s[0].depth_format, 1u);
  EXPECT_EQ(s[0].write_mask, 7u);
  EXPECT_EQ(s[0].depth_write, 1u);
  EXPECT_EQ(s[0].depth_func, 0x203u);
  // (1, alpha, 7, test, equal-incr)
  EXPECT_EQ(s[2].blend_src, 0x302u);
  EXPECT_EQ(s[2].depth_write, 0u);
  EXPECT_EQ(s[2].stencil_func, 0x202u);
  EXPECT_EQ(s[2].stencil_pass, 0x1E02u);
  // (1, off, 0, off, always-incr)
  EXPECT_EQ(s[3].write_mask, 0u);
  EXPECT_EQ(s[3].depth_enable, 0u);
  EXPECT_EQ(s[3].stencil_func, 0x207u);
  EXPECT_EQ(s[3].stencil_fail, 0x1E00u);
}

// Which presets a layer pairing gives, by their blend, depth-write and
// stencil words.
struct Named {
  // The four per-preset words compared below; other fields are checked separately.
  uint32_t blend_op, depth_write, write_mask, stencil_func;
};

TEST(ClassSeedsTest, LayerRule) {
  struct Case {
    const char* name;
    uint8_t variant;
    AotLayerShader shader;
    size_t seeds;
  };
  // The shader fields are {key, stages, flag, flag}. At variant 4, 1, 2, 3 and 4 stages give 9, 3,
  // 2 and 3 presets. Variant 1 gives 4 with the third field set and none without it. Variant 2
  // gives 4 for two stages with the fourth field set and none for three stages.
  const Case cases[] = {
      {"one stage", 4, {9, 1, 0, 0}, 9},
      {"two stages", 4, {9, 2, 0, 0}, 3},
      {"three stages", 4, {9, 3, 0, 0}, 2},
      {"four stages, additive", 4, {9, 4, 1, 0}, 3},
      {"two stages, additive, variant 1", 1, {9, 2, 1, 0}, 4},
      {"two stages, variant 1", 1, {9, 2, 0, 0}, 0},
      {"two stages, subtractive", 2, {9, 2, 0, 1}, 4},
      {"three stages, variant 2", 2, {9, 3, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AotScanState lists;
    lists.mesh_vs = {Vertex(1, c.variant)};
    lists.layer_ps = {c.shader};
    EXPECT_EQ(Seeds(lists).size(), c.seeds);
  }
  AotScanState lists;
  lists.mesh_vs = {Vertex(1, 4)};
  lists.layer_ps = {{9, 1, 0, 0}};
  const std::vector<PsoSeed> s = Seeds(lists);
  ASSERT_EQ(s.size(), 9u);
  // The nine presets of a one-stage layer pairing, in seed order.
  const Named expected[9] = {
      {0, 1, 7, 0},          // opaque
      {0x8006, 0, 7, 0},     // blended
      {0x8006, 0, 7, 0},     // additive blend
      {0x800B, 0, 7, 0},     // subtractive blend
      {0, 1, 0, 0},          // depth only
      {0, 1, 7, 0x207},      // stencil clear
      {0, 0, 7, 0},          // opaque without depth write
      {0x8006, 1, 7, 0},     // blended with depth write
      {0x8006, 0, 7, 0x202}, // blended stencil
  };
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[i].blend_op, expected[i].blend_op);
    EXPECT_EQ(s[i].depth_write, expected[i].depth_write);
    EXPECT_EQ(s[i].write_mask, expected[i].write_mask);
    EXPECT_EQ(s[i].stencil_func, expected[i].stencil_func);
    // Every layer preset keeps the depth test enabled.
    EXPECT_EQ(s[i].depth_enable, 1u);
  }
  EXPECT_EQ(s[1].blend_dst, 0x303u);
  // The additive preset differs from the blended one only in blend_dst: 1 instead of 0x303.
  EXPECT_EQ(s[2].blend_dst, 1u);
  EXPECT_EQ(s[5].stencil_pass, 0u);
}

TEST(ClassSeedsTest, ZeroKeysAreLeftOut) {
  AotScanState lists;
  // Zero vertex and pixel keys are dropped, leaving one pair (5, 6) times 10 generic-mesh presets,
  // which gives 10.
  lists.genericmesh_vs = {Vertex(0, 1), Vertex(5, 1)};
  lists.genericmesh_ps = {0, 6};
  EXPECT_EQ(Seeds(lists).size(), 10u);
}

}  // namespace
}  // namespace gpu
