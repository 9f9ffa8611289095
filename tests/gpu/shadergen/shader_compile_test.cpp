// Every kind of generated shader must compile to valid SPIR-V; programs the
// console would reject must fail. Runs the compiler only, no GPU.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gpu/shadergen/fixed_vertex.h"
#include "gpu/shadergen/hlsl_frame.h"
#include "gpu/shadergen/pixel_shader.h"
#include "gpu/shadergen/vertex_program.h"
#include "gpu/shadergen/vertex_wrap.h"
#include "tests/gpu/shadergen/hlsl_compile.h"
#include "tests/gpu/shadergen/vertex_program_encoding.h"

namespace gpu {
namespace {

using test::CompileHlsl;
using test::Const;
using test::Input;
using test::Program;
using test::Temp;
using test::VpInstruction;

// One shader text to compile, the name shown on failure and the target profile.
struct Variant {
  std::string name;
  std::string text;
  std::string profile;
};

// Each failure reports name, compiler log and full text, and does not stop the remaining variants.
void ExpectAllCompile(const std::vector<Variant>& variants) {
  for (const Variant& v : variants) {
    test::HlslCompileResult result = CompileHlsl(v.text, v.profile);
    EXPECT_TRUE(result.ok) << v.name << "\n" << result.log << "\n" << v.text;
  }
}

// What the draw and the ahead-of-time queue do with a vertex text.
std::string FinishVertex(const std::string& text, bool unstretched) {
  // Wrapping comes first, so the unstretch pass works on the wrapped text.
  std::string wrapped = WrapVertexMain(text);
  return unstretched ? ApplyUnstretch(wrapped) : wrapped;
}

// The renderer's point-sprite patch of a translated program.
std::string SpriteSizeInTc3(std::string text) {
  // Only the first match is replaced, and the indentation must match exactly or the expectation
  // fails.
  const std::string from = "    o.tc3 = oT3;";
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos);
  return text.replace(at, from.size(), "    o.tc3 = oPts;");
}

// Builds one instruction per MAC code 1-15 and per ILU code 1-7, then one using both units with
// the end bit, and concatenates their encoded words.
std::vector<uint32_t> EveryOperation() {
  std::vector<VpInstruction> instructions;
  for (unsigned mac = 1; mac <= 15; ++mac) {
    VpInstruction i;
    i.mac = mac;
    i.a = Input();
    i.input = 3;
    i.b = Const();
    // Constant index 10 + mac runs 11 to 25, and output address 9 + mac % 4 cycles through 9, 10,
    // 11 and 12.
    i.constant = 10 + mac;
    i.c = Temp(1);
    i.temp = 2;
    i.mac_mask = 0xF;
    i.out_select = 1;
    i.out_address = 9 + (mac % 4);
    i.out_mask = 0xF;
    instructions.push_back(i);
  }
  for (unsigned ilu = 1; ilu <= 7; ++ilu) {
    VpInstruction i;
    i.ilu = ilu;
    i.c = Temp(2);
    // Odd ILU codes negate their Temp(2) input, so both signs are compiled.
    i.c.negate = ilu & 1;
    i.temp = 4 + ilu;
    i.ilu_mask = 0xF;
    i.out_select = 1;
    i.out_address = ilu < 4 ? 3 + ilu : 7;  // oD0, oD1, oFog, oB0
    i.out_source = 1;
    // Mask 0x9 writes two of the four components.
    i.out_mask = 0x9;
    instructions.push_back(i);
  }
  VpInstruction both;  // MAC and ILU in one instruction
  both.mac = 4;
  both.ilu = 6;
  both.a = Temp(5);
  both.b = Const();
  both.constant = 3;
  both.c = Input();
  both.input = 0;
  both.temp = 12;
  both.mac_mask = 0xF;
  both.ilu_mask = 0x8;
  // Only this last instruction sets end.
  both.end = 1;
  instructions.push_back(both);
  std::vector<uint32_t> words;
  for (const VpInstruction& i : instructions) {
    // Encoded words are appended in instruction order.
    auto w = test::Encode(i);
    words.insert(words.end(), w.begin(), w.end());
  }
  return words;
}

// The instruction named arl reads input 1 with MAC code 13; the next two set relative and read
// constants 96 and 7 that way.
std::vector<uint32_t> RelativeAddressing() {
  VpInstruction arl;
  arl.mac = 13;
  arl.a = Input();
  arl.input = 1;
  VpInstruction read;
  read.mac = 1;
  read.a = Const();
  read.constant = 96;
  read.relative = 1;
  read.temp = 12;
  read.mac_mask = 0xF;
  VpInstruction out;
  out.mac = 7;
  out.a = Const();
  out.b = Const();
  out.constant = 7;
  out.relative = 1;
  out.out_select = 1;
  out.out_address = 8;  // oB1
  out.out_mask = 0xF;
  out.end = 1;
  return Program({arl, read, out});
}

TEST(ShaderCompileTest, VertexPrograms) {
  // Four hand-encoded words; every case below is translated, then finished as a draw would finish
  // it.
  const std::vector<uint32_t> move = {0x00000000, 0x0020001B, 0x08000000, 0x0000F801};
  const std::vector<uint32_t> usual = test::UsualTransform();
  const std::vector<uint32_t> every = EveryOperation();
  const std::vector<uint32_t> relative = RelativeAddressing();
  // The clip-tracking case relies on usual being recognised, so the test stops here if it is not.
  ASSERT_TRUE(TracksClipDepth(usual));
  ExpectAllCompile({
      {"empty, no inputs", FinishVertex(TranslateVertexProgram({}, 0, 0), false), "vs_5_0"},
      {"move", FinishVertex(TranslateVertexProgram(move, 1, 0), false), "vs_5_0"},
      {"clip tracking", FinishVertex(TranslateVertexProgram(usual, 0x3, 0), false), "vs_5_0"},
      {"every operation", FinishVertex(TranslateVertexProgram(every, 0x000B, 0), false), "vs_5_0"},
      {"relative addressing", FinishVertex(TranslateVertexProgram(relative, 0x2, 0), false), "vs_5_0"},
      {"unstretched", FinishVertex(TranslateVertexProgram(usual, 0x1, 0), true), "vs_5_0"},
      {"every input class", FinishVertex(TranslateVertexProgram(every, 0x00FF, 0x76543210ull), false), "vs_5_0"},
      {"point sprites", SpriteSizeInTc3(FinishVertex(TranslateVertexProgram(every, 0x000B, 0), false)), "vs_5_0"},
  });
}

TEST(ShaderCompileTest, RejectedProgramsFail) {
  // Reads Temp(13); the failure log must name R13.
  VpInstruction undeclared;
  undeclared.mac = 1;
  undeclared.a = Temp(13);
  undeclared.temp = 12;
  undeclared.mac_mask = 0xF;
  undeclared.end = 1;
  // Reads constant 200; the failure log must mention 200.
  VpInstruction beyond;
  beyond.mac = 1;
  beyond.a = Const();
  beyond.constant = 200;
  beyond.temp = 12;
  beyond.mac_mask = 0xF;
  beyond.end = 1;
  struct Case {
    std::vector<uint32_t> program;
    const char* reason;
  };
  const Case cases[] = {{Program({undeclared}), "R13"}, {Program({beyond}), "200"}};
  for (const Case& c : cases) {
    test::HlslCompileResult result = CompileHlsl(FinishVertex(TranslateVertexProgram(c.program, 1, 0), false), "vs_5_0");
    EXPECT_FALSE(result.ok) << c.reason;
    // Requiring the reason in the log keeps a failure for another cause from passing.
    EXPECT_NE(result.log.find(c.reason), std::string::npos) << result.log;
  }
}

// Shared by three lit cases below.
FixedVertexKey EveryLight() {
  FixedVertexKey key;
  key.lighting = 0xF | 1u << 8 | 2u << 10 | 1u << 12 | 2u << 14;
  key.lights = 0xE4E4;  // every type, twice
  key.stages[0] = 0x3010;               // normal
  key.stages[1] = 0x2120 | 1u << 11;    // position, projected transform of one
  key.stages[2] = 0x3330;               // reflection, transform of three
  key.stages[3] = 0x1F01 | 0x40;        // set 1, one component, expanded mode, projected count 7
  return key;
}

TEST(ShaderCompileTest, FixedFunctionVertexShaders) {
  FixedVertexKey plain;
  // Every stage starts at 0x2000; the two copies change only stages 0-1 or the lighting word.
  for (uint32_t& s : plain.stages) s = 0x2000;
  FixedVertexKey transformed = plain;
  transformed.stages[0] = 0x2201;
  transformed.stages[1] = 0x4A02;
  FixedVertexKey unlit_normalised = plain;
  unlit_normalised.lighting = 1u << 3;
  ExpectAllCompile({
      {"unlit", FinishVertex(GenerateFixedVertexShader(0x0209, false, 0, plain), false), "vs_5_0"},
      {"no inputs", FinishVertex(GenerateFixedVertexShader(0, false, 0, plain), false), "vs_5_0"},
      {"lit, every light", FinishVertex(GenerateFixedVertexShader(0x1E3D, false, 0, EveryLight()), false), "vs_5_0"},
      {"lit, unfed colours", FinishVertex(GenerateFixedVertexShader(0x0005, false, 0, EveryLight()), false), "vs_5_0"},
      {"transforms", FinishVertex(GenerateFixedVertexShader(0x1E01, false, 0, transformed), false), "vs_5_0"},
      {"normalise only", FinishVertex(GenerateFixedVertexShader(0x0005, false, 0, unlit_normalised), false), "vs_5_0"},
      {"pretransformed", FinishVertex(GenerateFixedVertexShader(0x0E39, true, 0, EveryLight()), false), "vs_5_0"},
      {"unstretched", FinishVertex(GenerateFixedVertexShader(0x0209, false, 0, plain), true), "vs_5_0"},
      {"pretransformed unstretched", FinishVertex(GenerateFixedVertexShader(0x0209, true, 0, plain), true), "vs_5_0"},
      {"converted inputs", FinishVertex(GenerateFixedVertexShader(0x023D, false, 0x4501ull | 5ull << 36, EveryLight()), false),
       "vs_5_0"},
  });
}

// The point-sprite geometry shader takes no key and builds under gs_5_0.
TEST(ShaderCompileTest, PointGeometryShader) {
  ExpectAllCompile({{"points", GeneratePointSpriteShader(), "gs_5_0"}});
}

// GeneratePixelShader fills a caller-owned string; this returns it by value for the Variant lists.
std::string Pixel(const PixelKey& key) {
  std::string text;
  GeneratePixelShader(text, key);
  return text;
}

// Values that differ only in their first field, which the test names print as kind.
constexpr StageTextureInfo kNone{0, 0, 0, 0};
constexpr StageTextureInfo k2D{1, 0, 0, 0};
constexpr StageTextureInfo kVolume{2, 0, 0, 0};
constexpr StageTextureInfo kCube{3, 0, 0, 0};

TEST(ShaderCompileTest, FixedFunctionTextureStages) {
  std::vector<Variant> variants;
  // Each operation 2-26 goes into stage 0 over a 2D texture and stage 1 over a cube; stage 0's
  // last field is 5 for operation 9 and 1 otherwise.
  for (uint32_t op = 2; op <= 26; ++op) {
    PixelKey key{};
    key.stage_textures[0] = k2D;
    key.stages[0] = {op, 2, 0, 3, op, 0x22, 0x14, 5, op == 9 ? 5u : 1u};
    key.stages[1] = {op, 0x31, 5, 2, 1, 0, 0, 0, 1};
    key.stage_textures[1] = kCube;
    variants.push_back({"operation " + std::to_string(op), Pixel(key), "ps_5_0"});
  }
  // The last three entries add nonzero later fields, covering the spread and render-target flags.
  const StageTextureInfo kinds[] = {kNone, k2D, kVolume, kCube, {1, 1, 0, kStageSpread | kStageRenderTarget},
                                    {1, 0, 1, 0}, {1, 0, 2, kStageRenderTarget}};
  for (const StageTextureInfo& info : kinds) {
    PixelKey key{};
    // All four stages share the info and stage word, so every stage is generated for each kind.
    for (int s = 0; s < 4; ++s) {
      key.stage_textures[s] = info;
      key.stages[s] = {4, 2, 1, 0, 4, 2, 1, 0, 1};
    }
    key.projective_mask = 0x5;
    key.alpha_kill_mask = 0x9;
    key.alpha_test = 1;
    key.two_sided_colour = 1;
    const std::string name = "kind " + std::to_string(info.kind) + " compare " + std::to_string(info.depth_compare) +
                             " flags " + std::to_string(info.flags);
    variants.push_back({name, Pixel(key), "ps_5_0"});
    // Each kind compiles twice, the second time with unstretch set.
    key.unstretch = 1;
    variants.push_back({name + " unstretched", Pixel(key), "ps_5_0"});
  }
  ExpectAllCompile(variants);
}

// Packs one 5-bit mode per stage at bit 5 * s, e.g. {1, 10, 9} gives 1 | 10 << 5 | 9 << 10 =
// 0x2541; textures fill stage_textures from 0.
PixelKey Programmable(std::initializer_list<uint32_t> modes, std::initializer_list<StageTextureInfo> textures) {
  PixelKey key{};
  key.programmable = 1;
  int s = 0;
  for (uint32_t m : modes) key.texture_modes |= m << (5 * s++);
  s = 0;
  for (const StageTextureInfo& t : textures) key.stage_textures[s++] = t;
  key.input_texture = 1u << 16 | 1u << 20;
  key.dot_mapping = 0x123;
  return key;
}

TEST(ShaderCompileTest, ProgrammableTextureModes) {
  struct Case {
    const char* name;
    PixelKey key;
  };
  std::vector<Case> cases = {
      {"projective 2D", Programmable({1, 1}, {k2D, {1, 1, 0, kStageRenderTarget | kStageSpread}})},
      {"volume", Programmable({2, 2}, {kVolume, kVolume})},
      {"shadow 24-bit and 16-bit", Programmable({2, 2}, {{1, 0, 1, 0}, {1, 0, 2, kStageRenderTarget}})},
      {"cube", Programmable({3}, {kCube})},
      {"pass-through and clip", Programmable({4, 5, 0, 8}, {kNone, kNone, kNone, k2D})},
      {"bump", Programmable({1, 6, 7}, {k2D, k2D, k2D})},
      {"bump luminance on render target", Programmable({1, 7}, {k2D, {1, 1, 0, kStageRenderTarget}})},
      {"dot 2D", Programmable({1, 10, 9}, {k2D, kNone, k2D})},
      {"dot 3D cube and reflection", Programmable({1, 10, 11, 12}, {k2D, kNone, kCube, kCube})},
      {"dot volume", Programmable({1, 10, 17, 13}, {k2D, kNone, kNone, kVolume})},
      {"dot cube", Programmable({1, 10, 10, 14}, {k2D, kNone, kNone, kCube})},
      {"dependent alpha-red and green-blue", Programmable({1, 15, 16}, {k2D, k2D, k2D})},
  };
  // Modes 18-31 fill the rest of the 5-bit field and must still compile.
  for (uint32_t m = 18; m <= 31; ++m) cases.push_back({"unused mode", Programmable({m}, {k2D})});
  std::vector<Variant> variants;
  for (Case& c : cases) {
    // Every case also gets all four alpha-kill bits and the same compare_mode.
    c.key.alpha_kill_mask = 0xF;
    c.key.compare_mode = 0x5A5A;
    variants.push_back({c.name, Pixel(c.key), "ps_5_0"});
  }
  ExpectAllCompile(variants);
}

// Operand A in the top byte, D in the low byte.
constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

TEST(ShaderCompileTest, RegisterCombiners) {
  std::vector<Variant> variants;
  // Each stage uses one input mapping everywhere and one output mapping.
  PixelKey key = Programmable({1, 1, 1, 1}, {k2D, k2D, k2D, k2D});
  // Eight stages, plus bits 12 and 16, which the combiner test shows switching to per-stage
  // constants.
  key.combiner_count = 8 | 1u << 12 | 1u << 16;
  for (uint8_t s = 0; s < 8; ++s) {
    // Mapping s sits in bits 5-7 of every operand byte, so stage s uses mapping s, 0 through 7.
    const uint8_t m = static_cast<uint8_t>(s << 5);
    // Register codes sit in the low four bits and 0x10 selects alpha, e.g. 0x14 is register 4 with
    // alpha; 1 + s % 2 alternates the two constant registers.
    key.rgb_inputs[s] = Word(m | 8, m | 0x14, m | (1 + s % 2), m | 12);
    key.alpha_inputs[s] = Word(m | 0x19, m | 4, m | 14, m | 0x1D);
    // AB goes to 12 or 13, CD to 4 or 5, the sum to 8-11, and output mapping s to bit 15, so all
    // eight output mappings compile.
    uint32_t out = (12u + s % 2) << 4 | (4u + s % 2) | (8u + s % 4) << 8 | uint32_t{s} << 15;
    if (s & 1) out |= 1u << 12 | 1u << 13;  // dot products
    if (s & 2) out |= 1u << 14;             // mux
    if (s & 4) out |= 1u << 18 | 1u << 19;  // blue to alpha
    key.rgb_outputs[s] = out;
    // Alpha outputs copy the rgb word without the dot-product bits.
    key.alpha_outputs[s] = out & ~(1u << 12 | 1u << 13);
  }
  variants.push_back({"eight stages, no final combiner", Pixel(key), "ps_5_0"});
  // The next variants set bit 8 of combiner_count and fill both final-stage words.
  key.combiner_count |= 1u << 8;
  key.final_inputs_abcd = Word(0x13, 0x0F, 0x0E, 0x2C);
  key.final_inputs_efg = Word(0x28, 0xC4, 0x1C, 0xE0);
  variants.push_back({"final combiner with every flag", Pixel(key), "ps_5_0"});
  // A last byte of 0 clears the flags set above, and alpha test, two-sided colour and unstretch
  // are layered on.
  key.final_inputs_efg = Word(0x05, 0x09, 0x1C, 0x00);
  key.alpha_test = 1;
  key.two_sided_colour = 1;
  key.unstretch = 1;
  variants.push_back({"final combiner, unstretched", Pixel(key), "ps_5_0"});
  ExpectAllCompile(variants);
}

TEST(ShaderCompileTest, ConstantBufferLayout) {
  PixelKey key{};
  key.stages[0] = {2, 2, 0, 0, 2, 2, 0, 0, 1};
  key.stage_textures[0] = k2D;
  // Reads of every member keep them all, whatever the compiler drops.
  std::string text = Pixel(key);
  const std::string reads =
      "outc += surf + fogp + fogcolor + misc + pc[17] + tfactor + texsize[3] + bumpmat[3] + bumplum[3] + wvp[3] + ext"
      " + spread[3] + wv[3] + wvn[3] + tm[3][3] + mat[4] + amb + lt[55] + rtshift_x + rtshift_y + zparams + jitter"
      " + c[191];\nreturn outc;";
  // 12 is the length of return outc;, and rfind targets the last one.
  text.replace(text.rfind("return outc;"), 12, reads);
  test::HlslCompileResult result = CompileHlsl(text, "ps_5_0");
  ASSERT_TRUE(result.ok) << result.log;
  struct Member {
    const char* name;
    int offset;
  };
  // Byte offsets in 16-byte rows: pc spans 64 to 352, 18 rows, so pc[17] is last; lt spans 1184 to
  // 2080, 56 rows. c reports 0.
  const Member members[] = {
      {"surf", 0},        {"fogp", 16},      {"fogcolor", 32},    {"misc", 48},     {"pc", 64},
      {"tfactor", 352},   {"texsize", 368},  {"bumpmat", 432},    {"bumplum", 496}, {"wvp", 560},
      {"ext", 624},       {"spread", 640},   {"wv", 704},         {"wvn", 768},     {"tm", 832},
      {"mat", 1088},      {"amb", 1168},     {"lt", 1184},        {"rtshift_x", 2080}, {"rtshift_y", 2096},
      {"zparams", 2112},  {"jitter", 2128},  {"c", 0},
  };
  for (const Member& m : members) {
    auto it = result.member_offsets.find(m.name);
    ASSERT_NE(it, result.member_offsets.end()) << m.name;
    EXPECT_EQ(it->second, m.offset) << m.name;
  }
}

// Hooks whose extra constants text is empty.
struct NoExtraConstants : ShaderHooks {
  std::string ExtraConstantsText() const override { return ""; }
};

TEST(ShaderCompileTest, EmptyExtraConstantsMoveSpread) {
  NoExtraConstants hooks;
  // Removed right after generation, before hooks leaves scope, so no later test sees a dangling
  // pointer.
  InstallShaderHooks(&hooks);
  PixelKey key{};
  std::string text = Pixel(key);
  InstallShaderHooks(nullptr);
  text.replace(text.rfind("return outc;"), 12, "outc += spread[0] + wvp[0];\nreturn outc;");
  test::HlslCompileResult result = CompileHlsl(text, "ps_5_0");
  ASSERT_TRUE(result.ok) << result.log;
  auto it = result.member_offsets.find("spread");
  ASSERT_NE(it, result.member_offsets.end());
  // Spread drops to 624, where ext sits in the default layout, 16 bytes before its usual 640.
  EXPECT_EQ(it->second, 624);
}

}  // namespace
}  // namespace gpu
