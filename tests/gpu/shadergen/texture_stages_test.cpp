/*
 * Checks the shader-text builders for fixed-function texture stages at three levels. StageArgText
 * turns one argument code into a register expression, EmitTextureStageOps combines
 * already-formatted argument texts by an operation code, and EmitTextureStageStatement joins a
 * stage's colour and alpha results into one HLSL block. Each table pairs an input with the exact
 * text expected, so any change to spacing or parentheses in the builders must be mirrored here.
 */
#include "gpu/shadergen/texture_stages.h"

#include <gtest/gtest.h>

namespace gpu {
namespace {

TEST(StageArgTextTest, SourcesAndModifiers) {
  struct Case {
    uint32_t code;
    int stage;
    bool alpha;
    const char* expected;
  };
  // The low four bits pick the register: 0 is v0, 1 cur, 2 the stage's texture, 3 tfactor, 4 v1, 5
  // tmp, and 6, 7 and 15 fall back to cur. Bit 0x10 wraps the value as (1 - x), 0x20 replicates
  // alpha, and 0x30 applies both with alpha first. For 0x102 the higher bit is ignored, and stage
  // 2 names t2.
  const Case cases[] = {
      {2, 1, false, "(t1).rgb"},          {0x12, 1, false, "((1 - t1)).rgb"},
      {0x22, 1, false, "((t1).aaaa).rgb"}, {0x32, 1, false, "((1 - (t1).aaaa)).rgb"},
      {0x32, 1, true, "((1 - (t1).aaaa)).a"}, {0, 0, false, "(v0).rgb"},
      {1, 0, false, "(cur).rgb"},          {3, 0, true, "(tfactor).a"},
      {4, 0, false, "(v1).rgb"},           {5, 0, false, "(tmp).rgb"},
      {6, 0, false, "(cur).rgb"},          {7, 0, false, "(cur).rgb"},
      {15, 0, false, "(cur).rgb"},         {0x102, 2, false, "(t2).rgb"},
  };
  // The alpha flag only changes the final swizzle from .rgb to .a; the modifiers apply the same
  // way in both.
  for (const Case& c : cases) EXPECT_EQ(StageArgText(c.code, c.stage, c.alpha), c.expected) << c.code;
}

// Arguments 1 = texture, 2 = diffuse, 0 = tfactor on stage 0.
TEST(TextureStageOpsTest, ColourAndAlphaExpressions) {
  const std::string t = "(t0).rgb", v = "(v0).rgb", f = "(tfactor).rgb";
  const std::string ta = "(t0).a", va = "(v0).a", fa = "(tfactor).a";
  struct Case {
    uint32_t op;
    const char* colour;
    const char* alpha;
  };
  // Ops 12 to 16 take their blend weight from a fixed register name such as v0.a rather than from
  // the arguments passed in, while 24 weighs by argument 0 itself. For 18 to 21 the alpha form is
  // argument 1 alone. Op 22 widens each alpha into float3(a,0,0) so that dot still applies. Ops
  // 17, 25, 26 and the out-of-range 200 all return the current register unchanged.
  const Case cases[] = {
      {2, "(t0).rgb", "(t0).a"},
      {3, "(v0).rgb", "(v0).a"},
      {4, "(t0).rgb * (v0).rgb", "(t0).a * (v0).a"},
      {5, "(t0).rgb * (v0).rgb * 2", "(t0).a * (v0).a * 2"},
      {6, "(t0).rgb * (v0).rgb * 4", "(t0).a * (v0).a * 4"},
      {7, "(t0).rgb + (v0).rgb", "(t0).a + (v0).a"},
      {8, "(t0).rgb + (v0).rgb - 0.5", "(t0).a + (v0).a - 0.5"},
      {9, "((t0).rgb + (v0).rgb - 0.5) * 2", "((t0).a + (v0).a - 0.5) * 2"},
      {10, "(t0).rgb - (v0).rgb", "(t0).a - (v0).a"},
      {11, "(t0).rgb + (v0).rgb * (1 - (t0).rgb)", "(t0).a + (v0).a * (1 - (t0).a)"},
      {12, "lerp((v0).rgb, (t0).rgb, v0.a)", "lerp((v0).a, (t0).a, v0.a)"},
      {13, "lerp((v0).rgb, (t0).rgb, cur.a)", "lerp((v0).a, (t0).a, cur.a)"},
      {14, "lerp((v0).rgb, (t0).rgb, t0.a)", "lerp((v0).a, (t0).a, t0.a)"},
      {15, "lerp((v0).rgb, (t0).rgb, tfactor.a)", "lerp((v0).a, (t0).a, tfactor.a)"},
      {16, "(t0).rgb + (v0).rgb * (1 - t0.a)", "(t0).a + (v0).a * (1 - t0.a)"},
      {17, "cur.rgb", "cur.a"},
      {18, "(t0).rgb + (v0).rgb * (t0).a", "(t0).a"},
      {19, "(t0).rgb * (v0).rgb + (t0).a", "(t0).a"},
      {20, "(t0).rgb + (v0).rgb * (1 - (t0).a)", "(t0).a"},
      {21, "(1 - (t0).rgb) * (v0).rgb + (t0).a", "(t0).a"},
      {22, "saturate(dot(((t0).rgb - 0.5) * 2, ((v0).rgb - 0.5) * 2))",
       "saturate(dot((float3((t0).a,0,0) - 0.5) * 2, (float3((v0).a,0,0) - 0.5) * 2))"},
      {23, "(tfactor).rgb + (t0).rgb * (v0).rgb", "(tfactor).a + (t0).a * (v0).a"},
      {24, "lerp((v0).rgb, (t0).rgb, (tfactor).rgb)", "lerp((v0).a, (t0).a, (tfactor).a)"},
      {25, "cur.rgb", "cur.a"},
      {26, "cur.rgb", "cur.a"},
      {200, "cur.rgb", "cur.a"},
  };
  for (const Case& c : cases) {
    // Each op is formatted twice: once with .rgb arguments for the colour channel, and once with
    // .a arguments and the alpha flag set.
    EXPECT_EQ(EmitTextureStageOps(c.op, t, v, f, 0, false), c.colour) << c.op;
    EXPECT_EQ(EmitTextureStageOps(c.op, ta, va, fa, 0, true), c.alpha) << c.op;
  }
}

TEST(TextureStageStatementTest, Statements) {
  FixedStageRecord modulate{4, 2, 0, 0, 4, 2, 0, 0, 1};
  EXPECT_EQ(EmitTextureStageStatement(modulate, 0),
            "{ float3 c3 = saturate((t0).rgb * (v0).rgb); float c1 = saturate((t0).a * (v0).a); "
            "cur = float4(c3, c1); }\n");
  FixedStageRecord to_temp = modulate;
  // A result argument of 5 sends the stage's output to tmp, the same code that StageArgText reads
  // as tmp.
  to_temp.result_arg = 5;
  EXPECT_EQ(EmitTextureStageStatement(to_temp, 0),
            "{ float3 c3 = saturate((t0).rgb * (v0).rgb); float c1 = saturate((t0).a * (v0).a); "
            "tmp = float4(c3, c1); }\n");
  FixedStageRecord alpha_disabled = modulate;
  // With alpha op 1 the alpha channel keeps cur.a instead of computing from its arguments, while
  // colour still modulates.
  alpha_disabled.alpha_op = 1;
  EXPECT_EQ(EmitTextureStageStatement(alpha_disabled, 0),
            "{ float3 c3 = saturate((t0).rgb * (v0).rgb); float c1 = saturate(cur.a); cur = float4(c3, c1); }\n");
  // The statement wraps each channel's expression in one more saturate, so dot3's already
  // saturated result appears nested twice.
  FixedStageRecord dot3{22, 2, 0, 0, 22, 2, 0, 0, 1};
  EXPECT_EQ(EmitTextureStageStatement(dot3, 0),
            "{ float3 c3 = saturate(saturate(dot(((t0).rgb - 0.5) * 2, ((v0).rgb - 0.5) * 2))); "
            "float c1 = saturate(saturate(dot((float3((t0).a,0,0) - 0.5) * 2, (float3((v0).a,0,0) - 0.5) * 2))); "
            "cur = float4(c3, c1); }\n");
}

}  // namespace
}  // namespace gpu
