/*
 * Translates a PixelKey's register-combiner definition into HLSL. EmitGeneralCombiners runs up to
 * eight stages, calling EmitCombinerStage for the colour half and then the alpha half. Each call
 * maps four input bytes to register expressions, appends the ab, cd and ms computations to
 * context.block, and returns that half's register writes. The writes of both halves are placed
 * after both halves' computations, so the alpha half reads the values from before the stage.
 * EmitFinalCombiner sets the final-stage flags and E and F before mapping A to D and G, because
 * the text for registers 14 and 15 depends on them.
 */
#include "gpu/shadergen/register_combiners.h"

#include "gpu/shadergen/hlsl_frame.h"

namespace gpu {
namespace {

constexpr const char* kZero = "float4(0,0,0,0)";
constexpr uint32_t kOwnConstant0 = 1u << 12;
constexpr uint32_t kOwnConstant1 = 1u << 16;
constexpr uint32_t kMuxOnMsb = 1u << 8;

// Registers 1 and 2 are constants. The final stage uses pc[16] and pc[17]. General stages use
// pc[2s] and pc[2s+1] when combiner_count bit 12 or bit 16 is set, and the shared pc[0] and pc[1]
// otherwise. Example: stage 3 with bit 12 set reads pc[6] as register 1.
std::string RegisterText(const CombinerContext& context, unsigned reg) {
  const bool final_stage = context.stage == kFinalCombinerStage;
  const uint32_t count = context.key.combiner_count;
  switch (reg) {
    case 1:
      return ShaderPrintf("pc[%d]", final_stage ? 16 : (count & kOwnConstant0) ? 2 * context.stage : 0);
    case 2:
      return ShaderPrintf("pc[%d]", final_stage ? 17 : (count & kOwnConstant1) ? 2 * context.stage + 1 : 1);
    case 3: return "fogin";
    case 4: return "v0";
    case 5: return "v1";
    case 8: return "t0";
    case 9: return "t1";
    case 10: return "t2";
    case 11: return "t3";
    case 12: return "r0";
    case 13: return "r1";
    // The three flags are set only by EmitFinalCombiner; before that they keep their false
    // defaults.
    case 14:
      return ShaderPrintf("%s(float4(%s.rgb + %s.rgb, 0))", context.clamp_sum ? "saturate" : "",
                          context.invert_v1 ? "(1 - v1)" : "v1", context.invert_r0 ? "(1 - r0)" : "r0");
    case 15:
      // E and F exist only in the final combiner; elsewhere the product reads as zero.
      if (context.e.empty() || context.f.empty()) return kZero;
      return "float4(" + context.e + " * " + context.f + ", 0)";
    default: return kZero;
  }
}

// Only these codes are writable; nullptr makes the caller drop that output.
const char* DestinationText(unsigned code) {
  switch (code) {
    case 4: return "v0";
    case 5: return "v1";
    case 8: return "t0";
    case 9: return "t1";
    case 10: return "t2";
    case 11: return "t3";
    case 12: return "r0";
    case 13: return "r1";
    default: return nullptr;
  }
}

std::string MapByte(const CombinerContext& context, uint32_t word, int shift, bool alpha) {
  return MapCombinerInput(context, DecodeCombinerInput(static_cast<uint8_t>(word >> shift)), alpha);
}

}  // namespace

// Example: 0xC9 decodes to register 9 (t1), alpha bit clear and mapping 6, which MapCombinerInput
// leaves as a plain t1.rgb.
CombinerInput DecodeCombinerInput(uint8_t byte) {
  return {static_cast<unsigned>(byte & 15), ((byte >> 4) & 1) != 0, static_cast<unsigned>(byte >> 5)};
}

// The alpha computation takes the scalar .a or .b, while the colour computation takes .aaa or
// .rgb. Mappings 0 to 5 first clamp negatives to zero, and mapping 1 also saturates the top.
// Mapping 6 passes the value unchanged, and mapping 7 negates it.
std::string MapCombinerInput(const CombinerContext& context, const CombinerInput& input,
                             bool alpha_computation) {
  std::string x = RegisterText(context, input.reg);
  if (alpha_computation) {
    x += input.alpha ? ".a" : ".b";
  } else {
    x += input.alpha ? ".aaa" : ".rgb";
  }
  switch (input.mapping) {
    case 0: return "max(" + x + ", 0)";
    case 1: return "(1 - saturate(" + x + "))";
    case 2: return "(2 * max(" + x + ", 0) - 1)";
    case 3: return "(-2 * max(" + x + ", 0) + 1)";
    case 4: return "(max(" + x + ", 0) - 0.5)";
    case 5: return "(-max(" + x + ", 0) + 0.5)";
    case 6: return x;
    default: return "-" + x;
  }
}

// Codes 0, 5 and 7 return the expression unchanged.
std::string ApplyOutputMapping(const std::string& expression, unsigned mapping) {
  switch (mapping) {
    case 1: return "(" + expression + " - 0.5)";
    case 2: return "(" + expression + " * 2)";
    case 3: return "((" + expression + " - 0.5) * 2)";
    case 4: return "(" + expression + " * 4)";
    case 6: return "(" + expression + " / 2)";
    default: return expression;
  }
}

std::string EmitCombinerStage(CombinerContext& context, uint32_t input_word, uint32_t output_word,
                              bool alpha_half) {
  const char* type = alpha_half ? "float" : "float3";
  const char* suffix = alpha_half ? "a" : "c";
  const char* part = alpha_half ? "a" : "rgb";
  const std::string a = MapByte(context, input_word, 24, alpha_half);
  const std::string b = MapByte(context, input_word, 16, alpha_half);
  const std::string c = MapByte(context, input_word, 8, alpha_half);
  const std::string d = MapByte(context, input_word, 0, alpha_half);

  // Bits 13 and 12 select a dot product instead of a component product for ab and cd. In the alpha
  // half, both forms give the same scalar product.
  const std::string ab = (output_word & (1u << 13)) ? "dot(" + a + ", " + b + ")" : "(" + a + " * " + b + ")";
  const std::string cd = (output_word & (1u << 12)) ? "dot(" + c + ", " + d + ")" : "(" + c + " * " + d + ")";
  std::string sum;
  // Bit 14 replaces the sum with a mux that picks cd or ab from r0.a. It tests r0.a >= 0.5 when
  // combiner_count bit 8 is set, and the low bit of r0.a*255 otherwise.
  if (output_word & (1u << 14)) {
    const char* condition = (context.key.combiner_count & kMuxOnMsb) ? "r0.a >= 0.5"
                                                                     : "(uint(r0.a * 255) & 1) == 1";
    sum = ShaderPrintf("((%s) ? (%s)%s : (%s)%s)", condition, type, cd.c_str(), type, ab.c_str());
  } else {
    sum = "(" + ab + " + " + cd + ")";
  }
  // The mapping in bits 15-17 applies to all three results, and each result is then clamped to
  // [-1, 1].
  const unsigned mapping = (output_word >> 15) & 7;
  context.block += ShaderPrintf("%s ab%s = clamp((%s)%s, -1, 1);\n", type, suffix, type,
                                ApplyOutputMapping(ab, mapping).c_str());
  context.block += ShaderPrintf("%s cd%s = clamp((%s)%s, -1, 1);\n", type, suffix, type,
                                ApplyOutputMapping(cd, mapping).c_str());
  context.block += ShaderPrintf("%s ms%s = clamp((%s)%s, -1, 1);\n", type, suffix, type,
                                ApplyOutputMapping(sum, mapping).c_str());

  std::string writes;
  // Destination codes are ab in bits 4-7, cd in bits 0-3 and the sum in bits 8-11. Since the
  // writes are emitted in this order, a shared destination ends with the later value. With bit 19
  // or bit 18 set, the colour half also copies the blue component of its ab or cd result into that
  // register's alpha.
  if (const char* r = DestinationText((output_word >> 4) & 15)) {
    writes += ShaderPrintf("%s.%s = ab%s;\n", r, part, suffix);
    if (!alpha_half && (output_word & (1u << 19))) writes += ShaderPrintf("%s.a = abc.b;\n", r);
  }
  if (const char* r = DestinationText(output_word & 15)) {
    writes += ShaderPrintf("%s.%s = cd%s;\n", r, part, suffix);
    if (!alpha_half && (output_word & (1u << 18))) writes += ShaderPrintf("%s.a = cdc.b;\n", r);
  }
  if (const char* r = DestinationText((output_word >> 8) & 15)) {
    writes += ShaderPrintf("%s.%s = ms%s;\n", r, part, suffix);
  }
  return writes;
}

std::string EmitGeneralCombiners(CombinerContext& context) {
  const PixelKey& key = context.key;
  // Only the low byte is the stage count, capped at 8; bits 8, 12 and 16 are flags read elsewhere.
  unsigned count = key.combiner_count & 0xFF;
  if (count > 8) count = 8;
  // Clearing the block keeps a reused context from repeating earlier stages.
  context.block.clear();
  for (unsigned s = 0; s < count; ++s) {
    context.stage = static_cast<int>(s);
    context.block += "{\n";
    std::string colour_writes = EmitCombinerStage(context, key.rgb_inputs[s], key.rgb_outputs[s], false);
    std::string alpha_writes = EmitCombinerStage(context, key.alpha_inputs[s], key.alpha_outputs[s], true);
    context.block += colour_writes;
    context.block += alpha_writes;
    context.block += "}\n";
  }
  return context.block;
}

std::string EmitFinalCombiner(CombinerContext& context) {
  const PixelKey& key = context.key;
  context.stage = kFinalCombinerStage;
  // The low byte of final_inputs_efg holds the flags: bit 7 clamps the register-14 sum, bit 6
  // inverts v1 and bit 5 inverts r0.
  const uint32_t flags = key.final_inputs_efg & 0xFF;
  context.clamp_sum = flags & 0x80;
  context.invert_v1 = flags & 0x40;
  context.invert_r0 = flags & 0x20;
  std::string e = MapByte(context, key.final_inputs_efg, 24, false);
  std::string f = MapByte(context, key.final_inputs_efg, 16, false);
  // E and F must be stored before A to D are mapped, because any of those inputs may name register
  // 15.
  context.e = std::move(e);
  context.f = std::move(f);
  const std::string a = MapByte(context, key.final_inputs_abcd, 24, false);
  const std::string b = MapByte(context, key.final_inputs_abcd, 16, false);
  const std::string c = MapByte(context, key.final_inputs_abcd, 8, false);
  const std::string d = MapByte(context, key.final_inputs_abcd, 0, false);
  const std::string g = MapByte(context, key.final_inputs_efg, 8, true);
  std::string text = "float4 outc;\n";
  // lerp(C, B, A) equals A*B + (1−A)*C, so the colour is A*B + (1−A)*C + D. G is mapped as an
  // alpha scalar.
  text += "outc.rgb = " + d + " + lerp(" + c + ", " + b + ", " + a + ");\n";
  text += "outc.a = " + g + ";\n";
  return text;
}

}  // namespace gpu
