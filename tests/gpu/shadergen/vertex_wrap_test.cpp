/*
 * Tests the text passes that build and patch generated vertex and pixel shaders. EmitVertexInputs
 * builds the input structs and the main signature from a fed-register mask and a per-register
 * class word. WrapVertexMain adds the depth-reversal function and the position epilogue at marker
 * lines. ApplyUnstretch threads an extra interpolant e from the vertex shader to the pixel shader
 * and wraps the pixel shader's first texture-coordinate read. Each pass edits by searching for
 * literal text, so the tests check exact fragments and counts.
 */
#include "gpu/shadergen/vertex_wrap.h"

#include <gtest/gtest.h>

#include "gpu/shadergen/fixed_vertex.h"
#include "gpu/shadergen/hlsl_texts.h"
#include "gpu/shadergen/vertex_program.h"

namespace gpu {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Restarts the search one character after each match, so overlapping matches are counted
  // separately.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(VertexInputsTest, Layouts) {
  struct Case {
    const char* name;
    uint16_t mask;
    uint64_t class_word;
    std::string expected;
  };
  // Bit n of the mask feeds vn, and nibble n of the class word gives vn's conversion. Classes 0, 6
  // and 7 pass through, 1 forces w to 1, 2 converts int4, and 3 converts int4 xyz with w set to 1.
  // Class 4 unpacks a uint with UnpackNp3, and 5 gives float4(xy, 0, z). Any nonzero class word
  // switches to the VRaw/VIn form with per-register assignments. Example: mask 0x8005 with nibbles
  // 4, 1 and 2 at v0, v2 and v15 gives the converted row.
  const Case cases[] = {
      {"nothing fed", 0, 0, "struct VIn {\n    uint id : SV_VertexID;\n};\nVOut main(VIn i) {\n"},
      {"as delivered", 0x0209, 0,
       "struct VIn {\n    float4 v0 : ATTR0;\n    float4 v3 : ATTR3;\n    float4 v9 : ATTR9;\n};\n"
       "VOut main(VIn i) {\n"},
      {"converted", 0x8005, 4ull | 1ull << 8 | 2ull << 60,
       "struct VRaw {\n    uint v0 : ATTR0;\n    float4 v2 : ATTR2;\n    int4 v15 : ATTR15;\n};\n"
       "struct VIn {\n    float4 v0;\n    float4 v2;\n    float4 v15;\n};\n" +
           std::string(hlsl::kUnpackNp3Function) +
           "VOut main(VRaw ri) {\n    VIn i;\n    i.v0 = UnpackNp3(ri.v0);\n    i.v2 = float4(ri.v2.xyz, 1);\n"
           "    i.v15 = float4(ri.v15);\n"},
      // A class on an unfed register still selects the converting form.
      {"class on unfed register", 0x0001, 4ull << 4,
       "struct VRaw {\n    float4 v0 : ATTR0;\n};\nstruct VIn {\n    float4 v0;\n};\n"
       "VOut main(VRaw ri) {\n    VIn i;\n    i.v0 = ri.v0;\n"},
      {"every class", 0x00FF, 0x76543210ull,
       "struct VRaw {\n    float4 v0 : ATTR0;\n    float4 v1 : ATTR1;\n    int4 v2 : ATTR2;\n    int4 v3 : ATTR3;\n"
       "    uint v4 : ATTR4;\n    float4 v5 : ATTR5;\n    float4 v6 : ATTR6;\n    float4 v7 : ATTR7;\n};\n"
       "struct VIn {\n    float4 v0;\n    float4 v1;\n    float4 v2;\n    float4 v3;\n    float4 v4;\n    float4 v5;\n"
       "    float4 v6;\n    float4 v7;\n};\n" +
           std::string(hlsl::kUnpackNp3Function) +
           "VOut main(VRaw ri) {\n    VIn i;\n    i.v0 = ri.v0;\n    i.v1 = float4(ri.v1.xyz, 1);\n"
           "    i.v2 = float4(ri.v2);\n    i.v3 = float4(float3(ri.v3.xyz), 1);\n    i.v4 = UnpackNp3(ri.v4);\n"
           "    i.v5 = float4(ri.v5.xy, 0, ri.v5.z);\n    i.v6 = ri.v6;\n    i.v7 = ri.v7;\n"},
      {"no inputs, converting", 0, 1, "struct VRaw {\n};\nstruct VIn {\n};\nVOut main(VRaw ri) {\n    VIn i;\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(EmitVertexInputs(c.mask, c.class_word), c.expected) << c.name;
  // Two class-4 registers still include UnpackNp3 once. The function is absent when no fed
  // register uses class 4, as in the unfed-register row.
  EXPECT_EQ(Count(EmitVertexInputs(0x0003, 0x44), "float4 UnpackNp3"), 1u);
}

TEST(WrapVertexMainTest, ProgramEpilogue) {
  // The program path marks its position with q, so the epilogue sets o.pos to q, adds jitter
  // scaled by w and replaces z with ReversedClip of wz.
  const std::string text = WrapVertexMain(TranslateVertexProgram({}, 1, 0));
  EXPECT_NE(text.find("    o.pos = q;\n    o.pos.xy += jitter.xy * q.w;\n    o.pos.z = ReversedClip(wz, q.w);\n"
                      "    o.d0 = saturate(oD0);\n"),
            std::string::npos);
  // ReversedClip is placed immediately before main, and no cp.w line appears because this text has
  // only the q marker.
  EXPECT_NE(text.find(std::string(hlsl::kReversedClipFunction) + "VOut main(VIn i) {\n"), std::string::npos);
  EXPECT_EQ(text.find("cp.w"), std::string::npos);
}

TEST(WrapVertexMainTest, FixedEpilogue) {
  const std::string text = WrapVertexMain(GenerateFixedVertexShader(1, false, 0, {}));
  // The fixed path uses cp and computes wz itself, as a dot of the input position with the
  // difference of two column swizzles of wvp.
  EXPECT_NE(text.find("    o.pos = cp;\n    o.pos.xy += jitter.xy * cp.w;\n"
                      "    precise float wz = dot(ip, wvp._m03_m13_m23_m33 - wvp._m02_m12_m22_m32);\n"
                      "    o.pos.z = ReversedClip(wz, cp.w);\n    o.d0 = saturate(oD0);\n"),
            std::string::npos);
  EXPECT_EQ(Count(text, "float ReversedClip("), 1u);
}

TEST(WrapVertexMainTest, BothOrNeitherMarker) {
  const std::string both = "    o.pos = q;\n    o.pos = cp;\nVOut main(\n";
  // When a text holds both markers, each gets its own epilogue. Without markers, only the function
  // goes in before VOut main(, and with neither, the text comes back unchanged.
  const std::string wrapped = WrapVertexMain(both);
  EXPECT_EQ(Count(wrapped, "ReversedClip(wz, q.w)"), 1u);
  EXPECT_EQ(Count(wrapped, "ReversedClip(wz, cp.w)"), 1u);
  EXPECT_EQ(WrapVertexMain("x\nVOut main(VIn i) {\n"),
            "x\n" + std::string(hlsl::kReversedClipFunction) + "VOut main(VIn i) {\n");
  EXPECT_EQ(WrapVertexMain("no markers\n"), "no markers\n");
}

TEST(ApplyUnstretchTest, ProgramVertexShader) {
  const std::string text = ApplyUnstretch(WrapVertexMain(TranslateVertexProgram({}, 1, 0)));
  // e is declared noperspective right after the fog field. The program path stores the position in
  // e.xy before the surf-edge adjustment and in e.zw after it.
  EXPECT_NE(text.find("    float fogamt : TEXCOORD4;\n    noperspective float4 e : TEXCOORD5;\n};\n"),
            std::string::npos);
  EXPECT_NE(text.find("    o.e.xy = p.xy;\n    if (surf.w == 0 && abs(p.x - (surf.x - 0.5)) < 1e-3) p.x = surf.x;\n"
                      "    if (surf.w == 0 && abs(p.y - (surf.y - 0.5)) < 1e-3) p.y = surf.y;\n"
                      "    o.e.zw = p.xy;\n"),
            std::string::npos);
  // The vertex shader only carries e; no unstretch call is added to it.
  EXPECT_EQ(text.find("unstretch("), std::string::npos);
}

TEST(ApplyUnstretchTest, FixedVertexShader) {
  const std::string text = ApplyUnstretch(WrapVertexMain(GenerateFixedVertexShader(1, false, 0, {})));
  // The fixed path fills e in one line from sp and cp's scaled screen position, before o.pos is
  // set.
  EXPECT_NE(text.find("    o.e = float4(sp, (float2(cp.x, -cp.y) / cp.w + 1) * 0.5 * surf.xy);\n    o.pos = cp;\n"),
            std::string::npos);
}

TEST(ApplyUnstretchTest, WrapsOnlyTheFirstCoordinateRead) {
  const std::string pixel =
      "float4 main(VOut i, bool front : SV_IsFrontFace) : SV_Target {\n"
      "    float4 tc0 = i.tc0, tc1 = i.tc1, tc2 = i.tc2, tc3 = i.tc3;\n"
      "    float4 again = i.tc0;\n";
  // Only the first line that reads i.tc0 is rewritten, with each of its four coordinates wrapped,
  // and the unstretch function is prepended to the whole text. The later i.tc0 read stays raw.
  EXPECT_EQ(ApplyUnstretch(pixel),
            std::string(hlsl::kUnstretchFunction) +
                "float4 main(VOut i, bool front : SV_IsFrontFace) : SV_Target {\n"
                "    float4 tc0 = unstretch(i.tc0, i.e), tc1 = unstretch(i.tc1, i.e), tc2 = unstretch(i.tc2, i.e), "
                "tc3 = unstretch(i.tc3, i.e);\n"
                "    float4 again = i.tc0;\n");
}

TEST(TextEditsTest, FirstOccurrenceOnly) {
  // Only the first match gets the insertion; with no match, the text is returned unchanged.
  EXPECT_EQ(InsertAfterFirst("a-b-a", "a", "+"), "a+-b-a");
  EXPECT_EQ(InsertAroundFirst("a-b-b", "b", "<", ">"), "a-<b>-b");
  EXPECT_EQ(InsertAroundFirst("a-b-b", "c", "<", ">"), "a-b-b");
}

TEST(PointSpriteShaderTest, MarkerOccursOnce) {
  const std::string text = GeneratePointSpriteShader();
  // The exact length pins the generated text, so any edit to it must update this figure.
  EXPECT_EQ(text.size(), 791u + 589u);
  EXPECT_EQ(Count(text, "[maxvertexcount"), 1u);
}

}  // namespace
}  // namespace gpu
