/*
 * Checks how SeedGameShaders turns the programs and pixel shader definitions registered in an
 * AotScanState into compile jobs and per-class variant lists. Each case builds a fresh state,
 * registers inputs with AddVertexProgram or AddPixelShaderDef, and calls SeedGameShaders. It then
 * checks the number of jobs, which list fields such as mesh_vs or layer_ps were filled, and that
 * list entries carry the compile keys of the jobs made for them. Vertex programs are tiny
 * two-instruction programs; pixel definitions are zeroed blocks with a texture-mode word at byte
 * 216.
 */
#include "gpu/cache/aot_scan.h"
#include "tests/support/xbox_archive.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gpu {
namespace {

using test_support::TwoInstructionProgram;

// Builds a zeroed definition of kPixelShaderDefSize bytes. Byte 0 holds the salt so otherwise
// identical definitions stay distinct. The 32-bit texture_modes word is copied to offset 216 in
// host byte order. The tests put stage 0's mode in the low bits and stage 1's mode from bit 5, so
// 1 | 1 << 5 means two stages, each in mode 1.
std::vector<uint8_t> Definition(uint32_t texture_modes, uint8_t salt = 0) {
  std::vector<uint8_t> def(kPixelShaderDefSize, 0);
  def[0] = salt;
  std::memcpy(&def[216], &texture_modes, 4);
  return def;
}

// Sums the pixel field over all jobs, which counts pixel jobs when the field is 0 or 1. Comparing
// it with jobs.size() shows every job made from a pixel definition is a pixel job.
size_t CountPixelJobs(const AotScanState& state) {
  size_t n = 0;
  for (const ShaderJob& job : state.jobs) n += job.pixel;
  return n;
}

TEST(GameSeedsTest, VertexProgramsByName) {
  struct Case {
    const char* name;
    size_t jobs;
    // Pointer to the AotScanState member this case expects to be filled; it is read back at the
    // check below with state.*c.list.
    std::vector<AotVertexVariant> AotScanState::*list;
    std::vector<std::pair<uint16_t, uint8_t>> pushed;  // layout mask, variant
  };
  const Case cases[] = {
      {"mesh.vsh", 3, &AotScanState::mesh_vs, {{0x27, 1}, {0x67, 2}, {0xE7, 3}}},
      {"meshunlit.vsh", 6, &AotScanState::mesh_vs, {{0x27, 1}, {0x67, 2}, {0xE7, 3}}},
      {"zonemesh.vsh", 4, &AotScanState::mesh_vs, {{0x27, 1}, {0x67, 2}, {0xE7, 3}, {0x1E7, 4}}},
      {"skinmesh.vsh", 4, &AotScanState::mesh_vs, {{0x3F, 1}, {0x7F, 2}}},
      {"shadow.vsh", 6, &AotScanState::shadow_vs, {{0x27, 1}, {0x67, 1}, {0xE7, 1}}},
      {"shadowskinned.vsh", 4, &AotScanState::shadow_vs, {{0x3F, 1}, {0x7F, 2}}},
      {"genericmesh.vsh", 2, &AotScanState::genericmesh_vs, {{0x25, 1}}},
      {"genericmesh2d.vsh", 2, &AotScanState::genericmesh2d_vs, {{0x25, 1}, {0x25, 1}}},
      {"motionblurmesh.vsh", 2, &AotScanState::motionblur_vs, {{0x25, 1}, {0x25, 1}}},
      {"perpixelfog.vsh", 2, &AotScanState::perpixelfog_vs, {{0x25, 1}, {0x25, 1}}},
      {"particlesimple.vsh", 2, &AotScanState::particlesimple_vs, {{0x25, 1}}},
      {"particledistortion.vsh", 2, &AotScanState::particledistortion_vs, {{0x65, 1}}},
  };
  // Holds the vs_key values from the first three-entry mesh_vs case, so every later three-entry
  // mesh case must produce the same keys.
  std::vector<uint64_t> mesh_keys;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AotScanState state;
    // Every case uses the same program body, so only the file name decides which lists and jobs
    // appear; the second argument 0 makes the program read input register 0.
    AddVertexProgram(state, c.name, TwoInstructionProgram(0, 0));
    SeedGameShaders(state);
    // The job count can exceed the number of list entries: meshunlit.vsh gives 6 jobs for 3
    // entries.
    EXPECT_EQ(state.jobs.size(), c.jobs);
    const std::vector<AotVertexVariant>& list = state.*c.list;
    ASSERT_EQ(list.size(), c.pushed.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].layout.input_mask, c.pushed[i].first);
      EXPECT_EQ(list[i].variant, c.pushed[i].second);
      EXPECT_EQ(list[i].layout.stream_count, 1u);
      EXPECT_EQ(list[i].layout.vertex_format, 1u);
      EXPECT_NE(list[i].vs_key, 0u);
    }
    // Only mesh.vsh and meshunlit.vsh reach this check: zonemesh.vsh pushes 4 entries and
    // skinmesh.vsh pushes 2.
    if (c.list == &AotScanState::mesh_vs && c.pushed.size() == 3) {
      // meshunlit's extra unstretched jobs do not change the entries.
      std::vector<uint64_t> keys;
      for (const AotVertexVariant& v : list) keys.push_back(v.vs_key);
      if (mesh_keys.empty()) mesh_keys = keys;
      EXPECT_EQ(keys, mesh_keys);
    }
  }
  // The entries that take the unstretched compile are the second job's key.
  AotScanState state;
  // genericmesh2d.vsh pushes two entries with the same layout and variant; only the compile key
  // tells them apart.
  AddVertexProgram(state, "genericmesh2d.vsh", TwoInstructionProgram(0, 0));
  SeedGameShaders(state);
  ASSERT_EQ(state.genericmesh2d_vs.size(), 2u);
  EXPECT_EQ(state.genericmesh2d_vs[0].vs_key, state.jobs[0].compile_key);
  EXPECT_EQ(state.genericmesh2d_vs[1].vs_key, state.jobs[1].compile_key);
  // The second job's source key is the first job's source key XORed with 0xC3C30000, so the two
  // compiles never share a source key.
  EXPECT_EQ(state.jobs[1].source_key, state.jobs[0].source_key ^ 0xC3C30000u);
}

