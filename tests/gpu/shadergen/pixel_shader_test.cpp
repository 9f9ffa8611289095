/*
 * Checks the HLSL text GeneratePixelShader writes for a PixelKey, mostly through exact substrings
 * of the body after the fixed lines at the top of main. Keys are built directly: fixed-function
 * keys set stage records and textures, while Programmable packs per-stage texture modes five bits
 * apart and sets programmable. Cases cover declarations, fixed-function fetches and stage
 * cascades, and programmable sample, clip, bump and dot-product modes. They also cover alpha kill,
 * output with and without the final combiner, unstretch, spliced hooks, and identical text from
 * many threads.
 */
#include "gpu/shadergen/pixel_shader.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "gpu/shadergen/hlsl_frame.h"
#include "gpu/shadergen/hlsl_texts.h"
#include "gpu/shadergen/vertex_wrap.h"

namespace gpu {
namespace {

constexpr StageTextureInfo k2D{1, 0, 0, 0};
constexpr StageTextureInfo kCube{3, 0, 0, 0};

std::string Generate(const PixelKey& key) {
  std::string text;
  GeneratePixelShader(text, key);
  return text;
}

// The text after the four fixed lines at the top of main.
std::string Body(const PixelKey& key) {
  const std::string text = Generate(key);
  const std::string marker = "    float4 fogin = float4(fogcolor.rgb, saturate(i.fogamt));\n";
  size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos);
  return text.substr(at + marker.size());
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

PixelKey Programmable(std::initializer_list<uint32_t> modes, std::initializer_list<StageTextureInfo> textures) {
  PixelKey key{};
  key.programmable = 1;
  int s = 0;
  // Stage s takes bits 5s to 5s + 4, so modes {4, 4, 5, 0} pack to 4 | 4 << 5 | 5 << 10 = 5252.
  for (uint32_t m : modes) key.texture_modes |= m << (5 * s++);
  s = 0;
  for (const StageTextureInfo& t : textures) key.stage_textures[s++] = t;
  return key;
}

TEST(PixelShaderTest, FrameOfEveryShader) {
  PixelKey key{};
  // Colour op 1 on stage 0 ends the fixed-function walk at once, leaving only the frame. That
  // frame holds the helpers, four Texture2D declarations because no textures are set, the lines
  // opening main, and the fogged output.
  key.stages[0].colour_op = 1;
  const std::string text = Generate(key);
  // The helper texts come in a fixed order: header, sbyte, the active shadow helper, then the
  // spreadtap and alpha-test helpers.
  const std::string expected = EmitShaderHeader() + std::string(hlsl::kSbyteHelper) +
                               ActiveShaderHooks().ShadowHelperText() +
                               std::string(hlsl::kSpreadtapAlphatestHelpers) +
                               "Texture2D tex0 : register(t0);\nSamplerState smp0 : register(s0);\n"
                               "Texture2D tex1 : register(t1);\nSamplerState smp1 : register(s1);\n"
                               "Texture2D tex2 : register(t2);\nSamplerState smp2 : register(s2);\n"
                               "Texture2D tex3 : register(t3);\nSamplerState smp3 : register(s3);\n"
                               "float4 main(VOut i, bool front : SV_IsFrontFace) : SV_Target {\n"
                               "    float4 tc0 = i.tc0, tc1 = i.tc1, tc2 = i.tc2, tc3 = i.tc3;\n"
                               "    float4 v0 = i.d0, v1 = i.d1;\n"
                               "    if (misc.w == 0) v1 = float4(0, 0, 0, 1);\n"
                               "    float4 fogin = float4(fogcolor.rgb, saturate(i.fogamt));\n"
                               "float4 cur = v0, tmp = 0;\n"
                               "cur.rgb = saturate(cur.rgb + v1.rgb);\n"
                               "float4 outc = float4(lerp(fogin.rgb, cur.rgb, fogin.a), cur.a);\n"
                               "outc.rgb = saturate(outc.rgb);\n"
                               "return outc;\n"
                               "}\n";
  EXPECT_EQ(text, expected);
}

TEST(PixelShaderTest, Declarations) {
  PixelKey key{};
  key.stage_textures[0] = {2, 0, 0, 0};
  key.stage_textures[1] = kCube;
  key.stage_textures[2] = {1, 0, 2, 0};
  key.stage_textures[3] = {3, 0, 1, 0};
  const std::string text = Generate(key);
  // Kind 2 declares a Texture3D and kind 3 a TextureCube. Any nonzero third field gives
  // Texture2D<float> with a comparison sampler, even for stage 3, whose first field is 3.
  EXPECT_TRUE(Contains(text, "Texture3D tex0 : register(t0);\nSamplerState smp0 : register(s0);\n"
                             "TextureCube tex1 : register(t1);\nSamplerState smp1 : register(s1);\n"
                             "Texture2D<float> tex2 : register(t2);\nSamplerComparisonState smp2 : register(s2);\n"
                             "Texture2D<float> tex3 : register(t3);\nSamplerComparisonState smp3 : register(s3);\n"));
}

TEST(PixelShaderTest, FixedFunctionModulate) {
  PixelKey key{};
  key.stage_textures[0] = k2D;
  // Record order is op, arg1, arg2, arg0, colour then alpha. Colour modulates t0 by v0, alpha
  // selects t0.a, and the final 1 sends the result to cur.
  key.stages[0] = {4, 2, 0, 0, 2, 2, 0, 0, 1};
  EXPECT_TRUE(Contains(Body(key),
                       "float4 cur = v0, tmp = 0;\n"
                       "float4 t0 = tex0.Sample(smp0, (tc0.xy) + texsize[0].zw);\n"
                       "{ float3 c3 = saturate((t0).rgb * (v0).rgb); float c1 = saturate((t0).a); "
                       "cur = float4(c3, c1); }\n"
                       "cur.rgb = saturate(cur.rgb + v1.rgb);\n"));
}

TEST(PixelShaderTest, FixedFunctionFetches) {
  struct Case {
    const char* name;
    StageTextureInfo info;
    uint32_t projective;
    const char* expected;
  };
  // A zero kind reads white without sampling, and a set second field divides by texsize[0].xy. The
  // spread flag in the fourth field routes through spreadtap with the default scale 1. Volume and
  // cube ignore projective_mask and use xyz, while a shadow texture divides by w even with
  // projective_mask 0.
  const Case cases[] = {
      {"none reads white", {0, 0, 0, 0}, 0, "float4 t0 = float4(1,1,1,1);\n"},
      {"projective linear", {1, 1, 0, 0}, 1, "float4 t0 = tex0.Sample(smp0, (tc0.xy / tc0.w) / texsize[0].xy + texsize[0].zw);\n"},
      {"spread", {1, 0, 0, 4}, 0, "float4 t0 = spreadtap(tex0, smp0, (tc0.xy) + texsize[0].zw, spread[0], 1);\n"},
      {"volume", {2, 0, 0, 0}, 1, "float4 t0 = tex0.Sample(smp0, tc0.xyz);\n"},
      {"cube", {3, 0, 0, 0}, 0, "float4 t0 = tex0.Sample(smp0, tc0.xyz);\n"},
      {"shadow is always projective", {1, 0, 1, 0}, 0,
       "float4 t0 = shadow(tex0, smp0, (tc0.xy / tc0.w) + texsize[0].zw, tc0.z / tc0.w, 1, i.pos.xy, texsize[0].xy);\n"},
  };
  for (const Case& c : cases) {
    PixelKey key{};
    key.stage_textures[0] = c.info;
    key.projective_mask = c.projective;
    key.stages[0] = {2, 2, 0, 0, 2, 2, 0, 0, 1};
    EXPECT_TRUE(Contains(Body(key), c.expected)) << c.name << "\n" << Body(key);
  }
}

TEST(PixelShaderTest, FixedFunctionCascadeAndAlphaKill) {
  PixelKey key{};
  // Stage 0's last word 5 sends its result to tmp and stage 1's 1 sends it to cur. Stage 2's
  // colour op 1 ends the walk, so stage 3 is never emitted and "t2" appears nowhere.
  key.stages[0] = {2, 1, 0, 0, 1, 0, 0, 0, 5};
  key.stages[1] = {2, 1, 0, 0, 1, 0, 0, 0, 1};
  key.stages[2] = {1, 2, 0, 0, 2, 2, 0, 0, 1};
  key.stages[3] = {2, 2, 0, 0, 2, 2, 0, 0, 1};
  // Mask bits 0 and 1 add a discard on zero alpha right after the t0 and t1 fetches.
  key.alpha_kill_mask = 0x3;
  const std::string body = Body(key);
  EXPECT_TRUE(Contains(body,
                       "float4 t0 = float4(1,1,1,1);\nif (t0.a == 0) discard;\n"
                       "{ float3 c3 = saturate((cur).rgb); float c1 = saturate(cur.a); tmp = float4(c3, c1); }\n"
                       "float4 t1 = float4(1,1,1,1);\nif (t1.a == 0) discard;\n"
                       "{ float3 c3 = saturate((cur).rgb); float c1 = saturate(cur.a); cur = float4(c3, c1); }\n"
                       "cur.rgb = saturate(cur.rgb + v1.rgb);\n"))
      << body;
  EXPECT_FALSE(Contains(body, "t2"));
}

TEST(PixelShaderTest, ClipAndPassThroughModes) {
  PixelKey key = Programmable({4, 4, 5, 0}, {k2D, k2D, k2D, k2D});
  // Compare bits sit four per stage, stage 2's at bits 8 to 11; x and z set gives 0x500.
  // Components with their bit set discard at >= 0 and the others at < 0.
  key.compare_mode = (1u | 4u) << 8;  // stage 2, x and z
  // Mode 4 copies the coordinates into t1, mode 5 yields zero plus four discards, mode 0 yields
  // (0,0,0,1), and r0 takes its alpha from t0.a.
  EXPECT_TRUE(Contains(Body(key),
                       "float4 t1 = tc1;\n"
                       "float4 t2 = 0;\n"
                       "if (tc2.x >= 0) discard;\n"
                       "if (tc2.y < 0) discard;\n"
                       "if (tc2.z >= 0) discard;\n"
                       "if (tc2.w < 0) discard;\n"
                       "float4 t3 = float4(0,0,0,1);\n"
                       "float4 r0 = float4(0, 0, 0, t0.a), r1 = 0;\n"));
}

TEST(PixelShaderTest, ProjectiveFetchAndSpread) {
  PixelKey key = Programmable({1}, {k2D});
  EXPECT_TRUE(Contains(Body(key), "float4 t0 = tex0.Sample(smp0, (tc0.xy / tc0.w) + texsize[0].zw);\n"));
  // Adding the spread flag keeps the projective coordinates and wraps them in spreadtap.
  key.stage_textures[0].flags = kStageSpread;
  EXPECT_TRUE(Contains(Body(key), "float4 t0 = spreadtap(tex0, smp0, (tc0.xy / tc0.w) + texsize[0].zw, spread[0], 1);\n"));
}

TEST(PixelShaderTest, LinearRenderTargetCoordinates) {
  // With the second field and the render-target flag set, the coordinates are divided by texsize.
  // The whole expression is then repeated inside ddx and ddy, scaled by rtshift_x and rtshift_y.
  PixelKey key = Programmable({0, 0, 0, 1}, {k2D, k2D, k2D, {1, 1, 0, kStageRenderTarget}});
  const std::string coords =
      "(tc3.xy / tc3.w) / texsize[3].xy + texsize[3].zw + rtshift_x[3] * ddx((tc3.xy / tc3.w) / texsize[3].xy + "
      "texsize[3].zw) + rtshift_y[3] * ddy((tc3.xy / tc3.w) / texsize[3].xy + texsize[3].zw)";
  EXPECT_TRUE(Contains(Body(key), "float4 t3 = tex3.Sample(smp3, " + coords + ");\n"));
}

TEST(PixelShaderTest, ShadowCompare) {
  // Mode 2 on a shadow texture calls shadow with xy and z divided by w. The fifth argument follows
  // the texture's third field: 2 here, and 1 in the fixed-function case.
  PixelKey key = Programmable({0, 0, 2}, {k2D, k2D, {1, 0, 2, 0}});
  const std::string text = Generate(key);
  EXPECT_TRUE(Contains(text, "float4 t2 = shadow(tex2, smp2, (tc2.xy / tc2.w) + texsize[2].zw, tc2.z / tc2.w, 2, "
                             "i.pos.xy, texsize[2].xy);\n"));
  EXPECT_TRUE(Contains(text, "Texture2D<float> tex2 : register(t2);\nSamplerComparisonState smp2 : register(s2);\n"));
}

TEST(PixelShaderTest, SampleKinds) {
  struct Case {
    uint32_t mode;
    StageTextureInfo info;
    const char* expected;
  };
  // Mode 1 adds a third coordinate of 1 on a cube and 0 on a volume, and yields (0,0,0,1) with no
  // texture. Mode 3 uses xyz on a cube but only xy on 2D, modes 15 and 16 take coordinates from
  // t0's ar and gb channels, and 8, 18 and 31 yield zero.
  const Case cases[] = {
      {1, kCube, "float4 t1 = tex1.Sample(smp1, float3(tc1.xy / tc1.w, 1));\n"},
      {1, {2, 0, 0, 0}, "float4 t1 = tex1.Sample(smp1, float3(tc1.xy / tc1.w, 0));\n"},
      {1, {0, 0, 0, 0}, "float4 t1 = float4(0,0,0,1);\n"},
      {2, {2, 0, 0, 0}, "float4 t1 = tex1.Sample(smp1, tc1.xyz / tc1.w);\n"},
      {3, kCube, "float4 t1 = tex1.Sample(smp1, tc1.xyz);\n"},
      {3, k2D, "float4 t1 = tex1.Sample(smp1, ((tc1.xyz).xy) + texsize[1].zw);\n"},
      {15, k2D, "float4 t1 = tex1.Sample(smp1, (t0.ar) + texsize[1].zw);\n"},
      {16, k2D, "float4 t1 = tex1.Sample(smp1, (t0.gb) + texsize[1].zw);\n"},
      {8, k2D, "float4 t1 = 0;\n"},
      {18, k2D, "float4 t1 = 0;\n"},
      {31, k2D, "float4 t1 = 0;\n"},
  };
  for (const Case& c : cases) {
    PixelKey key = Programmable({4, c.mode}, {k2D, c.info});
    EXPECT_TRUE(Contains(Body(key), c.expected)) << c.mode << "\n" << Body(key);
  }
}

TEST(PixelShaderTest, BumpModes) {
  PixelKey key = Programmable({0, 1, 7}, {k2D, k2D, k2D});
  // Bits 16 to 19 belong to stage 2, and value 1 makes the bump offsets and luminance scale come
  // from t1.
  key.input_texture = 1u << 16;
  const std::string body = Body(key);
  EXPECT_TRUE(Contains(body,
                       "float2 duv2 = sbyte(t1.bgr, 0, 256, 127).xy;\n"
                       "float4 t2 = tex2.Sample(smp2, (tc2.xy + float2(dot(bumpmat[2].xz, duv2), "
                       "dot(bumpmat[2].yw, duv2))) + texsize[2].zw);\n"
                       "t2 *= bumplum[2].x * t1.r + bumplum[2].y;\n"))
      << body;
}

TEST(PixelShaderTest, DotProductModes) {
  PixelKey key = Programmable({0, 1, 11, 12}, {k2D, k2D, kCube, kCube});
  // Stage 2 reads its mapping from bits 4 to 7 and stage 3 from bits 8 to 11. Mapping 2 decodes
  // with sbyte(-0.5, 255.5, 127.5) and mapping 3 with sbyte(0, 256, 127).
  key.dot_mapping = 2u << 4 | 3u << 8;
  key.input_texture = 1u << 16 | 1u << 20;
  // Mode 11 at stage 2 also computes dp2n from tc3 using stage 3's mapping. Mode 12 at stage 3
  // reflects the eye vector, built from the w components, about the normal.
  EXPECT_TRUE(Contains(Body(key),
                       "float dp2 = dot(tc2.xyz, sbyte(t1.rgb, -0.5, 255.5, 127.5));\n"
                       "float dp2n = dot(tc3.xyz, sbyte(t1.rgb, 0, 256, 127));\n"
                       "float4 t2 = tex2.Sample(smp2, float3(dp1, dp2, dp2n));\n"
                       "float dp3 = dot(tc3.xyz, sbyte(t1.rgb, 0, 256, 127));\n"
                       "float3 nrm3 = float3(dp1, dp2, dp3), eye3 = float3(tc1.w, tc2.w, tc3.w);\n"
                       "float3 refl3 = 2 * nrm3 * dot(nrm3, eye3) / dot(nrm3, nrm3) - eye3;\n"
                       "float4 t3 = tex3.Sample(smp3, refl3);\n"));

  struct Case {
    uint32_t mode, mapping;
    const char* expected;
  };
  // Mapping 1 decodes with sbyte(128, 128, 127), while mappings 0 and 9 use t0.rgb as is. Mode 9
  // samples float2(dp1, dp2), modes 10 and 17 yield zero, and 14 takes the xy of float3(dp0, dp1,
  // dp2).
  const Case cases[] = {
      {9, 1, "float dp2 = dot(tc2.xyz, sbyte(t0.rgb, 128, 128, 127));\n"
             "float4 t2 = tex2.Sample(smp2, (float2(dp1, dp2)) + texsize[2].zw);\n"},
      {10, 0, "float dp2 = dot(tc2.xyz, t0.rgb);\nfloat4 t2 = 0;\n"},
      {17, 9, "float dp2 = dot(tc2.xyz, t0.rgb);\nfloat4 t2 = 0;\n"},
      {14, 0, "float dp2 = dot(tc2.xyz, t0.rgb);\nfloat4 t2 = tex2.Sample(smp2, ((float3(dp0, dp1, dp2)).xy) + texsize[2].zw);\n"},
  };
  for (const Case& c : cases) {
    PixelKey k = Programmable({0, 0, c.mode}, {k2D, k2D, k2D});
    k.dot_mapping = c.mapping << 4;
    EXPECT_TRUE(Contains(Body(k), c.expected)) << c.mode << "\n" << Body(k);
  }
}

TEST(PixelShaderTest, AlphaKillExemptsModesWithoutFetch) {
  // With every stage marked, only stage 2 in mode 1 gets a discard; modes 5, 10 and 0 fetch
  // nothing to test.
  PixelKey key = Programmable({5, 10, 1, 0}, {k2D, k2D, k2D, k2D});
  key.alpha_kill_mask = 0xF;
  const std::string body = Body(key);
  EXPECT_FALSE(Contains(body, "if (t0.a == 0) discard;"));
  EXPECT_FALSE(Contains(body, "if (t1.a == 0) discard;"));
  EXPECT_TRUE(Contains(body, "if (t2.a == 0) discard;\nfloat4 r0 = float4(0, 0, 0, t0.a), r1 = 0;\n"));
  EXPECT_FALSE(Contains(body, "if (t3.a == 0) discard;"));
  // With stage 0 in mode 5, r0 takes its alpha from t0.a; with stage 0 in mode 0, it takes 1.
  EXPECT_TRUE(Contains(Body(Programmable({0}, {k2D})), "float4 r0 = float4(0, 0, 0, 1), r1 = 0;\n"));
}

TEST(PixelShaderTest, OutputWithAndWithoutFinalCombiner) {
  PixelKey key = Programmable({0}, {k2D});
  // With final_inputs_efg zero, fog is blended into r0 inline. Setting it to 0x0C00 makes the
  // final combiner build outc, and the inline fog lerp disappears.
  EXPECT_TRUE(Contains(Body(key),
                       "float4 outc = float4(lerp(fogin.rgb, saturate(r0.rgb), fogin.a), saturate(r0.a));\n"
                       "outc.rgb = saturate(outc.rgb);\nreturn outc;\n}\n"));
  key.final_inputs_efg = 0x0C00;
  const std::string body = Body(key);
  EXPECT_TRUE(Contains(body, "float4 outc;\noutc.rgb = "));
  EXPECT_FALSE(Contains(body, "lerp(fogin.rgb"));
}

TEST(PixelShaderTest, TwoSidedColourAndAlphaTest) {
  PixelKey key{};
  key.two_sided_colour = 1;
  key.alpha_test = 1;
  const std::string text = Generate(key);
  // Two-sided colour picks front or back colours by SV_IsFrontFace, and the alpha test runs on
  // outc.a before the final saturate.
  EXPECT_TRUE(Contains(text, "    float4 v0 = front ? i.d0 : i.b0, v1 = front ? i.d1 : i.b1;\n"));
  EXPECT_TRUE(Contains(text, "alphatest(outc.a);\noutc.rgb = saturate(outc.rgb);\nreturn outc;\n}\n"));
}

TEST(PixelShaderTest, UnstretchIsOnePassOverTheSameText) {
  PixelKey key = Programmable({1, 3, 0, 4}, {k2D, kCube, k2D, k2D});
  const std::string plain = Generate(key);
  key.unstretch = 1;
  // Unstretch is one rewrite of the finished plain text, and it must change the text for these
  // modes.
  EXPECT_EQ(Generate(key), ApplyUnstretch(plain));
  EXPECT_NE(Generate(key), plain);
}

// Each override returns recognisable text carrying the stage number, so the checks show where each
// hook landed.
struct RecordingHooks : ShaderHooks {
  std::string SpreadScaleText(const StageTextureInfo&) const override { return "2.5"; }
  std::string CubeSampleText(const StageTextureInfo&, int stage, const std::string& coords) const override {
    return ShaderPrintf("cubefetch%d(%s)", stage, coords.c_str());
  }
  std::string AfterSampleText(const StageTextureInfo&, int stage) const override {
    return ShaderPrintf("// after %d\n", stage);
  }
  std::string FinalColourText() const override { return "// final\n"; }
};

TEST(PixelShaderTest, HooksAreSplicedIn) {
  RecordingHooks hooks;
  InstallShaderHooks(&hooks);
  PixelKey key = Programmable({3, 1}, {kCube, {1, 0, 0, kStageSpread}});
  const std::string programmable = Body(key);
  PixelKey fixed{};
  fixed.stage_textures[0] = kCube;
  fixed.stages[0] = {2, 2, 0, 0, 2, 2, 0, 0, 1};
  const std::string fixed_body = Body(fixed);
  // Both bodies are generated while the hooks are installed. Uninstalling right after restores the
  // defaults for later tests.
  InstallShaderHooks(nullptr);
  // The cube sample is replaced by the hook both in programmable mode 3 and in fixed function,
  // with the after-sample text right behind it. The spread scale 2.5 replaces the default 1, and
  // the final text lands just before return.
  EXPECT_TRUE(Contains(programmable, "float4 t0 = cubefetch0(tc0.xyz);\n// after 0\n"));
  EXPECT_TRUE(Contains(programmable, "spread[1], 2.5);\n// after 1\n"));
  EXPECT_TRUE(Contains(programmable, "// final\nreturn outc;\n"));
  EXPECT_TRUE(Contains(fixed_body, "float4 t0 = cubefetch0(tc0.xyz);\n// after 0\n"));
}

// Draws generate on the render thread while the ahead-of-time pass generates
// on the initialisation thread: no shared state may leak between calls.
TEST(PixelShaderTest, SameTextOnManyThreads) {
  // The key mixes projective, no-texture, dot-product and final-combiner paths, so more of the
  // generator runs on each thread.
  PixelKey key = Programmable({1, 10, 11, 12}, {k2D, {0, 0, 0, 0}, kCube, kCube});
  key.combiner_count = 2;
  key.rgb_inputs[1] = 0x08040C0D;
  key.rgb_outputs[1] = 0x1C0C4;
  key.final_inputs_efg = 0x0C00;
  const std::string expected = Generate(key);
  std::vector<std::string> texts(8);
  std::vector<std::thread> threads;
  for (std::string& text : texts) {
    // Each thread owns its output string and only reads the shared key. Eight threads making 50
    // calls each overlap, and every final text must match the single-threaded one.
    threads.emplace_back([&key, &text] {
      for (int n = 0; n < 50; ++n) GeneratePixelShader(text, key);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& text : texts) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace gpu
