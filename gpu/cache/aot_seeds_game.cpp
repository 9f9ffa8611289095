// Jobs for the game's own shader files: the file name says which vertex
// layouts a program is drawn with and which pixel-key variants a
// definition is drawn with; the compile keys are sorted into class lists
// for the class pipelines.

#include "gpu/cache/aot_queue.h"
#include "gpu/cache/aot_scan.h"
#include "gpu/shadergen/pixel_shader.h"
#include "gpu/shadergen/shader_keys.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace gpu {

namespace {

// Same packing as the fixed seeds: format in the low bits, byte offset from bit 16.
constexpr uint32_t Attr(uint32_t format, uint32_t offset) { return format | offset << 16; }

// reg selects the attributes slot. Slots not listed stay 0.
struct AttributeRow {
  int reg;
  uint32_t format;
  uint32_t offset;
};

// The mask is given apart from the rows, and its bits match the listed registers. For layout A,
// 0x25 is bits 0, 2 and 5, the three rows it lists.
AotVertexLayout MakeLayout(uint16_t mask, std::initializer_list<AttributeRow> rows, uint16_t stride,
                           uint64_t classes = 0) {
  AotVertexLayout layout;
  layout.input_mask = mask;
  layout.attribute_classes = classes;
  for (const AttributeRow& row : rows) layout.attributes[row.reg] = Attr(row.format, row.offset);
  layout.stream_count = 1;
  layout.strides[0] = stride;
  layout.vertex_format = 1;  // a shader handle
  return layout;
}

// Indexes GameLayout's array, and kLayoutCount sizes it.
enum Layout { A, B, C, D, E, F, G, H, I, J, kLayoutCount };

// Position, normal, colour and texture coordinates in the game's vertex
// declarations; G and I carry skinning indices as 16-bit integers.
const AotVertexLayout& GameLayout(int which) {
  static const AotVertexLayout layouts[kLayoutCount] = {
      MakeLayout(0x25, {{0, 6, 0}, {2, 87, 12}, {5, 16, 16}}, 24),
      MakeLayout(0x65, {{0, 6, 0}, {2, 87, 12}, {5, 16, 16}, {6, 16, 24}}, 32),
      MakeLayout(0x27, {{0, 6, 0}, {1, 6, 12}, {2, 87, 24}, {5, 16, 28}}, 36),
      MakeLayout(0x67, {{0, 6, 0}, {1, 6, 12}, {2, 87, 24}, {5, 16, 28}, {6, 16, 36}}, 44),
      MakeLayout(0xE7, {{0, 6, 0}, {1, 6, 12}, {2, 87, 24}, {5, 16, 28}, {6, 16, 36}, {7, 16, 44}}, 52),
      MakeLayout(0x1E7, {{0, 6, 0}, {1, 6, 12}, {2, 87, 24}, {5, 16, 28}, {6, 16, 36}, {7, 16, 44}, {8, 16, 52}},
                 60),
      MakeLayout(0x3F, {{0, 6, 0}, {1, 6, 12}, {2, 87, 24}, {3, 14, 28}, {4, 2, 36}, {5, 16, 52}}, 60, 0x2000),
      MakeLayout(0x3F, {{0, 6, 0}, {1, 6, 12}, {2, 87, 24}, {3, 2, 28}, {4, 2, 44}, {5, 16, 60}}, 68),
      MakeLayout(0x7F, {{0, 6, 0}, {1, 6, 12}, {2, 87, 24}, {3, 14, 28}, {4, 2, 36}, {5, 16, 52}, {6, 16, 60}}, 68,
                 0x2000),
      MakeLayout(0x7F, {{0, 6, 0}, {1, 6, 12}, {2, 87, 24}, {3, 2, 28}, {4, 2, 44}, {5, 16, 60}, {6, 16, 68}}, 76),
  };
  // which must be below kLayoutCount, because there is no bounds check.
  return layouts[which];
}

using VertexList = std::vector<AotVertexVariant> AotScanState::*;

// One compile of the program for a layout and unstretch value.
struct Queued {
  Layout layout;
  uint8_t unstretch;
};

// A class-list entry, added through a member pointer into the state. Its (layout, unstretch) pair
// must appear in the same row's queued list, or keys.at throws std::out_of_range.
struct Pushed {
  VertexList list;
  Layout layout;
  uint8_t variant;
  uint8_t unstretch;  // which of the two compiles the entry takes
};

struct VertexRow {
  const char* name;
  std::vector<Queued> queued;
  std::vector<Pushed> pushed;
};

const std::vector<VertexRow>& VertexRows() {
  using S = AotScanState;
  // Rows can queue more than they push. For example, meshunlit pushes only its unstretch-0
  // compiles, and skinmesh compiles H and J but pushes only G and I. genericmesh2d pushes layout A
  // twice, once per unstretch value.
  static const std::vector<VertexRow> rows = {
      {"mesh.vsh", {{C, 0}, {D, 0}, {E, 0}}, {{&S::mesh_vs, C, 1, 0}, {&S::mesh_vs, D, 2, 0}, {&S::mesh_vs, E, 3, 0}}},
      {"meshunlit.vsh",
       {{C, 0}, {D, 0}, {E, 0}, {C, 1}, {D, 1}, {E, 1}},
       {{&S::mesh_vs, C, 1, 0}, {&S::mesh_vs, D, 2, 0}, {&S::mesh_vs, E, 3, 0}}},
      {"zonemesh.vsh",
       {{C, 0}, {D, 0}, {E, 0}, {F, 0}},
       {{&S::mesh_vs, C, 1, 0}, {&S::mesh_vs, D, 2, 0}, {&S::mesh_vs, E, 3, 0}, {&S::mesh_vs, F, 4, 0}}},
      {"skinmesh.vsh", {{G, 0}, {H, 0}, {I, 0}, {J, 0}}, {{&S::mesh_vs, G, 1, 0}, {&S::mesh_vs, I, 2, 0}}},
      {"shadow.vsh",
       {{C, 0}, {C, 1}, {D, 0}, {D, 1}, {E, 0}, {E, 1}},
       {{&S::shadow_vs, C, 1, 0}, {&S::shadow_vs, D, 1, 0}, {&S::shadow_vs, E, 1, 0}}},
      {"shadowskinned.vsh", {{G, 0}, {H, 0}, {I, 0}, {J, 0}}, {{&S::shadow_vs, G, 1, 0}, {&S::shadow_vs, I, 2, 0}}},
      {"genericmesh.vsh", {{A, 0}, {A, 1}}, {{&S::genericmesh_vs, A, 1, 0}}},
      {"genericmesh2d.vsh", {{A, 0}, {A, 1}}, {{&S::genericmesh2d_vs, A, 1, 0}, {&S::genericmesh2d_vs, A, 1, 1}}},
      {"motionblurmesh.vsh", {{A, 0}, {A, 1}}, {{&S::motionblur_vs, A, 1, 0}, {&S::motionblur_vs, A, 1, 1}}},
      {"perpixelfog.vsh", {{A, 0}, {A, 1}}, {{&S::perpixelfog_vs, A, 1, 0}, {&S::perpixelfog_vs, A, 1, 1}}},
      {"particlesimple.vsh", {{A, 0}, {A, 1}}, {{&S::particlesimple_vs, A, 1, 0}}},
      {"particledistortion.vsh", {{B, 0}, {B, 1}}, {{&S::particledistortion_vs, B, 1, 0}}},
  };
  return rows;
}

// Matches the first row whose name equals the program's exactly. The return after it keeps known
// programs out of the fallback below.
void SeedVertexProgram(AotScanState& state, const AotVertexProgram& program) {
  for (const VertexRow& row : VertexRows()) {
    if (program.name != row.name) continue;
    std::map<std::pair<int, int>, uint64_t> keys;
    for (const Queued& q : row.queued) {
      keys[{q.layout, q.unstretch}] = QueueVertexProgram(state, program.words, GameLayout(q.layout), q.unstretch);
    }
    // Each entry carries the compile key, a copy of the layout and the variant number. SeedLayers
    // compares the variant with a layer's stage count.
    for (const Pushed& p : row.pushed) {
      (state.*p.list).push_back({keys.at({p.layout, p.unstretch}), GameLayout(p.layout), p.variant});
    }
    return;
  }
  // Unknown programs: every layout that feeds all the registers they read.
  const uint32_t m = InputRegisterMask(program.words);
  if ((m & 0x18) != 0) {
    for (Layout l : {G, I}) QueueVertexProgram(state, program.words, GameLayout(l), 0);
    return;
  }
  // Otherwise each of A to E whose input mask covers every register read gets a compile. For
  // example, a program reading registers 0, 1 and 2 (m = 0x07) skips A and B.
  for (Layout l : {A, B, C, D, E}) {
    if ((m & ~uint32_t{GameLayout(l).input_mask} & 0xFFFF) == 0) {
      QueueVertexProgram(state, program.words, GameLayout(l), 0);
    }
  }
}

struct PixelFlags {
  bool layer = false;
  bool additive = false;
  bool subtractive = false;
  bool shadow = false;
  bool genericmesh = false;
  bool genericmesh2d = false;
  bool motionblur = false;
  bool saturation = false;
  bool perpixelfog = false;
  bool particlesimple = false;
  bool particledistortion = false;

