// Seeds of fixed-function draws, which no game file describes: five vertex
// layouts, a catalogue of texture-stage setups and the blend, depth and
// stencil presets the game draws them with.

#include "gpu/cache/aot_presets.h"
#include "gpu/cache/aot_queue.h"
#include "gpu/cache/aot_scan.h"
#include "gpu/shadergen/hash64.h"
#include "gpu/shadergen/pixel_shader.h"

#include <cstring>
#include <map>
#include <string>

namespace gpu {

namespace {

// Packs the format into the low bits and the byte offset from bit 16. For example, Attr(87, 12) =
// 87 | 12 << 16 = 0x000C0057.
constexpr uint32_t Attr(uint32_t format, uint32_t offset) { return format | offset << 16; }

// One fixed-function layout. attr0, attr3 and attr9 fill attribute slots 0, 3 and 9, and
// MakeLayout leaves every other slot at its default.
struct LayoutRow {
  uint16_t mask;
  uint64_t classes;
  uint32_t attr0, attr3, attr9;
  uint16_t stride;
  uint8_t pretransformed;
  uint32_t format;
};

// Indexed by F1 to F5 below. Rows 0 and 2 are marked pretransformed, and only row 4 sets
// attribute_classes.
constexpr LayoutRow kLayouts[5] = {
    {0x0201, 0, Attr(2, 0), 0, Attr(16, 16), 24, 1, 0x104},
    {0x0209, 0, Attr(6, 0), Attr(87, 12), Attr(16, 16), 24, 0, 0x142},
    {0x0209, 0, Attr(2, 0), Attr(87, 16), Attr(16, 20), 28, 1, 0x144},
    {0x0209, 0, Attr(6, 0), Attr(87, 12), Attr(16, 16), 24, 0, 1},
    {0x0209, 0x0000002000000000ull, Attr(6, 0), Attr(87, 12), Attr(38, 16), 20, 0, 1},
};

// f must be 0 to 4, because kLayouts is indexed without a check. Only slot 0 of strides is set,
// matching stream_count 1.
AotVertexLayout MakeLayout(int f) {
  const LayoutRow& row = kLayouts[f];
  AotVertexLayout layout;
  layout.input_mask = row.mask;
  layout.attribute_classes = row.classes;
  layout.attributes[0] = row.attr0;
  layout.attributes[3] = row.attr3;
  layout.attributes[9] = row.attr9;
  layout.stream_count = 1;
  layout.strides[0] = row.stride;
  layout.pretransformed = row.pretransformed;
  layout.vertex_format = row.format;
  return layout;
}

// With same_set, all four stages get 0x2000. Otherwise stage s gets 0x2000 + s, that is 0x2000,
// 0x2001, 0x2002 and 0x2003.
FixedVertexKey MakeVertexKey(bool same_set) {
  FixedVertexKey key;
  for (uint32_t s = 0; s < 4; ++s) key.stages[s] = 0x2000 + (same_set ? 0 : s);
  return key;
}

using Record = FixedStageRecord;
// The stage records below are copied into PixelKey::stages by Pixel. kEnd goes into stage 1 of
// every single-stage setup.
constexpr Record kCurrent{2, 1, 1, 1, 2, 1, 1, 1, 1};
constexpr Record kDiffuse{2, 0, 1, 1, 2, 0, 1, 1, 1};
constexpr Record kDisabled{1, 2, 1, 1, 1, 2, 1, 1, 1};
constexpr Record kCurrentColour{2, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr Record kTexture{2, 2, 1, 1, 2, 2, 1, 1, 1};
constexpr Record kTextureColour{2, 2, 1, 1, 1, 2, 1, 1, 1};
constexpr Record kModulate{4, 2, 1, 1, 4, 2, 1, 1, 1};
constexpr Record kModulateColour{4, 2, 1, 1, 1, 2, 1, 1, 1};
constexpr Record kModulateDiffuse{4, 2, 0, 1, 4, 2, 0, 1, 1};
constexpr Record kModulateAlphaTexture{4, 2, 1, 1, 2, 2, 1, 1, 1};
constexpr Record kModulateAlphaCurrent{4, 2, 1, 1, 3, 2, 1, 1, 1};
constexpr Record kEnd{1, 0, 0, 0, 1, 0, 0, 0, 0};

// A named entry of the stage catalogue. four_stages makes Pixel fill stages 1 to 3 with
// kCurrentColour. textured gives stage 0 a texture entry.
struct Setup {
  const char* name;
  bool four_stages;
  Record record;
  bool textured;
};

// QueuePixelJobs queues untextured setups only with the second Name digit 0, so P() on them with 1
// in that place returns 0.
constexpr Setup kUntextured[5] = {
    {"current", false, kCurrent, false},
    {"diffuse", false, kDiffuse, false},
    {"disabled", false, kDisabled, false},
    {"current_x4", true, kCurrentColour, false},
    {"current_x4_alpha", true, kCurrent, false},
};

constexpr Setup kTextured[9] = {
    {"tex_select", false, kTexture, true},
    {"tex_colour", false, kTextureColour, true},
    {"tex_colour_x4", true, kTextureColour, true},
    {"tex_modulate", false, kModulate, true},
    {"tex_modulate_x4", true, kModulate, true},
    {"tex_modulate_colour_x4", true, kModulateColour, true},
    {"tex_modulate_diffuse", false, kModulateDiffuse, true},
    {"tex_modulate_alpha_tex", false, kModulateAlphaTexture, true},
    {"tex_modulate_alpha_current", false, kModulateAlphaCurrent, true},
};

// Linear search by name over both tables. An unknown name silently falls back to kUntextured[0],
// "current".
const Setup& FindSetup(const std::string& name) {
  for (const Setup& setup : kUntextured) {
    if (name == setup.name) return setup;
  }
  for (const Setup& setup : kTextured) {
    if (name == setup.name) return setup;
  }
  return kUntextured[0];
}

using Blend = AotBlend;
using Depth = AotDepth;
using Stencil = AotStencil;
using Preset = AotPreset;

struct BlendRow {
  Blend blend;
  uint32_t write_mask;
};
// kTableA drives group 3 of AppendFixedSeeds, kTableB drives the tex_modulate groups of step 4,
// and kTableC drives its colour variants.
constexpr BlendRow kTableA[4] = {{Blend::kOff, 7}, {Blend::kAlpha, 7}, {Blend::kAlpha, 15}, {Blend::kAdditive, 7}};
constexpr BlendRow kTableB[2] = {{Blend::kAlpha, 7}, {Blend::kAlpha, 15}};
constexpr BlendRow kTableC[3] = {{Blend::kAlpha, 7}, {Blend::kAlpha, 15}, {Blend::kOff, 7}};

// Keeps vertex compile keys per layout and u, and pixel compile keys by name. QueueVertexJobs and
// QueuePixelJobs must run before P, V or Seed, or those return or use 0 keys.
class FixedSeeder {
 public:
  explicit FixedSeeder(AotScanState& state) : state_(state) {}

  // Ten k1 compiles, for five layouts × u = 1 and 0, are stored in vertex_. Four more k2 compiles,
  // for layouts 3 and 4, are queued but their keys are not kept.
  void QueueVertexJobs() {
    const FixedVertexKey k1 = MakeVertexKey(false);
    const FixedVertexKey k2 = MakeVertexKey(true);
    for (int f = 0; f < 5; ++f) {
      for (uint8_t u : {1, 0}) vertex_[f][u] = QueueFixedVertexShader(state_, MakeLayout(f), k1, u);
    }
    for (int f : {3, 4}) {
      for (uint8_t u : {1, 0}) QueueFixedVertexShader(state_, MakeLayout(f), k2, u);
    }
  }

  // Each of the four (u, a) pairs queues 5 untextured, 2 × 9 textured and 2 projective jobs, 25 in
  // all. Then 8 flagged jobs follow, giving 108 compiles, of which 92 plain ones are recorded by
  // name.
  void QueuePixelJobs() {
    for (uint32_t u = 0; u < 2; ++u) {
      for (uint32_t a = 0; a < 2; ++a) {
        for (const Setup& setup : kUntextured) Pixel(setup, 0, u, a);
        for (uint8_t l = 0; l < 2; ++l) {
          for (const Setup& setup : kTextured) Pixel(setup, l, u, a);
        }
        Pixel(FindSetup("tex_modulate"), 0, u, a, 1);
        Pixel(FindSetup("current"), 0, u, a, 1);
      }
    }
    for (uint8_t flags : {8, 12}) {
      for (uint32_t u = 0; u < 2; ++u) {
        Pixel(FindSetup("tex_select"), 0, u, 0, 0, flags);
        Pixel(FindSetup("tex_modulate"), 0, u, 0, 0, flags);
      }
    }
  }

  // Compile key of a plain pixel job (no projection, texture flags 0).
  uint64_t P(const char* setup, uint8_t l, uint32_t u, uint32_t a) const {
    auto found = pixel_.find(Name(setup, l, u, a));
    return found == pixel_.end() ? 0 : found->second;
  }

  // The vertex key is vertex_[f][u], so the pixel key passed in should come from a job with the
  // same u.
  void Seed(int f, uint32_t u, uint64_t ps_key, const Preset& preset) {
    AppendPresetSeed(state_, MakeLayout(f), vertex_[f][u], ps_key, preset);
  }

  uint64_t V(int f, uint32_t u) const { return vertex_[f][u]; }

 private:
  // Builds names such as "tex_modulate/011" for l = 0, u = 1 and a = 1. Each digit is a single
  // character, so l, u and a must be below 10.
  static std::string Name(const char* setup, uint8_t l, uint32_t u, uint32_t a) {
    return std::string(setup) + '/' + char('0' + l) + char('0' + u) + char('0' + a);
  }

  void Pixel(const Setup& setup, uint8_t l, uint32_t u, uint32_t a, uint32_t projective = 0, uint8_t flags = 0) {
    PixelKey key;
    // Zeroing the whole key, padding included, makes the Hash64 below repeatable for equal keys,
    // because it hashes all sizeof(key) bytes.
    std::memset(static_cast<void*>(&key), 0, sizeof(key));
    key.stages[0] = setup.record;
    if (setup.four_stages) {
      key.stages[1] = key.stages[2] = key.stages[3] = kCurrentColour;
    } else {
      // Single-stage setups end at stage 1, and stages 2 and 3 stay zero.
      key.stages[1] = kEnd;
    }
    // l and flags go into stage 0's texture entry. Untextured setups leave that entry zero.
    if (setup.textured) key.stage_textures[0] = {1, l, 0, flags};
    key.projective_mask = projective;
    key.unstretch = u;
    key.alpha_test = a;
    // The source key is the key's hash XORed with a fixed constant. The game-shader path uses
    // PixelSourceKey instead.
    const uint64_t source_key = Hash64(&key, sizeof(key), kShaderSeed) ^ 0x9E3779B97F4A7C15ull;
    std::string text;
    GeneratePixelShader(text, key);
    const uint64_t compile_key = QueueCompile(state_, text, source_key, "ps_5_0", 1);
    // Projective and flagged jobs are compiled but never recorded, so only their compile is queued
    // and no fixed seed here uses them.
    if (projective == 0 && flags == 0) pixel_[Name(setup.name, l, u, a)] = compile_key;
  }

  AotScanState& state_;
  // Zero-initialised, so V and Seed yield key 0 until QueueVertexJobs runs.
  uint64_t vertex_[5][2] = {};
  std::map<std::string, uint64_t> pixel_;
};

constexpr int F1 = 0, F2 = 1, F3 = 2, F4 = 3, F5 = 4;

// Numbered groups of seeds. Per group they make 12, 1, 32, 296, 14, 4 and 1 Seed calls, 360 in
// all. Group 4's count is 4 (l, a) pairs × (2 setups × 22 + 30).
void AppendFixedSeeds(FixedSeeder& s) {
  // 1. Pre-transformed textured quads.
  const Preset group1[4] = {{0, Blend::kOff, 15, Depth::kOff, Stencil::kOff},
                            {1, Blend::kOff, 15, Depth::kOff, Stencil::kOff},
                            {0, Blend::kAlpha, 7, Depth::kOff, Stencil::kOff},
                            {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kEqualKeep}};
  // Pretransformed layout F1 with u = 1. Three pixel shaders × four presets make 12 seeds.
  for (uint64_t ps : {s.P("tex_select", 1, 1, 0), s.P("tex_colour_x4", 1, 1, 0), s.P("tex_colour_x4", 1, 1, 1)}) {
    for (const Preset& preset : group1) s.Seed(F1, 1, ps, preset);
  }
  // 2.
  s.Seed(F1, 0, s.P("tex_select", 1, 1, 0), {1, Blend::kOff, 15, Depth::kOff, Stencil::kOff});
  // 3.
  for (const BlendRow& row : kTableA) {
    for (int f : {F2, F3, F4, F5}) {
      for (uint32_t u : {1u, 0u}) {
        // The pixel job's u matches the vertex shader's u. 4 blend rows × 4 layouts × 2 u values
        // make 32 seeds.
        s.Seed(f, u, s.P("tex_modulate", 0, u, 0), {1, row.blend, row.write_mask, Depth::kOff, Stencil::kOff});
      }
    }
  }
  // 4.
  for (uint8_t l = 0; l < 2; ++l) {
    for (uint32_t a = 0; a < 2; ++a) {
      for (const char* setup : {"tex_modulate", "tex_modulate_x4"}) {
        for (const BlendRow& row : kTableB) {
          for (int f : {F2, F4, F5}) {
            s.Seed(f, 0, s.P(setup, l, 0, a), {1, row.blend, row.write_mask, Depth::kTest, Stencil::kOff});
          }
          for (int f : {F4, F5}) {
            s.Seed(f, 0, s.P(setup, l, 0, a), {1, row.blend, row.write_mask, Depth::kOff, Stencil::kOff});
          }
        }
        // These use u = 1 on both the vertex and the pixel side, with layouts F4 and F5 only.
        const Preset six[6] = {{1, Blend::kOff, 0, Depth::kOff, Stencil::kAlwaysZero},
                               {0, Blend::kAlpha, 7, Depth::kOff, Stencil::kOff},
                               {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kOff},
                               {1, Blend::kAlpha, 7, Depth::kTest, Stencil::kOff},
                               {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kAlwaysIncr},
                               {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kEqualKeep}};
        for (int f : {F4, F5}) {
          for (const Preset& preset : six) s.Seed(f, 1, s.P(setup, l, 1, a), preset);
        }
      }
      struct Variant {
        uint32_t u;
        uint32_t depth_target;
        Depth depth;
      };
      // Each variant picks u for both shaders, the first preset field and the depth mode. The last
      // one pairs u = 1 with 0 in the first field.
      const Variant variants[5] = {{0, 1, Depth::kTest}, {0, 1, Depth::kOff}, {1, 1, Depth::kTest},
                                   {1, 1, Depth::kOff},  {1, 0, Depth::kOff}};
      for (const BlendRow& row : kTableC) {
        for (const Variant& v : variants) {
          for (int f : {F4, F5}) {
            s.Seed(f, v.u, s.P("tex_modulate_colour_x4", l, v.u, a),
                   {v.depth_target, row.blend, row.write_mask, v.depth, Stencil::kOff});
          }
        }
      }
    }
  }
  // 5.
  for (uint32_t a = 0; a < 2; ++a) {
    const Preset five[5] = {{1, Blend::kOff, 0, Depth::kOff, Stencil::kAlwaysZero},
                            {0, Blend::kAlpha, 7, Depth::kOff, Stencil::kOff},
                            {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kOff},
                            {1, Blend::kAlpha, 7, Depth::kTest, Stencil::kOff},
                            {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kAlwaysIncr}};
    // current_x4 is untextured, so only l = 0 has recorded keys.
    for (const Preset& preset : five) s.Seed(F4, 1, s.P("current_x4", 0, 1, a), preset);
    for (int f : {F4, F5}) {
      s.Seed(f, 0, s.P("current_x4", 0, 0, a), {1, Blend::kAlpha, 7, Depth::kTest, Stencil::kOff});
    }
  }
  // 6.
  s.Seed(F4, 1, s.P("current", 0, 1, 0), {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kOff});
  s.Seed(F4, 0, s.P("current", 0, 0, 0), {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kOff});
  s.Seed(F4, 1, s.P("current", 0, 1, 0), {1, Blend::kOff, 0, Depth::kOff, Stencil::kAlwaysZero});
  s.Seed(F4, 1, s.P("current", 0, 1, 0), {1, Blend::kOff, 0, Depth::kOff, Stencil::kAlwaysIncr});
  // 7.
  s.Seed(F4, 0, s.P("tex_modulate", 0, 0, 0), {1, Blend::kAlpha, 7, Depth::kOff, Stencil::kEqualKeep});
}

}  // namespace

// The order of calls is required: both queues fill the keys that AppendFixedSeeds and the class
// seeds look up. Class seeds reuse the F2, u = 1 fixed vertex shader for saturation.
void SeedFixedFunctionPipelines(AotScanState& state) {
  FixedSeeder seeder(state);
  seeder.QueueVertexJobs();
  seeder.QueuePixelJobs();
  AppendFixedSeeds(seeder);
  SeedClassPipelines(state, seeder.V(F2, 1), MakeLayout(F2));
}

}  // namespace gpu
