/*
 * Checks the text that the register-combiner emitter produces from hand-packed PixelKey words.
 * In() and Word() build the operand bytes and words. StageZeroKey builds a one-stage key that
 * multiplies t0 by v0 into r0. General() runs EmitGeneralCombiners over a fresh CombinerContext.
 * Later tests call EmitCombinerStage, EmitFinalCombiner, MapCombinerInput and ApplyOutputMapping
 * directly and match substrings of what they return.
 */
#include "gpu/shadergen/register_combiners.h"

#include <gtest/gtest.h>

namespace gpu {
namespace {

// Register codes as they sit in the low four bits of an input byte; as the tests below show, kSum
// reads v1 + r0 and kEF reads the E times F product.
constexpr uint8_t kZero = 0, kC0 = 1, kC1 = 2, kFog = 3, kV0 = 4, kV1 = 5, kT0 = 8, kR0 = 12, kR1 = 13, kSum = 14,
                  kEF = 15;
// Selects the alpha channel; on the alpha path an input with this flag clear reads the blue
// channel instead.
constexpr uint8_t kAlpha = 0x10;

// Packs one operand byte, e.g. In(kT0, 1) is 8 | 1 << 5 = 0x28; mapping must fit in three bits or
// the cast cuts it off.
constexpr uint8_t In(uint8_t reg, uint8_t mapping = 0, uint8_t alpha = 0) {
  return static_cast<uint8_t>(reg | alpha | mapping << 5);
}

// Operand A lands in bits 24-31 and D in bits 0-7, e.g. Word(0x28, 4, 0, 0) is 0x28040000.
constexpr uint32_t Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d;
}

// AB into r0, no CD or sum destination.
constexpr uint32_t kAbToR0 = 12u << 4;

// rgb AB is t0 * v0 and alpha AB is t0.a * v0.a, CD is zero times zero, and output_mapping goes to
// bits 15-17 of both output words; a_mapping changes only the rgb A operand.
PixelKey StageZeroKey(uint8_t a_mapping = 0, uint32_t output_mapping = 0) {
  PixelKey key{};
  key.programmable = 1;
  key.combiner_count = 1;
  key.rgb_inputs[0] = Word(In(kT0, a_mapping), In(kV0), In(kZero), In(kZero));
  key.rgb_outputs[0] = kAbToR0 | output_mapping << 15;
  key.alpha_inputs[0] = Word(In(kT0, 0, kAlpha), In(kV0, 0, kAlpha), In(kZero), In(kZero));
  key.alpha_outputs[0] = kAbToR0 | output_mapping << 15;
  return key;
}

std::string General(const PixelKey& key) {
  CombinerContext context{key};
  return EmitGeneralCombiners(context);
}

TEST(RegisterCombinersTest, StageZeroExample) {
  // Mapping 0 wraps every input in max(x, 0) and every product is clamped to [-1, 1]; CD and the
  // sum are emitted even though only AB is written, and the alpha C and D bytes lack the alpha
  // flag, so they read .b.
  EXPECT_EQ(General(StageZeroKey()),
            "{\n"
            "float3 abc = clamp((float3)(max(t0.rgb, 0) * max(v0.rgb, 0)), -1, 1);\n"
            "float3 cdc = clamp((float3)(max(float4(0,0,0,0).rgb, 0) * max(float4(0,0,0,0).rgb, 0)), -1, 1);\n"
            "float3 msc = clamp((float3)((max(t0.rgb, 0) * max(v0.rgb, 0)) + (max(float4(0,0,0,0).rgb, 0) * "
            "max(float4(0,0,0,0).rgb, 0))), -1, 1);\n"
            "float aba = clamp((float)(max(t0.a, 0) * max(v0.a, 0)), -1, 1);\n"
            "float cda = clamp((float)(max(float4(0,0,0,0).b, 0) * max(float4(0,0,0,0).b, 0)), -1, 1);\n"
            "float msa = clamp((float)((max(t0.a, 0) * max(v0.a, 0)) + (max(float4(0,0,0,0).b, 0) * "
            "max(float4(0,0,0,0).b, 0))), -1, 1);\n"
            "r0.rgb = abc;\n"
            "r0.a = aba;\n"
            "}\n");
}

TEST(RegisterCombinersTest, InputMappings) {
  const char* const expected[8] = {
      "(max(t0.rgb, 0) * max(v0.rgb, 0))",          "((1 - saturate(t0.rgb)) * max(v0.rgb, 0))",
      "((2 * max(t0.rgb, 0) - 1) * max(v0.rgb, 0))", "((-2 * max(t0.rgb, 0) + 1) * max(v0.rgb, 0))",
      "((max(t0.rgb, 0) - 0.5) * max(v0.rgb, 0))",  "((-max(t0.rgb, 0) + 0.5) * max(v0.rgb, 0))",
      "(t0.rgb * max(v0.rgb, 0))",                  "(-t0.rgb * max(v0.rgb, 0))",
  };
  // Only rgb A changes, so B stays max(v0.rgb, 0); mappings 6 and 7 drop the max clamp and pass
  // the signed value.
  for (uint8_t m = 0; m < 8; ++m) {
    const std::string text = General(StageZeroKey(m));
    EXPECT_NE(text.find(std::string("float3 abc = clamp((float3)") + expected[m] + ", -1, 1);\n"), std::string::npos)
        << int{m} << "\n" << text;
  }
}

TEST(RegisterCombinersTest, OutputMappings) {
  const std::string x = "(max(t0.rgb, 0) * max(v0.rgb, 0))";
  // Mappings 0, 5 and 7 leave the value unchanged; each entry is checked alone and inside the
  // emitted abc line.
  const std::string expected[8] = {x, "(" + x + " - 0.5)", "(" + x + " * 2)", "((" + x + " - 0.5) * 2)",
                                   "(" + x + " * 4)", x, "(" + x + " / 2)", x};
  for (unsigned m = 0; m < 8; ++m) {
    EXPECT_EQ(ApplyOutputMapping(x, m), expected[m]) << m;
    const std::string text = General(StageZeroKey(0, m));
    EXPECT_NE(text.find("float3 abc = clamp((float3)" + expected[m] + ", -1, 1);\n"), std::string::npos) << m;
  }
  // Mapping 3 subtracts 0.5 before doubling, e.g. 0.75 becomes (0.75 - 0.5) * 2 = 0.5.
  EXPECT_NE(General(StageZeroKey(0, 3)).find(
                "float3 abc = clamp((float3)(((max(t0.rgb, 0) * max(v0.rgb, 0)) - 0.5) * 2), -1, 1);\n"),
            std::string::npos);
}

TEST(RegisterCombinersTest, MuxCondition) {
  PixelKey key = StageZeroKey();
  // Bit 14 of the rgb output word turns the sum into a select: the CD product when the r0.a test
  // holds, else AB.
  key.rgb_outputs[0] |= 1u << 14;
  const std::string ab = "(max(t0.rgb, 0) * max(v0.rgb, 0))";
  const std::string cd = "(max(float4(0,0,0,0).rgb, 0) * max(float4(0,0,0,0).rgb, 0))";
  // Without bit 8 the test takes the low bit of r0.a scaled to 0-255, e.g. r0.a = 1 gives 255,
  // odd, so CD is chosen.
  EXPECT_NE(General(key).find("float3 msc = clamp((float3)(((uint(r0.a * 255) & 1) == 1) ? (float3)" + cd +
                              " : (float3)" + ab + "), -1, 1);\n"),
            std::string::npos);
  // With bit 8 of combiner_count set, the same mux compares r0.a against 0.5 instead.
  key.combiner_count |= 1u << 8;
  EXPECT_NE(General(key).find("float3 msc = clamp((float3)((r0.a >= 0.5) ? (float3)" + cd + " : (float3)" + ab +
                              "), -1, 1);\n"),
            std::string::npos);
}

TEST(RegisterCombinersTest, ConstantsPerStage) {
  PixelKey key{};
  key.combiner_count = 2;
  // Mapping 6 passes inputs raw, so no max() appears; kSum reads v1 + r0 and kFog reads fogin.
  key.rgb_inputs[1] = Word(In(kC0, 6), In(kC1, 6), In(kSum, 6), In(kFog, 6));
  CombinerContext context{key};
  // The stage is driven directly and appends to context.block; with no flags, stage 1 reads C0 and
  // C1 as pc[0] and pc[1].
  context.stage = 1;
  EmitCombinerStage(context, key.rgb_inputs[1], 0, false);
  EXPECT_NE(context.block.find("(pc[0].rgb * pc[1].rgb)"), std::string::npos) << context.block;
  EXPECT_NE(context.block.find("((float4(v1.rgb + r0.rgb, 0)).rgb * fogin.rgb)"), std::string::npos);

  // With bits 12 and 16 set, stage 1 reads pc[2] and pc[3] instead.
  key.combiner_count |= 1u << 12 | 1u << 16;
  CombinerContext own{key};
  own.stage = 1;
  EmitCombinerStage(own, key.rgb_inputs[1], 0, false);
  EXPECT_NE(own.block.find("(pc[2].rgb * pc[3].rgb)"), std::string::npos) << own.block;
}

TEST(RegisterCombinersTest, DestinationWrites) {
  PixelKey key{};
  key.combiner_count = 1;
  key.rgb_inputs[0] = Word(In(kT0), In(kV0), In(kV1), In(kR1));
  // AB to t0 with its blue to alpha, CD to v1 with its blue to alpha, sum to r1.
  key.rgb_outputs[0] = 8u << 4 | 5u | 13u << 8 | 1u << 19 | 1u << 18;
  key.alpha_inputs[0] = Word(In(kT0), In(kV0), In(kV1), In(kR1));
  key.alpha_outputs[0] = 0 | 6u << 4 | 7u << 8;  // discarded, computed anyway
  const std::string text = General(key);
  // Writes come in AB, CD, sum order, each blue-to-alpha copy right after its own rgb write.
  EXPECT_NE(text.find("t0.rgb = abc;\nt0.a = abc.b;\nv1.rgb = cdc;\nv1.a = cdc.b;\nr1.rgb = msc;\n}\n"),
            std::string::npos)
      << text;
  // No alpha destination is written, yet the alpha sum is still emitted and aba is never stored.
  EXPECT_NE(text.find("float msa = "), std::string::npos);
  EXPECT_EQ(text.find(".a = aba"), std::string::npos);

  // No rgb write appears for any of these AB destination codes, which include the zero, constant,
  // fog, sum and E·F sources.
  for (uint32_t code : {0u, 1u, 2u, 3u, 6u, 7u, 14u, 15u}) {
    PixelKey k = StageZeroKey();
    k.rgb_outputs[0] = code << 4;
    EXPECT_EQ(General(k).find(".rgb = abc"), std::string::npos) << code;
  }
}

TEST(RegisterCombinersTest, StageCount) {
  PixelKey key = StageZeroKey();
  // A count of zero emits nothing, not even braces.
  key.combiner_count = 0;
  EXPECT_EQ(General(key), "");
  // The low byte asks for 255 stages but only eight blocks appear, so the count is capped at
  // eight.
  key.combiner_count = 0x1FF;
  const std::string text = General(key);
  size_t blocks = 0;
  for (size_t at = text.find("{\n"); at != std::string::npos; at = text.find("{\n", at + 1)) ++blocks;
  EXPECT_EQ(blocks, 8u);
}

TEST(RegisterCombinersTest, FinalCombiner) {
  PixelKey key{};
  // A = fog alpha, B = r0, C = fog, D = zero; E and F stay zero and G = r0 alpha.
  key.final_inputs_abcd = Word(In(kFog, 0, kAlpha), In(kR0), In(kFog), In(kZero));
  key.final_inputs_efg = Word(0, 0, In(kR0, 0, kAlpha), 0);
  CombinerContext context{key};
  // The rgb result is D + lerp(C, B, A), i.e. A * B + (1 - A) * C + D, with the alpha A replicated
  // as fogin.aaa; outc.a takes G alone.
  EXPECT_EQ(EmitFinalCombiner(context),
            "float4 outc;\n"
            "outc.rgb = max(float4(0,0,0,0).rgb, 0) + lerp(max(fogin.rgb, 0), max(r0.rgb, 0), max(fogin.aaa, 0));\n"
            "outc.a = max(r0.a, 0);\n");
}

TEST(RegisterCombinersTest, FinalCombinerSumAndProduct) {
  PixelKey key{};
  // In the final stage C0 and C1 read pc[16] and pc[17], and kEF becomes the product of E and F.
  key.final_inputs_abcd = Word(In(kSum, 6), In(kEF, 6), In(kC0, 6), In(kC1, 6));
  // The last byte 0xE0 makes the sum read (1 - v1) + (1 - r0) and saturates it before it serves as
  // A.
  key.final_inputs_efg = Word(In(kT0, 6), In(kV0, 6), 0, 0xE0);
  CombinerContext context{key};
  const std::string text = EmitFinalCombiner(context);
  EXPECT_NE(text.find("outc.rgb = pc[17].rgb + lerp(pc[16].rgb, float4(t0.rgb * v0.rgb, 0).rgb, "
                      "saturate(float4((1 - v1).rgb + (1 - r0).rgb, 0)).rgb);\n"),
            std::string::npos)
      << text;
}

TEST(RegisterCombinersTest, ProductInAGeneralStageReadsZero) {
  PixelKey key{};
  CombinerContext context{key};
  // The initialiser is register, alpha flag, mapping; inside a general stage the E·F source reads
  // as zero.
  EXPECT_EQ(MapCombinerInput(context, {kEF, false, 6}, false), "float4(0,0,0,0).rgb");
  EXPECT_EQ(MapCombinerInput(context, {kR0, true, 6}, true), "r0.a");
  // On the alpha path an input without the alpha flag reads blue.
  EXPECT_EQ(MapCombinerInput(context, {kR0, false, 6}, true), "r0.b");
}

}  // namespace
}  // namespace gpu