  // layer, additive and subtractive are not classes here, so a layer-only definition gets just two
  // bound compiles.
  bool AnyClass() const {
    return shadow || genericmesh || genericmesh2d || motionblur || saturation || perpixelfog || particlesimple ||
           particledistortion;
  }
};

// Flags are ORed by substring over every name of the definition. "genericmesh2d.psh" sets
// genericmesh2d but not genericmesh, which needs the full "genericmesh.psh".
PixelFlags FlagsOf(const std::vector<std::string>& names) {
  PixelFlags f;
  for (const std::string& name : names) {
    const auto has = [&](const char* word) { return name.find(word) != std::string::npos; };
    f.layer |= has("layer");
    f.additive |= has("additive");
    f.subtractive |= has("subtractive");
    f.shadow |= has("shadow");
    f.genericmesh |= has("genericmesh.psh");
    f.genericmesh2d |= has("genericmesh2d");
    f.motionblur |= has("motionblur") || has("fullscreeneffect");
    f.saturation |= has("saturationadjust");
    f.perpixelfog |= has("perpixelfog");
    f.particlesimple |= has("particlesimple");
    f.particledistortion |= has("particledistortion");
  }
  return f;
}

// Says which set a compile belongs to. Route uses it to decide which class lists receive the
// compile.
enum class Phase { kBound, kUntextured, kRenderTargets, kDistortion, kFog };

class PixelSeeder {
 public:
  // The word at byte 216 holds four 5-bit stage modes. Mode 3 or 14 gives kind 3, another nonzero
  // mode gives 1, and zero gives 0. For example, modes = 0x43 gives stage 0 = 3 and stage 1 = 2,
  // so stages_ = 2.
  PixelSeeder(AotScanState& state, const AotPixelDefinition& def) : state_(state), def_(def), f_(FlagsOf(def.names)) {
    const uint32_t modes = DefWord(216);
    for (int s = 0; s < 4; ++s) {
      const uint32_t m = (modes >> (5 * s)) & 31;
      bound_[s].kind = m == 3 || m == 14 ? 3 : m != 0 ? 1 : 0;
      if (m != 0) ++stages_;
    }
  }