// skinmesh.vsh yields two layouts. Each attribute word packs one value in its low 16 bits and
// another in its high 16 bits. The second layout adds attribute 6 with a high half of 60, equal to
// the first layout's stride, and its own stride grows by 8 to 68.
TEST(GameSeedsTest, SkinnedLayoutsCarryIntegerIndices) {
  AotScanState state;
  AddVertexProgram(state, "skinmesh.vsh", TwoInstructionProgram(0, 0));
  SeedGameShaders(state);
  ASSERT_EQ(state.mesh_vs.size(), 2u);
  const AotVertexLayout& g = state.mesh_vs[0].layout;
  EXPECT_EQ(g.attribute_classes, 0x2000u);
  EXPECT_EQ(g.attributes[3], 14u | 28u << 16);
  EXPECT_EQ(g.attributes[5], 16u | 52u << 16);
  EXPECT_EQ(g.strides[0], 60u);
  const AotVertexLayout& i = state.mesh_vs[1].layout;
  EXPECT_EQ(i.attributes[6], 16u | 60u << 16);
  EXPECT_EQ(i.strides[0], 68u);
}

// A name with no class of its own gets one job per seeded layout whose attributes feed the
// registers the program reads. Such a program never adds mesh_vs entries.
TEST(GameSeedsTest, OtherProgramsTakeEveryLayoutThatFeedsThem) {
  struct Case {
    int input;
    size_t jobs;
  };
  // Register 0: A to E; 8: none of them; 3: the two skinned layouts;
  // 1: C, D, E; 6: B, D, E.
  const Case cases[] = {{0, 5}, {8, 0}, {3, 2}, {1, 3}, {6, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::vector<uint32_t> program = TwoInstructionProgram(0, c.input);
    // The mask has one bit per input register read; for example, TwoInstructionProgram(0, 3) must
    // give 0x8.
    EXPECT_EQ(InputRegisterMask(program), 1u << c.input);
    AotScanState state;
    AddVertexProgram(state, "terrain.vsh", program);
    SeedGameShaders(state);
    EXPECT_EQ(state.jobs.size(), c.jobs);
    EXPECT_TRUE(state.mesh_vs.empty());
  }
  // The one-argument form gives a mask of 0, since it reads no input register.
  EXPECT_EQ(InputRegisterMask(TwoInstructionProgram(5)), 0u);
}

// The job count depends on the definition's name class and on how many stages its mode word uses,
// as the table's notes show. Every job made here must be a pixel job.
TEST(GameSeedsTest, PixelDefinitionVariants) {
  struct Case {
    const char* name;
    uint32_t modes;
    size_t jobs;
  };
  const Case cases[] = {
      {"plain.psh", 0, 2},           // phase 1 only
      {"plain.psh", 1, 4},           // one 2D stage: phase 2 adds the untextured pair
      {"plain.psh", 1 | 1 << 5, 2},  // two stages: no phase 2
      {"genericmesh.psh", 0, 4},     // a class: unstretched variants too
      {"genericmesh.psh", 1, 8},
      {"shadow.psh", 0, 24},  // and the render-target variations of stage 0
      {"particledistortion.psh", 0, 24},
      {"perpixelfog.psh", 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " modes " + std::to_string(c.modes));
    AotScanState state;
    AddPixelShaderDef(state, c.name, Definition(c.modes).data());
    SeedGameShaders(state);
    EXPECT_EQ(state.jobs.size(), c.jobs);
    EXPECT_EQ(CountPixelJobs(state), c.jobs);
  }
}

// Checks which list in the state each pixel definition feeds, and the stage count and blend flags
// taken from the name and the mode word.
TEST(GameSeedsTest, PixelRouting) {
  {
    SCOPED_TRACE("layer with two stages, additive");
    AotScanState state;
    AddPixelShaderDef(state, "layer_additive.psh", Definition(1 | 1 << 5).data());
    SeedGameShaders(state);
    // One definition gives two layer entries, and both carry the same stage count and flags.
    ASSERT_EQ(state.layer_ps.size(), 2u);
    for (const AotLayerShader& s : state.layer_ps) {
      EXPECT_EQ(s.stage_count, 2);
      EXPECT_EQ(s.additive, 1);
      EXPECT_EQ(s.subtractive, 0);
    }
    // The first layer entry points at the first job's compile key.
    EXPECT_EQ(state.layer_ps[0].ps_key, state.jobs[0].compile_key);
  }
  {
    SCOPED_TRACE("untextured layer, subtractive name");
    AotScanState state;
    // Mode 0 means no textured stage, yet the entry still reports one stage.
    AddPixelShaderDef(state, "layer_subtractive.psh", Definition(0).data());
    SeedGameShaders(state);
    ASSERT_EQ(state.layer_ps.size(), 2u);
    EXPECT_EQ(state.layer_ps[0].stage_count, 1);
    EXPECT_EQ(state.layer_ps[0].subtractive, 1);
  }
  {
    SCOPED_TRACE("shadow and per-pixel fog");
    AotScanState state;
    AddPixelShaderDef(state, "shadow_perpixelfog.psh", Definition(0).data());
    SeedGameShaders(state);
    EXPECT_EQ(state.shadow_ps.size(), 2u + 5u);     // phase 1 u=0, phase 3 u=0 a=0
    EXPECT_EQ(state.perpixelfog_ps.size(), 2u);     // phase 1 a=0 only
  }
  {
    SCOPED_TRACE("one-stage class definitions");
    AotScanState state;
    // Distinct salts keep the five definitions distinct while their mode words repeat.
    AddPixelShaderDef(state, "genericmesh2d.psh", Definition(1, 1).data());
    AddPixelShaderDef(state, "fullscreeneffect.psh", Definition(1, 2).data());
    AddPixelShaderDef(state, "saturationadjust.psh", Definition(1, 3).data());
    AddPixelShaderDef(state, "particlesimple.psh", Definition(1, 4).data());
    AddPixelShaderDef(state, "particledistortion.psh", Definition(1 | 1 << 5, 5).data());
    SeedGameShaders(state);
    EXPECT_EQ(state.genericmesh2d_ps.size(), 2u + 2u + 10u);  // a = 0 in all three phases
    EXPECT_EQ(state.motionblur_ps.size(), 2u + 10u);
    EXPECT_EQ(state.saturation_ps.size(), 2u + 10u);
    EXPECT_EQ(state.particlesimple_ps.size(), 2u);
    EXPECT_EQ(state.particledistortion_ps.size(), 2u + 5u);
  }
}

// Compares the source keys of the jobs, so equal vectors mean the generated shaders would be
// identical.
TEST(GameSeedsTest, CubeStagesKeepTheirKindAndVolumeStagesSampleAsFlat) {
  const auto source_keys = [](uint32_t modes) {
    AotScanState state;
    AddPixelShaderDef(state, "plain.psh", Definition(modes).data());
    SeedGameShaders(state);
    std::vector<uint64_t> keys;
    for (const ShaderJob& job : state.jobs) keys.push_back(job.source_key);
    return keys;
  };
  // Stage 1 in mode 2 (3D) keys as mode 1; stage 0 in mode 3 stays a cube.
  EXPECT_EQ(source_keys(3 | 2 << 5), source_keys(3 | 1 << 5));
  // Stage 0 in mode 3 keys differently from stage 0 in mode 1, so the cube kind is kept.
  EXPECT_NE(source_keys(3 | 1 << 5), source_keys(1 | 1 << 5));
  // Stage 0 in mode 14 with a 3D stage 1 still yields exactly two jobs.
  EXPECT_EQ(source_keys(14 | 2 << 5).size(), 2u);
}

}  // namespace
}  // namespace gpu
