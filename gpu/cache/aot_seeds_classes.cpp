// Pipelines of the game's own shader classes: every vertex shader of a class
// with every pixel shader of the same class, once per render-state preset
// the class draws with.

#include "gpu/cache/aot_presets.h"

#include <span>

namespace gpu {

namespace {

using B = AotBlend;
using D = AotDepth;
using S = AotStencil;

// Each saturation pixel shader gets two seeds, opaque and alpha-blended, both with depth off and
// no stencil.
constexpr AotPreset kSaturation[] = {{1, B::kOff, 7, D::kOff, S::kOff}, {1, B::kAlpha, 7, D::kOff, S::kOff}};

// The first three presets are depth-tested and differ in blend and stencil. The last has write
// mask 0 and an always-increment stencil with depth off.
constexpr AotPreset kShadow[] = {{1, B::kOff, 7, D::kTestWrite, S::kOff},
                                 {1, B::kAlpha, 7, D::kTest, S::kOff},
                                 {1, B::kAlpha, 7, D::kTest, S::kEqualIncr},
                                 {1, B::kOff, 0, D::kOff, S::kAlwaysIncr}};

// Alpha, additive and subtractive blending are each seeded with depth tested and again with depth
// off, plus an opaque depth-tested preset. No particle preset writes depth.
constexpr AotPreset kParticle[] = {{1, B::kAlpha, 7, D::kTest, S::kOff},    {1, B::kAdditive, 7, D::kTest, S::kOff},
                                   {1, B::kSubtract, 7, D::kTest, S::kOff}, {1, B::kOff, 7, D::kTest, S::kOff},
                                   {1, B::kAlpha, 7, D::kOff, S::kOff},     {1, B::kAdditive, 7, D::kOff, S::kOff},
                                   {1, B::kSubtract, 7, D::kOff, S::kOff}};

constexpr AotPreset kDistortion[] = {{1, B::kOff, 7, D::kTest, S::kOff},
                                     {1, B::kAlpha, 7, D::kTest, S::kOff},
                                     {1, B::kAdditive, 7, D::kTest, S::kOff},
                                     {1, B::kSubtract, 7, D::kTest, S::kOff},
                                     {1, B::kAlpha, 7, D::kOff, S::kOff}};

constexpr AotPreset kGenericMesh[] = {
    {1, B::kOff, 7, D::kTestWrite, S::kOff}, {1, B::kOff, 7, D::kTest, S::kOff},
    {1, B::kAlpha, 7, D::kTest, S::kOff},    {1, B::kAlpha, 15, D::kTest, S::kOff},
    {1, B::kAdditive, 7, D::kTest, S::kOff}, {1, B::kSubtract, 7, D::kTest, S::kOff},
    {1, B::kOff, 0, D::kTestWrite, S::kOff}, {1, B::kAlpha, 7, D::kOff, S::kOff},
    {1, B::kAdditive, 7, D::kOff, S::kOff},  {1, B::kSubtract, 7, D::kOff, S::kOff}};

// Depth is off in every 2D preset. Two presets carry 0 in the first field, and one alpha preset
// uses an equal-keep stencil.
constexpr AotPreset kGenericMesh2d[] = {{1, B::kOff, 7, D::kOff, S::kOff},       {0, B::kOff, 7, D::kOff, S::kOff},
                                        {1, B::kAlpha, 7, D::kOff, S::kOff},     {1, B::kAlpha, 15, D::kOff, S::kOff},
                                        {0, B::kAlpha, 7, D::kOff, S::kOff},     {1, B::kAlpha, 7, D::kOff, S::kEqualKeep},
                                        {1, B::kAdditive, 7, D::kOff, S::kOff},  {1, B::kSubtract, 7, D::kOff, S::kOff}};

// Holds the eight variants of kGenericMesh2d with additive blending inserted in the same three
// forms as alpha blending, giving ten.
constexpr AotPreset kMotionBlur[] = {{1, B::kOff, 7, D::kOff, S::kOff},          {0, B::kOff, 7, D::kOff, S::kOff},
                                     {1, B::kAlpha, 7, D::kOff, S::kOff},        {1, B::kAlpha, 15, D::kOff, S::kOff},
                                     {0, B::kAlpha, 7, D::kOff, S::kOff},        {1, B::kAlpha, 7, D::kOff, S::kEqualKeep},
                                     {1, B::kAdditive, 7, D::kOff, S::kOff},     {0, B::kAdditive, 7, D::kOff, S::kOff},
                                     {1, B::kAdditive, 7, D::kOff, S::kEqualKeep}, {1, B::kSubtract, 7, D::kOff, S::kOff}};

// Only the alpha and additive presets also appear with depth tested. One alpha preset carries 0 in
// the first field.
constexpr AotPreset kPerPixelFog[] = {{1, B::kOff, 7, D::kOff, S::kOff},      {1, B::kAlpha, 7, D::kOff, S::kOff},
                                      {0, B::kAlpha, 7, D::kOff, S::kOff},    {1, B::kAlpha, 7, D::kTest, S::kOff},
                                      {1, B::kAdditive, 7, D::kOff, S::kOff}, {1, B::kAdditive, 7, D::kTest, S::kOff}};

// Layer presets.
constexpr AotPreset kOpaque{1, B::kOff, 7, D::kTestWrite, S::kOff};
constexpr AotPreset kBlended{1, B::kAlpha, 7, D::kTest, S::kOff};
constexpr AotPreset kAdditiveBlend{1, B::kAdditive, 7, D::kTest, S::kOff};
constexpr AotPreset kSubtractiveBlend{1, B::kSubtract, 7, D::kTest, S::kOff};
// Write mask 0 with depth test and write lays down depth only. SeedLayers gives it to layers of up
// to two stages.
constexpr AotPreset kDepthOnly{1, B::kOff, 0, D::kTestWrite, S::kOff};
constexpr AotPreset kStencilClear{1, B::kOff, 7, D::kTestWrite, S::kAlwaysZero};
constexpr AotPreset kOpaqueNoDepthWrite{1, B::kOff, 7, D::kTest, S::kOff};
constexpr AotPreset kBlendedDepthWrite{1, B::kAlpha, 7, D::kTestWrite, S::kOff};
constexpr AotPreset kBlendedStencil{1, B::kAlpha, 7, D::kTest, S::kEqualIncr};

// Appends one seed per (vertex variant, pixel key, preset) triple, with vertex variants outermost.
// For example, 2 shadow vertex variants and 3 shadow pixel keys give 2 × 3 × 4 = 24 seeds. An
// empty list on any side gives none.
void SeedClass(AotScanState& state, const std::vector<AotVertexVariant>& vertex, const std::vector<uint64_t>& pixel,
               std::span<const AotPreset> presets) {
  for (const AotVertexVariant& v : vertex) {
    for (uint64_t ps : pixel) {
      for (const AotPreset& preset : presets) AppendPresetSeed(state, v.layout, v.vs_key, ps, preset);
    }
  }
}

// A layer shader draws with a mesh program whose layout carries at least
// its texture coordinate sets; two-stage additive layers draw with any.
void SeedLayers(AotScanState& state) {
  // Vertex variants come from mesh_vs. In the game-shader table their variant is 1 to 4 for
  // layouts C, D, E and F.
  for (const AotVertexVariant& v : state.mesh_vs) {
    for (const AotLayerShader& s : state.layer_ps) {
      // A layer is skipped when its stage count exceeds the mesh variant, unless it is a two-stage
      // additive layer. For example, a three-stage layer pairs only with variants 3 and 4, while a
      // two-stage additive layer pairs with every mesh variant.
      if (!(s.stage_count <= v.variant || (s.stage_count == 2 && s.additive != 0))) continue;
      const auto seed = [&](const AotPreset& preset) { AppendPresetSeed(state, v.layout, v.vs_key, s.ps_key, preset); };
      seed(kOpaque);
      seed(kBlended);
      // A one-stage layer gets all nine presets. A two-stage additive layer gets opaque, blended,
      // additive and depth-only presets, plus subtractive if flagged. A three-stage plain layer
      // gets only opaque and blended.
      if (s.stage_count == 1 || s.additive != 0) seed(kAdditiveBlend);
      if (s.stage_count == 1 || s.subtractive != 0) seed(kSubtractiveBlend);
      if (s.stage_count <= 2) seed(kDepthOnly);
      if (s.stage_count == 1) {
        seed(kStencilClear);
        seed(kOpaqueNoDepthWrite);
        seed(kBlendedDepthWrite);
        seed(kBlendedStencil);
      }
    }
  }
}

}  // namespace

// Seeds only what the state's class lists hold when it is called, so SeedGameShaders must fill
// them first. The order of calls fixes the order of seeds: saturation, layers, then each class.
void SeedClassPipelines(AotScanState& state, uint64_t saturation_vs, const AotVertexLayout& saturation_layout) {
  // Saturation pixel shaders are paired with the one vertex shader and layout the caller passes,
  // not with a class list.
  for (uint64_t ps : state.saturation_ps) {
    for (const AotPreset& preset : kSaturation) AppendPresetSeed(state, saturation_layout, saturation_vs, ps, preset);
  }
  SeedLayers(state);
  SeedClass(state, state.shadow_vs, state.shadow_ps, kShadow);
  SeedClass(state, state.particlesimple_vs, state.particlesimple_ps, kParticle);
  SeedClass(state, state.particledistortion_vs, state.particledistortion_ps, kDistortion);
  SeedClass(state, state.genericmesh_vs, state.genericmesh_ps, kGenericMesh);
  SeedClass(state, state.genericmesh2d_vs, state.genericmesh2d_ps, kGenericMesh2d);
  SeedClass(state, state.motionblur_vs, state.motionblur_ps, kMotionBlur);
  SeedClass(state, state.perpixelfog_vs, state.perpixelfog_ps, kPerPixelFog);
}

}  // namespace gpu