  // Compiles per definition are 2 or 4 bound, plus 2 or 4 untextured when exactly one stage is
  // set, plus 20 when a class varies a stage. A one-stage shadow definition makes 4 + 4 + 20 = 28.
  void Run() {
    const bool any = f_.AnyClass();
    Variant(Phase::kBound, bound_, 0, 0);
    Variant(Phase::kBound, bound_, 0, 1);
    if (any) {
      Variant(Phase::kBound, bound_, 1, 0);
      Variant(Phase::kBound, bound_, 1, 1);
    }
    if (stages_ == 1) {
      const StageTextureInfo none[4] = {};
      Variant(Phase::kUntextured, none, 0, 0);
      if (any) Variant(Phase::kUntextured, none, 1, 0);
      Variant(Phase::kUntextured, none, 0, 1);
      if (any) Variant(Phase::kUntextured, none, 1, 1);
    }
    // Render-target and linear textures on the stage the class samples them.
    if (f_.shadow || f_.genericmesh2d || f_.motionblur || f_.saturation) {
      // Only the first matching branch runs. A definition flagged both shadow and
      // particledistortion varies only stage 0, in the render-target phase.
      VaryStage(Phase::kRenderTargets, 0);
    } else if (f_.particledistortion) {
      VaryStage(Phase::kDistortion, 1);
    } else if (f_.perpixelfog) {
      VaryStage(Phase::kFog, 0);
    }
  }

 private:
  // memcpy reads an unaligned word in host byte order. def must hold at least offset + 4 bytes.
  uint32_t DefWord(size_t offset) const {
    uint32_t word;
    std::memcpy(&word, def_.def.data() + offset, 4);
    return word;
  }

