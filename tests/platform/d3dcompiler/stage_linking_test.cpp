/*
 * Compiles small HLSL stages through D3DCompile and checks LinkStageInputs. Each pixel-shader
 * input must get the location that the vertex shader's output for the same semantic holds, with
 * the SPIR-V patched in place. An input that the previous stage never writes must be refused.
 */
#include "platform/d3dcompiler/stage_linking.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <string>

#include "platform/d3dcompiler/d3dcompiler.h"

namespace d3dcompiler {
namespace {

// Uses EXPECT rather than ASSERT so that both blobs are released. A failed compile returns an
// empty container, and the calling test then fails its own checks.
ShaderContainer CompileOrDie(const std::string& hlsl, const char* profile) {
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  HRESULT hr = D3DCompile(hlsl.data(), hlsl.size(), nullptr, nullptr, nullptr, "main", profile, 0, 0, &code,
                          &errors);
  EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  ShaderContainer c;
  if (code != nullptr) {
    EXPECT_TRUE(ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), &c));
    code->Release();
  }
  if (errors != nullptr) errors->Release();
  return c;
}

const char kVertex[] = R"(
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; float2 uv0 : TEXCOORD0; float2 uv1 : TEXCOORD1; };
VOut main(float4 p : POSITION) { VOut o; o.pos = p; o.col = p; o.uv0 = p.xy; o.uv1 = p.zw; return o; }
)";

TEST(StageLinkingTest, GivesInputsTheProducersLocationsBySemantic) {
  ShaderContainer vs = CompileOrDie(kVertex, "vs_5_0");
  // Reads a subset, in another order: glslang alone would put TEXCOORD1 at 0.
  ShaderContainer ps = CompileOrDie(
      "float4 main(float2 b : TEXCOORD1, float4 c : color0) : SV_Target { return c * b.x; }", "ps_5_0");
  ASSERT_EQ(ps.inputs.size(), 2u);
  std::string error;
  // Matching is by semantic name without regard to case, so the lower-case color0 finds COLOR0.
  ASSERT_TRUE(LinkStageInputs(vs, &ps, &error)) << error;
  for (const SignatureElement& in : ps.inputs) {
    const SignatureElement* out = FindSignatureElement(vs.outputs, in.semantic, in.semantic_index);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in.location, out->location) << in.semantic;
    // The word at location_word must now hold the producer's location, and the patched module must
    // still pass Vulkan 1.1 validation.
    EXPECT_EQ(ps.spirv[in.location_word], out->location) << in.semantic;
  }
  EXPECT_TRUE(spvtools::SpirvTools(SPV_ENV_VULKAN_1_1).Validate(ps.spirv));
}

TEST(StageLinkingTest, RefusesInputsThePreviousStageDoesNotWrite) {
  ShaderContainer vs = CompileOrDie(kVertex, "vs_5_0");
  ShaderContainer ps = CompileOrDie("float4 main(float4 n : NORMAL) : SV_Target { return n; }", "ps_5_0");
  std::vector<uint32_t> before = ps.spirv;
  std::string error;
  EXPECT_FALSE(LinkStageInputs(vs, &ps, &error));
  // The error names the semantic with its index appended, and the module is left untouched.
  EXPECT_NE(error.find("NORMAL0"), std::string::npos) << error;
  EXPECT_EQ(ps.spirv, before) << "nothing is rewritten on failure";
}

}  // namespace
}  // namespace d3dcompiler
