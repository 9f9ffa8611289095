/*
 * Translates a guest vertex program of four-word instructions into HLSL text. Decode and
 * DecodeOperand pull bit fields out of each instruction, and FormatSourceOperand renders its three
 * operands. EmitInstruction writes one block per instruction: it computes the MAC result mr and
 * the ILU result ir, then stores them to temporaries and output registers. TracksClipDepth scans
 * the whole program first, and its answer decides whether each block also records the dot-product
 * vector and row behind the position's z and w. Translation stops at the end bit or at the last
 * whole group of four words.
 */
#include "gpu/shadergen/vertex_program.h"

#include "gpu/shadergen/hlsl_frame.h"
#include "gpu/shadergen/hlsl_texts.h"
#include "gpu/shadergen/vertex_wrap.h"

namespace gpu {
namespace {

// These are source codes 1 to 3; FormatSourceOperand renders any code other than 1 and 2 as a
// constant.
constexpr unsigned kSourceTemp = 1;
constexpr unsigned kSourceInput = 2;
constexpr unsigned kSourceConstant = 3;
// Temporary 12 is emitted as oPos, and indices above it are never written.
constexpr unsigned kPositionTemp = 12;
constexpr unsigned kMacArl = 13;
// Write-mask bits follow MaskText: x is 8, y 4, z 2, w 1.
constexpr unsigned kMaskZ = 2;
constexpr unsigned kMaskW = 1;

// count is at most 8 in every call here; e.g. Bits(0xABCD, 4, 8) gives 0xBC.
unsigned Bits(uint32_t word, int low, int count) {
  return (word >> low) & ((1u << count) - 1);
}

// The fields of one instruction that the translation reads.
struct Instruction {
  unsigned ilu, mac, constant, input;
  unsigned mac_mask, temp, ilu_mask, out_mask, out_select, out_address, out_source;
  bool relative, end;
};

// Word 0 is never read. Opcodes and the constant and input indices come from word 1, and masks and
// destinations come from word 3.
Instruction Decode(const uint32_t* w) {
  Instruction in{};
  in.ilu = Bits(w[1], 25, 3);
  in.mac = Bits(w[1], 21, 4);
  in.constant = Bits(w[1], 13, 8);
  in.input = Bits(w[1], 9, 4);
  in.mac_mask = Bits(w[3], 24, 4);
  in.temp = Bits(w[3], 20, 4);
  in.ilu_mask = Bits(w[3], 16, 4);
  in.out_mask = Bits(w[3], 12, 4);
  in.out_select = Bits(w[3], 11, 1);
  in.out_address = Bits(w[3], 3, 8);
  in.out_source = Bits(w[3], 2, 1);
  in.relative = Bits(w[3], 1, 1);
  in.end = Bits(w[3], 0, 1);
  return in;
}

struct OperandFields {
  unsigned source, negate, temp;
  unsigned swizzle[4];
};

OperandFields DecodeOperand(const uint32_t* w, VertexOperand operand) {
  OperandFields f{};
  switch (operand) {
    case VertexOperand::kA:
      f.source = Bits(w[2], 26, 2);
      f.negate = Bits(w[1], 8, 1);
      f.temp = Bits(w[2], 28, 4);
      f.swizzle[0] = Bits(w[1], 6, 2);
      f.swizzle[1] = Bits(w[1], 4, 2);
      f.swizzle[2] = Bits(w[1], 2, 2);
      f.swizzle[3] = Bits(w[1], 0, 2);
      break;
    case VertexOperand::kB:
      f.source = Bits(w[2], 11, 2);
      f.negate = Bits(w[2], 25, 1);
      f.temp = Bits(w[2], 13, 4);
      f.swizzle[0] = Bits(w[2], 23, 2);
      f.swizzle[1] = Bits(w[2], 21, 2);
      f.swizzle[2] = Bits(w[2], 19, 2);
      f.swizzle[3] = Bits(w[2], 17, 2);
      break;
    case VertexOperand::kC:
      f.source = Bits(w[3], 28, 2);
      f.negate = Bits(w[2], 10, 1);
      // C's temporary index spans two words: bits 0-1 of word 2 are the high half and bits 30-31
      // of word 3 the low half, so values 2 and 1 give 9.
      f.temp = (Bits(w[2], 0, 2) << 2) | Bits(w[3], 30, 2);
      f.swizzle[0] = Bits(w[2], 8, 2);
      f.swizzle[1] = Bits(w[2], 6, 2);
      f.swizzle[2] = Bits(w[2], 4, 2);
      f.swizzle[3] = Bits(w[2], 2, 2);
      break;
  }
  return f;
}

// One constant index serves all three operands, so a match on the index plus any constant-sourced
// operand means c[index] is read; relative addressing never matches.
bool ReadsConstant(const uint32_t* w, unsigned index) {
  Instruction in = Decode(w);
  if (in.relative || in.constant != index) return false;
  for (VertexOperand op : {VertexOperand::kA, VertexOperand::kB, VertexOperand::kC}) {
    if (DecodeOperand(w, op).source == kSourceConstant) return true;
  }
  return false;
}

std::string MaskText(unsigned mask) {
  std::string text;
  if (mask & 8) text += 'x';
  if (mask & 4) text += 'y';
  if (mask & 2) text += 'z';
  if (mask & 1) text += 'w';
  return text;
}

std::string TempName(unsigned index) {
  return index == kPositionTemp ? std::string("oPos") : ShaderPrintf("R%u", index);
}

// Null entries mark addresses with no named output, and writes to them are dropped.
const char* OutputName(unsigned address) {
  static const char* const kNames[16] = {"oPos", nullptr, nullptr, "oD0", "oD1", "oFog", "oPts", "oB0",
                                         "oB1",  "oT0",   "oT1",   "oT2", "oT3", nullptr, nullptr, nullptr};
  return kNames[address & 15];
}

bool WritesPosition(const Instruction& in) {
  return in.out_select == 1 && (in.out_address & 15) == 0;
}

// Position components that the MAC and the ILU results reach.
unsigned MacPositionMask(const Instruction& in) {
  // The address-register load reaches neither a temporary nor an output here.
  if (in.mac == 0 || in.mac == kMacArl) return 0;
  unsigned mask = in.temp == kPositionTemp ? in.mac_mask : 0;
  if (WritesPosition(in) && in.out_source == 0) mask |= in.out_mask;
  return mask;
}

unsigned IluPositionMask(const Instruction& in) {
  if (in.ilu == 0) return 0;
  // The ILU writes to the temporary field only without a MAC; otherwise its write goes to R1, as
  // in EmitInstruction.
  unsigned mask = (in.temp == kPositionTemp && in.mac == 0) ? in.ilu_mask : 0;
  if (WritesPosition(in) && in.out_source == 1) mask |= in.out_mask;
  return mask;
}

// Op 6 dots a with its w forced to 1, and op 13 passes a through for the address-register load.
std::string MacExpression(unsigned op, const std::string& a, const std::string& b,
                          const std::string& c) {
  switch (op) {
    case 1: return a;
    case 2: return "mac_mul(" + a + ", " + b + ")";
    case 3: return "(" + a + " + " + c + ")";
    case 4: return "(mac_mul(" + a + ", " + b + ") + " + c + ")";
    case 5: return "dot(" + a + ".xyz, " + b + ".xyz).xxxx";
    case 6: return "dot(float4(" + a + ".xyz, 1), " + b + ").xxxx";
    case 7: return "dot(" + a + ", " + b + ").xxxx";
    case 8: return "float4(1, " + a + ".y * " + b + ".y, " + a + ".z, " + b + ".w)";
    case 9: return "min(" + a + ", " + b + ")";
    case 10: return "max(" + a + ", " + b + ")";
    case 11: return "(float4)(" + a + " < " + b + ")";
    case 12: return "(float4)(" + a + " >= " + b + ")";
    case 13: return a;
    default: return "(float4)0";
  }
}

// Ops 2 to 6 read only C's x, matching the replication in FormatSourceOperand; 7 and any higher
// code emit ilu_lit.
std::string IluExpression(unsigned op, const std::string& c) {
  switch (op) {
    case 1: return c;
    case 2: return "ilu_rcp(" + c + ".x)";
    case 3: return "ilu_rcc(" + c + ".x)";
    case 4: return "ilu_rsq(" + c + ".x)";
    case 5: return "ilu_exp(" + c + ".x)";
    case 6: return "ilu_log(" + c + ".x)";
    default: return "ilu_lit(" + c + ")";
  }
}

// Both results are computed before any register is written, so every operand sees the values from
// before this instruction.
void EmitInstruction(std::string& out, const uint32_t* w, uint16_t attribute_mask,
                     bool clip_tracking) {
  Instruction in = Decode(w);
  if (in.mac == 0 && in.ilu == 0) return;
  const std::string a = FormatSourceOperand(w, VertexOperand::kA, attribute_mask);
  const std::string b = FormatSourceOperand(w, VertexOperand::kB, attribute_mask);
  const std::string c = FormatSourceOperand(w, VertexOperand::kC, attribute_mask);

  out += "    {\n";
  if (in.mac != 0) out += "        precise float4 mr = " + MacExpression(in.mac, a, b, c) + ";\n";
  // z and w may come from different instructions. Each one captures its vector, with w forced to 1
  // for op 6, and takes operand B as the row.
  if (clip_tracking && (in.mac == 6 || in.mac == 7)) {
    unsigned position = MacPositionMask(in);
    const std::string v = in.mac == 7 ? a : "float4(" + a + ".xyz, 1)";
    if (position & kMaskZ) {
      out += "        clip_zv = " + v + ";\n";
      out += "        clip_zr = " + b + ";\n";
    }
    if (position & kMaskW) {
      out += "        clip_wv = " + v + ";\n";
      out += "        clip_wr = " + b + ";\n";
    }
  }
  if (in.ilu != 0) out += "        precise float4 ir = " + IluExpression(in.ilu, c) + ";\n";
  if (in.mac == kMacArl) out += "        a0 = mac_arl(mr.x);\n";
  if (in.mac != 0 && in.mac != kMacArl && in.mac_mask != 0 && in.temp <= kPositionTemp) {
    const std::string m = MaskText(in.mac_mask);
    out += ShaderPrintf("        %s.%s = mr.%s;\n", TempName(in.temp).c_str(), m.c_str(), m.c_str());
  }
  if (in.ilu != 0 && in.ilu_mask != 0) {
    // Paired with a MAC operation, the ILU's temporary write goes to R1.
    unsigned target = in.mac != 0 ? 1 : in.temp;
    if (target <= kPositionTemp) {
      const std::string m = MaskText(in.ilu_mask);
      out += ShaderPrintf("        %s.%s = ir.%s;\n", TempName(target).c_str(), m.c_str(), m.c_str());
    }
  }
  const char* output = OutputName(in.out_address);
  // An output copies from the unit that out_source picks, and only if that unit produced a value;
  // the address-register load leaves mr unused.
  bool unit_ran = in.out_source == 0 ? (in.mac != 0 && in.mac != kMacArl) : in.ilu != 0;
  if (in.out_select == 1 && in.out_mask != 0 && output && unit_ran) {
    const std::string m = MaskText(in.out_mask);
    out += ShaderPrintf("        %s.%s = %s.%s;\n", output, m.c_str(), in.out_source ? "ir" : "mr",
                        m.c_str());
  }
  out += "    }\n";
}

}  // namespace

std::string FormatSourceOperand(const uint32_t* instruction, VertexOperand operand,
                                uint16_t attribute_mask) {
  Instruction in = Decode(instruction);
  OperandFields f = DecodeOperand(instruction, operand);
  // The scalar ILU operations read C's x replicated, for the MAC too.
  if (operand == VertexOperand::kC && in.ilu >= 2 && in.ilu <= 6) {
    f.swizzle[1] = f.swizzle[2] = f.swizzle[3] = f.swizzle[0];
  }
  std::string reg;
  if (f.source == kSourceInput) {
    // Attributes absent from the mask become constants: register 3 reads all ones, and the rest
    // read (0,0,0,1).
    if ((attribute_mask >> in.input) & 1) {
      reg = ShaderPrintf("i.v%u", in.input);
    } else {
      reg = in.input == 3 ? "float4(1,1,1,1)" : "float4(0,0,0,1)";
    }
  } else if (f.source == kSourceTemp) {
    reg = TempName(f.temp);
  } else if (in.relative) {
    // Relative reads are clamped to constants 0 to 191.
    reg = ShaderPrintf("c[clamp(a0 + %u, 0, 191)]", in.constant);
  } else {
    reg = ShaderPrintf("c[%u]", in.constant);
  }
  static const char kLetters[] = "xyzw";
  // Example: negated temp 2 with swizzle 0,0,1,3 gives (-(R2).xxyw).
  return ShaderPrintf("(%s(%s).%c%c%c%c)", f.negate ? "-" : "", reg.c_str(), kLetters[f.swizzle[0]],
                      kLetters[f.swizzle[1]], kLetters[f.swizzle[2]], kLetters[f.swizzle[3]]);
}

// Returns false at once in any of these cases: the position's w comes from anything but a dot op;
// one dot op writes both z and w; or z comes from a non-dot op that reads neither c[58] nor c[59].
// Otherwise it needs exactly one dot op writing z and exactly one writing w.
bool TracksClipDepth(std::span<const uint32_t> program) {
  int dot_z = 0, dot_w = 0;
  for (size_t at = 0; at + 4 <= program.size(); at += 4) {
    const uint32_t* w = program.data() + at;
    Instruction in = Decode(w);
    unsigned mac_position = MacPositionMask(in);
    unsigned ilu_position = IluPositionMask(in);
    bool dot = in.mac == 6 || in.mac == 7;
    bool viewport = ReadsConstant(w, 58) || ReadsConstant(w, 59);
    if (dot && (mac_position & kMaskZ) && (mac_position & kMaskW)) return false;
    if (ilu_position & kMaskW) return false;
    if (!dot && (mac_position & kMaskW)) return false;
    if (!viewport && ((!dot && (mac_position & kMaskZ)) || (ilu_position & kMaskZ))) return false;
    if (dot && (mac_position & kMaskZ)) ++dot_z;
    if (dot && (mac_position & kMaskW)) ++dot_w;
    if (in.end) break;
  }
  return dot_z == 1 && dot_w == 1;
}

// Scans every whole group of four words and does not stop at the end bit.
bool ReadsViewportOffsetConstant(std::span<const uint32_t> program) {
  for (size_t at = 0; at + 4 <= program.size(); at += 4) {
    if (ReadsConstant(program.data() + at, 59)) return true;
  }
  return false;
}

std::string TranslateVertexProgram(std::span<const uint32_t> program, uint16_t attribute_mask,
                                   uint64_t class_word) {
  std::string out = EmitShaderHeader();
  out += hlsl::kVertexHelperLibrary;
  out += EmitVertexInputs(attribute_mask, class_word);
  out += hlsl::kVertexPreamble;
  // Decided once for the whole program, before any instruction is emitted.
  const bool clip_tracking = TracksClipDepth(program);
  for (size_t at = 0; at + 4 <= program.size(); at += 4) {
    const uint32_t* w = program.data() + at;
    EmitInstruction(out, w, attribute_mask, clip_tracking);
    if (Decode(w).end) break;
  }
  out += hlsl::kProgramEpilogue;
  return out;
}

}  // namespace gpu