  // Five (linear, flags) pairs × 2 unstretch × 2 alpha-test values make 20 compiles. Only the
  // chosen stage departs from bound_.
  void VaryStage(Phase phase, int stage) {
    constexpr std::pair<uint8_t, uint8_t> kVariations[] = {{0, 8}, {0, 12}, {1, 0}, {1, 8}, {1, 12}};
    for (const auto& [linear, flags] : kVariations) {
      StageTextureInfo textures[4];
      // Each variation starts again from bound_, so changes to one stage never carry into the next
      // variation.
      std::memcpy(textures, bound_, sizeof(textures));
      textures[stage].linear = linear;
      textures[stage].flags = flags;
      for (uint32_t u : {0u, 1u}) {
        for (uint32_t a : {0u, 1u}) Variant(phase, textures, u, a);
      }
    }
  }

  // One compile per key. Route then sorts its compile key into every class list whose rule accepts
  // this phase, u and a.
  void Variant(Phase phase, const StageTextureInfo (&textures)[4], uint32_t u, uint32_t a) {
    PixelKey key;
    BuildPixelKeyFromDef(key, def_.def.data(), textures, u, a);
    std::string text;
    GeneratePixelShader(text, key);
    const uint64_t ps = QueueCompile(state_, text, PixelSourceKey(key), "ps_5_0", 1);
    Route(phase, ps, u, a);
  }

  void Route(Phase phase, uint64_t ps, uint32_t u, uint32_t a) {
    const bool bound = phase == Phase::kBound;
    const bool untextured = phase == Phase::kUntextured;
    if (f_.layer && bound && u == 0) {
      // std::max records a definition with no active stage as one-stage. SeedLayers pairs such a
      // layer with every mesh variant and all nine layer presets.
      state_.layer_ps.push_back({ps, static_cast<uint8_t>(std::max(stages_, 1)), static_cast<uint8_t>(f_.additive),
                                 static_cast<uint8_t>(f_.subtractive)});
    }
    // Bound and untextured shadow compiles enter with either alpha test. Varied render-target ones
    // enter only with a == 0.
    if (f_.shadow && u == 0 && (bound || untextured || a == 0)) state_.shadow_ps.push_back(ps);
    if (f_.genericmesh && u == 0 && (bound || untextured)) state_.genericmesh_ps.push_back(ps);
    if (f_.genericmesh2d && a == 0) state_.genericmesh2d_ps.push_back(ps);
    if (f_.motionblur && a == 0 && !untextured) state_.motionblur_ps.push_back(ps);
    if (f_.saturation && a == 0 && !untextured) state_.saturation_ps.push_back(ps);
    // The fog list takes bound compiles and the kFog variations, both only with a == 0.
    if (f_.perpixelfog && a == 0 && (bound || phase == Phase::kFog)) state_.perpixelfog_ps.push_back(ps);
    if (f_.particlesimple && u == 0 && bound) state_.particlesimple_ps.push_back(ps);
    if (f_.particledistortion && u == 0 && (bound || (phase == Phase::kDistortion && a == 0))) {
      state_.particledistortion_ps.push_back(ps);
    }
  }

  AotScanState& state_;
  const AotPixelDefinition& def_;
  const PixelFlags f_;
  StageTextureInfo bound_[4] = {};
  int stages_ = 0;
};

}  // namespace

// Walks whole 4-word groups and ignores a trailing partial group. If any of three 2-bit selectors
// equals 2, it sets the bit for the register in bits 9 to 12 of w1. For example, w1 = 0x0A00 sets
// bit 5. An empty span gives 0, which every layout A to E covers.
uint32_t InputRegisterMask(std::span<const uint32_t> words) {
  uint32_t mask = 0;
  for (size_t i = 0; i + 4 <= words.size(); i += 4) {
    const uint32_t w1 = words[i + 1];
    const uint32_t w2 = words[i + 2];
    const uint32_t w3 = words[i + 3];
    // Selector value 2 reads a vertex input.
    if (((w2 >> 26) & 3) == 2 || ((w2 >> 11) & 3) == 2 || ((w3 >> 28) & 3) == 2) mask |= 1u << ((w1 >> 9) & 0xF);
  }
  return mask;
}

void SeedGameShaders(AotScanState& state) {
  // Vertex programs run before pixel definitions, each in its order list. map.at throws if an
  // order key is missing from its map.
  for (uint64_t key : state.vertex_program_order) SeedVertexProgram(state, state.vertex_program_map.at(key));
  // A fresh PixelSeeder per definition, so stage counts and bound textures never carry over
  // between definitions.
  for (uint64_t key : state.pixel_definition_order) PixelSeeder(state, state.pixel_definition_map.at(key)).Run();
}

}  // namespace gpu
