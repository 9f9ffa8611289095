/*
 * Pins the fixed HLSL texts the shader generator emits and the hooks that vary them. Each fixed
 * text is checked by exact length and Hash64 value, and the header's shape is spot-checked. The
 * shadow helper is checked in both depth conventions through the global ReversedDepth switch, and
 * default and installed ShaderHooks are shown to reach EmitShaderHeader. ShaderPrintf is checked
 * for formatting and for its 1023-character cap; tests that touch the globals leave ReversedDepth
 * false and the hooks uninstalled.
 */
#include "gpu/shadergen/hlsl_frame.h"

#include <gtest/gtest.h>

#include "gpu/d3d12/reversed_depth.h"
#include "gpu/shadergen/hash64.h"
#include "gpu/shadergen/hlsl_texts.h"
#include "gpu/shadergen/vertex_wrap.h"

namespace gpu {
namespace {

// Every fixed text by its length and its hash: one changed character is a
// new compile key and invalidates every user's shader cache.
TEST(HlslFrameTest, FixedTextsAreExact) {
  // Each case carries its name, so a failing length or hash says which text changed.
  struct Case {
    const char* name;
    std::string text;
    size_t length;
    uint64_t hash;
  };
  const Case cases[] = {
      {"header", EmitShaderHeader(), 791, 0x57F940955D0319C3ull},
      {"vertex helpers", std::string(hlsl::kVertexHelperLibrary), 1345, 0x11135A7DAB2C032Bull},
      {"sbyte", std::string(hlsl::kSbyteHelper), 177, 0xFE5C5628144AABA0ull},
      {"shadow", DefaultShadowHelperText(true), 323, 0xB44806E31C861653ull},
      {"spreadtap", std::string(hlsl::kSpreadtapAlphatestHelpers), 631, 0x5B5ECAFDF86103CFull},
      {"preamble", std::string(hlsl::kVertexPreamble), 545, 0x8D1F9C8E8769FF08ull},
      {"epilogue", std::string(hlsl::kProgramEpilogue), 1343, 0x6A6A48F847EBCE2Bull},
      {"fixed epilogue", std::string(hlsl::kFixedEpilogue), 550, 0xD7A75689C6F550C9ull},
      {"UnpackNp3", std::string(hlsl::kUnpackNp3Function), 170, 0xC3BB0FC08369522Eull},
      {"ReversedClip", std::string(hlsl::kReversedClipFunction), 147, 0xC30E9D3FE902A374ull},
      {"unstretch", std::string(hlsl::kUnstretchFunction), 181, 0xB80BFDA69E5D8333ull},
      {"point body", std::string(hlsl::kPointGeometryBody), 589, 0x2EA011C78BFAAC46ull},
  };
  // The length check shows an added or dropped character as a size difference, while the hash
  // catches edits that keep the length.
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.size(), c.length) << c.name;
    EXPECT_EQ(Hash64(c.text, kShaderSeed), c.hash) << c.name;
  }
}

TEST(HlslFrameTest, HeaderShape) {
  const std::string header = EmitShaderHeader();
  EXPECT_EQ(header.front(), '\n');
  EXPECT_EQ(header.substr(header.size() - 3), "};\n");
  EXPECT_NE(header.find("    float4x4 wvp;\n    float4 ext;\n    float4 spread[4];\n"), std::string::npos);
  // The header's first character is a newline, so searching for "\n#" also covers its very first
  // line: no line may start with a preprocessor directive.
  EXPECT_EQ(header.find("\n#"), std::string::npos);
  // A point-sprite shader is exactly the 791-byte header followed by the 589-byte point body, with
  // nothing inserted between them.
  EXPECT_EQ(GeneratePointSpriteShader().size(), 791u + 589u);
}

TEST(HlslFrameTest, ShadowComparisonFollowsDepthConvention) {
  const std::string reversed = DefaultShadowHelperText(true);
  const std::string plain = DefaultShadowHelperText(false);
  // The reversed form compares against 1 - clamp(z, 0, mx) / mx. The four characters "1 - " are
  // the only difference in length.
  EXPECT_NE(reversed.find("(s, uv, 1 - clamp(z, 0, mx) / mx).xxxx;\n}\n"), std::string::npos);
  EXPECT_NE(plain.find("(s, uv, clamp(z, 0, mx) / mx).xxxx;\n}\n"), std::string::npos);
  EXPECT_EQ(reversed.size() - plain.size(), 4u);

  // The shadow text follows ReversedDepth at the time of each call, so flipping it between calls
  // changes the result.
  ReversedDepth = true;
  EXPECT_EQ(ActiveShaderHooks().ShadowHelperText(), reversed);
  ReversedDepth = false;
  EXPECT_EQ(ActiveShaderHooks().ShadowHelperText(), plain);
}

TEST(HlslFrameTest, DefaultHookTexts) {
  const ShaderHooks& hooks = ActiveShaderHooks();
  // A 2D stage with no flags; each default hook returns the same fixed text whatever the stage.
  StageTextureInfo info{1, 0, 0, 0};
  EXPECT_EQ(hooks.ExtraConstantsText(), "    float4 ext;\n");
  EXPECT_EQ(hooks.SpreadScaleText(info), "1");
  EXPECT_EQ(hooks.CubeSampleText(info, 0, "tc0.xyz"), "");
  EXPECT_EQ(hooks.AfterSampleText(info, 0), "");
  EXPECT_EQ(hooks.FinalColourText(), "outc.rgb = saturate(outc.rgb);\n");
}

// Overrides only ExtraConstantsText, so every other hook keeps its default.
struct NoExtraConstants : ShaderHooks {
  std::string ExtraConstantsText() const override { return ""; }
};

TEST(HlslFrameTest, InstalledHooksReachTheHeader) {
  NoExtraConstants hooks;
  InstallShaderHooks(&hooks);
  // The header must be emitted while the hooks are installed. Passing nullptr afterwards restores
  // the defaults, as the 791-byte header that follows shows.
  const std::string header = EmitShaderHeader();
  InstallShaderHooks(nullptr);
  // The default line "    float4 ext;\n" is 16 characters: four spaces, 11 for the declaration,
  // and the newline.
  EXPECT_EQ(header.size(), 791u - 16u);
  EXPECT_NE(header.find("    float4x4 wvp;\n    float4 spread[4];\n"), std::string::npos);
  EXPECT_EQ(EmitShaderHeader().size(), 791u);
}

TEST(HlslFrameTest, ShaderPrintfFormatsAndTruncates) {
  EXPECT_EQ(ShaderPrintf("lt[%d].xyz %s", 7, "x"), "lt[7].xyz x");
  const std::string long_text(2000, 'a');
  // A 2000-character argument comes back as its first 1023 characters, and a 1023-character
  // argument passes through whole.
  EXPECT_EQ(ShaderPrintf("%s", long_text.c_str()), long_text.substr(0, 1023));
  EXPECT_EQ(ShaderPrintf("%s", long_text.substr(0, 1023).c_str()).size(), 1023u);
}

}  // namespace
}  // namespace gpu
