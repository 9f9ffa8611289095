/*
 * Exercises TranslateVertexProgram and its helpers on instruction words built with the encoding
 * helpers. Body strips the fixed preamble and epilogue so that each test compares only the
 * per-instruction blocks. Each block computes the MAC result mr and the ILU result ir as precise
 * float4 values, then copies chosen components into temps, a0 or outputs. Other tests cover single
 * operand texts, program end and stray words, dropped outputs and writes, and the two program
 * scans TracksClipDepth and ReadsViewportOffsetConstant.
 */
#include "gpu/shadergen/vertex_program.h"

#include <gtest/gtest.h>

#include "gpu/shadergen/hlsl_frame.h"
#include "gpu/shadergen/hlsl_texts.h"
#include "gpu/shadergen/vertex_wrap.h"
#include "tests/gpu/shadergen/vertex_program_encoding.h"

namespace gpu {
namespace {

using test::Const;
using test::Encode;
using test::Input;
using test::Program;
using test::Temp;
using test::VpInstruction;

// The text between the preamble and the epilogue.
std::string Body(const std::vector<uint32_t>& program, uint16_t mask = 0xFFFF) {
  // The default mask 0xFFFF marks every input register as fed (bit n for vn), so no substitutions
  // for missing inputs appear. The third argument is 0 throughout.
  const std::string text = TranslateVertexProgram(program, mask, 0);
  size_t begin = text.find(hlsl::kVertexPreamble);
  size_t end = text.rfind(hlsl::kProgramEpilogue);
  EXPECT_NE(begin, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  begin += hlsl::kVertexPreamble.size();
  // This requires the epilogue to be the very end of the text, not just present somewhere.
  EXPECT_EQ(end + hlsl::kProgramEpilogue.size(), text.size());
  return text.substr(begin, end - begin);
}

// Pairs a MAD with a reciprocal in one instruction: A is R1, B is c[5] and C is v2. The MAC writes
// xyz of R3 while the ILU writes x.
VpInstruction MadWithReciprocal() {
  VpInstruction i;
  i.mac = 4;
  i.ilu = 2;
  i.a = Temp(1);
  i.b = Const();
  i.constant = 5;
  i.c = Input();
  i.input = 2;
  i.temp = 3;
  i.mac_mask = 0xE;
  i.ilu_mask = 8;
  return i;
}

TEST(VertexProgramTest, MacAndIluBlock) {
  // Only v2 is fed (mask 0x0004). The scalar ILU makes C replicate x, and that replication reaches
  // the MAC's addend too. When both units run, the ILU result lands in R1 rather than the
  // instruction's R3.
  EXPECT_EQ(Body(Program({MadWithReciprocal()}), 0x0004),
            "    {\n"
            "        precise float4 mr = (mac_mul(((R1).xyzw), ((c[5]).xyzw)) + ((i.v2).xxxx));\n"
            "        precise float4 ir = ilu_rcp(((i.v2).xxxx).x);\n"
            "        R3.xyz = mr.xyz;\n"
            "        R1.x = ir.x;\n"
            "    }\n");
}

TEST(VertexProgramTest, OperandTexts) {
  VpInstruction i;
  i.a = Temp(1);
  i.b = Const();
  i.b.negate = 1;
  i.b.swizzle[0] = 3, i.b.swizzle[1] = 2, i.b.swizzle[2] = 1, i.b.swizzle[3] = 0;
  i.constant = 96;
  i.c = Input();
  i.c.swizzle[1] = i.c.swizzle[2] = i.c.swizzle[3] = 0;
  i.input = 2;
  // Encode produces the words FormatSourceOperand reads; its third argument is the fed-input mask.
  auto w = Encode(i);
  EXPECT_EQ(FormatSourceOperand(w.data(), VertexOperand::kA, 0x4), "((R1).xyzw)");
  // Negation goes inside the outer parentheses, and swizzle {3,2,1,0} prints as wzyx.
  EXPECT_EQ(FormatSourceOperand(w.data(), VertexOperand::kB, 0x4), "(-(c[96]).wzyx)");
  EXPECT_EQ(FormatSourceOperand(w.data(), VertexOperand::kC, 0x4), "((i.v2).xxxx)");

  struct Case {
    const char* name;
    test::VpOperand operand;
    unsigned input, constant, relative;
    uint16_t mask;
    const char* expected;
  };
  // Unfed inputs become constants: v3 reads as float4(1,1,1,1) and v5 as float4(0,0,0,1). Temp 12
  // prints as oPos, while a temp above it keeps its R name. Relative addressing clamps a0 plus the
  // offset into 0..191. Source 0 is formatted as a constant, with its index printed unclamped.
  const Case cases[] = {
      {"missing v3", Input(), 3, 0, 0, 0, "((float4(1,1,1,1)).xyzw)"},
      {"missing v5", Input(), 5, 0, 0, 0, "((float4(0,0,0,1)).xyzw)"},
      {"fed v15", Input(), 15, 0, 0, 0x8000, "((i.v15).xyzw)"},
      {"position temp", Temp(12), 0, 0, 0, 0, "((oPos).xyzw)"},
      {"undeclared temp", Temp(13), 0, 0, 0, 0, "((R13).xyzw)"},
      {"relative", Const(), 0, 5, 1, 0, "((c[clamp(a0 + 5, 0, 191)]).xyzw)"},
      {"select 0 is a constant", {0, 0, 0, {0, 1, 2, 3}}, 0, 200, 0, 0, "((c[200]).xyzw)"},
  };
  for (const Case& c : cases) {
    VpInstruction in;
    in.a = c.operand;
    in.input = c.input;
    in.constant = c.constant;
    in.relative = c.relative;
    auto words = Encode(in);
    EXPECT_EQ(FormatSourceOperand(words.data(), VertexOperand::kA, c.mask), c.expected) << c.name;
  }
}

TEST(VertexProgramTest, MacAndIluExpressions) {
  struct Case {
    unsigned mac, ilu;
    const char* expected;
  };
  // A = R1, B = R2, C = R3 (scalar ILU operations replicate C's x).
  const Case cases[] = {
      {1, 0, "mr = ((R1).xyzw);"},
      {2, 0, "mr = mac_mul(((R1).xyzw), ((R2).xyzw));"},
      {3, 0, "mr = (((R1).xyzw) + ((R3).xyzw));"},
      {4, 0, "mr = (mac_mul(((R1).xyzw), ((R2).xyzw)) + ((R3).xyzw));"},
      {5, 0, "mr = dot(((R1).xyzw).xyz, ((R2).xyzw).xyz).xxxx;"},
      {6, 0, "mr = dot(float4(((R1).xyzw).xyz, 1), ((R2).xyzw)).xxxx;"},
      {7, 0, "mr = dot(((R1).xyzw), ((R2).xyzw)).xxxx;"},
      {8, 0, "mr = float4(1, ((R1).xyzw).y * ((R2).xyzw).y, ((R1).xyzw).z, ((R2).xyzw).w);"},
      {9, 0, "mr = min(((R1).xyzw), ((R2).xyzw));"},
      {10, 0, "mr = max(((R1).xyzw), ((R2).xyzw));"},
      {11, 0, "mr = (float4)(((R1).xyzw) < ((R2).xyzw));"},
      {12, 0, "mr = (float4)(((R1).xyzw) >= ((R2).xyzw));"},
      {14, 0, "mr = (float4)0;"},
      {15, 0, "mr = (float4)0;"},
      {0, 1, "ir = ((R3).xyzw);"},
      {0, 2, "ir = ilu_rcp(((R3).xxxx).x);"},
      {0, 3, "ir = ilu_rcc(((R3).xxxx).x);"},
      {0, 4, "ir = ilu_rsq(((R3).xxxx).x);"},
      {0, 5, "ir = ilu_exp(((R3).xxxx).x);"},
      {0, 6, "ir = ilu_log(((R3).xxxx).x);"},
      {0, 7, "ir = ilu_lit(((R3).xyzw));"},
      // The scalar ILU's replication reaches the MAC's C too.
      {3, 2, "mr = (((R1).xyzw) + ((R3).xxxx));"},
  };
  // MAC codes 1 to 12 give a move, mac_mul, add, multiply-add, three dot forms (xyz,
  // float4(A.xyz,1), full), the component mix float4(1, A.y*B.y, A.z, B.w), min, max and two
  // comparisons. Codes 14 and 15 give zero, and 13 is covered by the address-load test. ILU codes
  // 2 to 6 read C.x, while 1 and 7 use the full vector.
  for (const Case& c : cases) {
    VpInstruction i;
    i.mac = c.mac;
    i.ilu = c.ilu;
    i.a = Temp(1);
    i.b = Temp(2);
    i.c = Temp(3);
    // Only the expression line is checked, with its eight-space indent and newline, since every
    // write mask is zero here.
    const std::string body = Body(Program({i}));
    EXPECT_NE(body.find(std::string("        precise float4 ") + c.expected + "\n"), std::string::npos)
        << "mac " << c.mac << " ilu " << c.ilu << "\n" << body;
  }
}

TEST(VertexProgramTest, EmptyProgramIsFrameOnly) {
  // An empty word list yields only the fixed frame, in this order: header, helper library, input
  // declarations for mask 0, preamble and epilogue.
  const std::string text = TranslateVertexProgram({}, 0, 0);
  EXPECT_EQ(text, EmitShaderHeader() + std::string(hlsl::kVertexHelperLibrary) + EmitVertexInputs(0, 0) +
                      std::string(hlsl::kVertexPreamble) + std::string(hlsl::kProgramEpilogue));
}

TEST(VertexProgramTest, ProgramEndAndTrailingWords) {
  VpInstruction nop_end;
  nop_end.end = 1;
  VpInstruction move;
  move.mac = 1;
  move.a = Temp(2);
  move.temp = 4;
  move.mac_mask = 0xF;
  const std::string one_block = "    {\n        precise float4 mr = ((R2).xyzw);\n        R4.xyzw = mr.xyzw;\n    }\n";

  // The end bit on the first instruction stops translation after it. That instruction has neither
  // unit selected and emits no block, so the following move never appears.
  EXPECT_EQ(Body(Program({nop_end, move})), "");
  std::vector<uint32_t> words = Program({move, move});
  EXPECT_EQ(Body(words), one_block + one_block);
  words.push_back(0x12345678);  // an incomplete fourth instruction word is ignored
  words.push_back(0x12345678);
  words.push_back(0x12345678);
  // The output matches the two-move program exactly, so translation reads whole four-word groups
  // only.
  EXPECT_EQ(Body(words), one_block + one_block);
}

TEST(VertexProgramTest, AddressLoadWritesOnlyA0) {
  VpInstruction arl;
  arl.mac = 13;
  arl.a = Temp(2);
  arl.temp = 4;
  arl.mac_mask = 0xF;
  arl.out_select = 1;
  arl.out_address = 3;
  arl.out_mask = 0xF;
  // Code 13 turns the MAC result into an a0 load from mr.x; both the temp mask 0xF and the output
  // mask 0xF are ignored.
  EXPECT_EQ(Body(Program({arl})),
            "    {\n        precise float4 mr = ((R2).xyzw);\n        a0 = mac_arl(mr.x);\n    }\n");
}

TEST(VertexProgramTest, OutputAddressesUseLowFourBits) {
  struct Case {
    unsigned address;
    const char* expected;
  };
  // Only the low four bits of the address count: 16 acts like 0 (oPos), 19 like 3 (oD0) and 255
  // like 15. Addresses 1, 13 and 15 have no output, so their block has no write line.
  const Case cases[] = {{16, "        oPos.xy = mr.xy;\n"}, {19, "        oD0.xy = mr.xy;\n"}, {255, nullptr},
                        {5, "        oFog.xy = mr.xy;\n"},  {6, "        oPts.xy = mr.xy;\n"},
                        {12, "        oT3.xy = mr.xy;\n"},  {1, nullptr}, {13, nullptr}};
  for (const Case& c : cases) {
    VpInstruction i;
    i.mac = 1;
    i.a = Temp(2);
    i.out_select = 1;
    i.out_address = c.address;
    // Mask 0xC selects xy.
    i.out_mask = 0xC;
    const std::string body = Body(Program({i}));
    if (c.expected) {
      EXPECT_NE(body.find(c.expected), std::string::npos) << c.address << "\n" << body;
    } else {
      EXPECT_EQ(body, "    {\n        precise float4 mr = ((R2).xyzw);\n    }\n") << c.address;
    }
  }
}

TEST(VertexProgramTest, DroppedWrites) {
  VpInstruction i;
  i.mac = 1;
  i.a = Temp(2);
  i.temp = 13;
  i.mac_mask = 0xF;
  i.out_select = 0;  // writes a constant: not supported
  i.out_mask = 0xF;
  // Neither the R13 write nor the output write is emitted, though both masks are full.
  EXPECT_EQ(Body(Program({i})), "    {\n        precise float4 mr = ((R2).xyzw);\n    }\n");

  VpInstruction ilu_only;
  ilu_only.ilu = 1;
  ilu_only.c = Temp(2);
  ilu_only.temp = 7;
  ilu_only.ilu_mask = 1;
  ilu_only.out_select = 1;
  ilu_only.out_address = 3;
  ilu_only.out_source = 1;
  ilu_only.out_mask = 0xF;
  // With only the ILU running, its result goes to the instruction's own temp, R7.w for ilu_mask 1.
  // out_source 1 sends ir rather than mr to output 3, oD0.
  EXPECT_EQ(Body(Program({ilu_only})),
            "    {\n        precise float4 ir = ((R2).xyzw);\n        R7.w = ir.w;\n"
            "        oD0.xyzw = ir.xyzw;\n    }\n");
}

TEST(VertexProgramTest, ClipTrackingOfTheUsualTransform) {
  const std::vector<uint32_t> program = test::UsualTransform();
  ASSERT_TRUE(TracksClipDepth(program));
  // Mask 0x1 feeds v0, so the transform's input reads as i.v0.
  const std::string body = Body(program, 0x1);
  // The z row (c[98]) and the w row (c[99]) of the transform are recorded as vector-and-row pairs.
  // The x row, c[96], must not be taken as z.
  EXPECT_NE(body.find("        clip_zv = ((i.v0).xyzw);\n        clip_zr = ((c[98]).xyzw);\n"), std::string::npos);
  EXPECT_NE(body.find("        clip_wv = ((i.v0).xyzw);\n        clip_wr = ((c[99]).xyzw);\n"), std::string::npos);
  EXPECT_EQ(body.find("clip_zv = ((i.v0).xyzw);\n        clip_zr = ((c[96])"), std::string::npos);
}

TEST(VertexProgramTest, ClipTrackingTurnsOff) {
  VpInstruction extra_dot = test::PositionDot(100, 2);
  VpInstruction move_w;
  move_w.mac = 1;
  move_w.a = Temp(2);
  move_w.temp = 12;
  move_w.mac_mask = 1;
  VpInstruction mad_z;
  mad_z.mac = 4;
  mad_z.a = Temp(12);
  mad_z.b = Temp(1);
  mad_z.c = Const();
  mad_z.constant = 60;
  mad_z.temp = 12;
  mad_z.mac_mask = 2;
  VpInstruction dot_zw = test::PositionDot(98, 3);
  VpInstruction ilu_w;
  ilu_w.ilu = 2;
  ilu_w.c = Temp(2);
  ilu_w.temp = 12;
  ilu_w.ilu_mask = 1;

  // Each extra instruction writes R12's z or w after the transform: another dp4 to z, a move to w,
  // a mad to z, or an ILU reciprocal to w. Any one of them switches tracking off and removes the
  // clip_ lines.
  const VpInstruction added[] = {extra_dot, move_w, mad_z, ilu_w};
  for (const VpInstruction& extra : added) {
    std::vector<uint32_t> program = test::UsualTransform();
    // The end bit is bit 0 of the last word, so clearing it lets the appended instruction count.
    program[program.size() - 1] &= ~1u;  // drop the end bit
    auto w = Encode(extra);
    program.insert(program.end(), w.begin(), w.end());
    EXPECT_FALSE(TracksClipDepth(program)) << "mac " << extra.mac << " ilu " << extra.ilu;
    EXPECT_EQ(Body(program).find("clip_zv"), std::string::npos);
  }
  // A single dp4 writing z and w together (mask 3) is not tracked either.
  EXPECT_FALSE(TracksClipDepth(Program({dot_zw})));
  // After the end bit nothing counts.
  std::vector<uint32_t> ended = test::UsualTransform();
  auto w = Encode(extra_dot);
  ended.insert(ended.end(), w.begin(), w.end());
  EXPECT_TRUE(TracksClipDepth(ended));
  // The homogeneous dot records float4(A.xyz, 1).
  std::vector<uint32_t> dph = Program({test::PositionDot(98, 2), test::PositionDot(99, 1)});
  // Word 1 holds the first instruction's MAC code in bits 21 to 24; replacing it with 6 turns that
  // dp4 into the homogeneous form.
  dph[1] = (dph[1] & ~(0xFu << 21)) | (6u << 21);
  EXPECT_TRUE(TracksClipDepth(dph));
  EXPECT_NE(Body(dph).find("        clip_zv = float4(((i.v0).xyzw).xyz, 1);\n"), std::string::npos);
}

TEST(VertexProgramTest, ReadsViewportOffsetConstant) {
  VpInstruction reads;
  reads.mac = 1;
  reads.a = Const();
  reads.constant = 59;
  // A direct, non-relative read of c[59] through operand A counts.
  EXPECT_TRUE(ReadsViewportOffsetConstant(Program({reads})));

  VpInstruction relative = reads;
  relative.relative = 1;
  // A relative read with the same offset does not count.
  EXPECT_FALSE(ReadsViewportOffsetConstant(Program({relative})));

  VpInstruction other = reads;
  other.constant = 58;
  EXPECT_FALSE(ReadsViewportOffsetConstant(Program({other})));

  // Through B or C, and after the end bit too.
  VpInstruction ended;
  ended.end = 1;
  VpInstruction through_c;
  through_c.c = Const();
  through_c.constant = 59;
  // The scan continues past the end bit and looks at C as well as A.
  EXPECT_TRUE(ReadsViewportOffsetConstant(Program({ended, through_c})));

  VpInstruction select_zero;
  select_zero.constant = 59;
  // Constant index 59 alone is not enough: with all three operands at source 0, no read is
  // reported.
  EXPECT_FALSE(ReadsViewportOffsetConstant(Program({select_zero})));
}

}  // namespace
}  // namespace gpu
