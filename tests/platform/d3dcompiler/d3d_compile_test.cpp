/*
 * Tests D3DCompile, which turns HLSL into a container holding SPIR-V and reflection data. Compile
 * wraps every call: it keeps the result code and error text, parses the container, validates the
 * SPIR-V for Vulkan 1.1 and disassembles it with friendly names. The tests then check reflection
 * fields and search the disassembly for entry points, built-ins and decorations. Other tests cover
 * argument errors, defines and include handlers, file includes, repeated compiles on many threads,
 * shaders from the shader generator, and D3DCreateBlob.
 */
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/shadergen/pixel_shader.h"
#include "gpu/shadergen/vertex_program.h"
#include "gpu/shadergen/vertex_wrap.h"
#include "platform/d3dcompiler/d3dcompiler.h"
#include "platform/d3dcompiler/shader_container.h"
#include "tests/gpu/shadergen/vertex_program_encoding.h"
#include "tests/support/temp_dir.h"

namespace d3dcompiler {
namespace {

// hr starts as E_FAIL, so a Result that was never filled reads as a failure.
struct Result {
  HRESULT hr = E_FAIL;
  std::string errors;
  ShaderContainer container;
  std::string disassembly;
};

// Returns the blob's text without its final NUL, or an empty string for a null blob, so
// regex_search and find see only the message.
std::string BlobText(ID3DBlob* blob) {
  if (blob == nullptr) return {};
  std::string text(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
  EXPECT_TRUE(!text.empty() && text.back() == '\0') << "error blob is not NUL-terminated";
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Compiles like the renderer does (no name, defines or includes, flags 0)
// unless told otherwise, and checks every output with spirv-tools.
Result Compile(const std::string& hlsl, const char* entry, const char* profile,
               const D3D_SHADER_MACRO* defines = nullptr, ID3DInclude* include = nullptr) {
  // On success the code blob must be non-null and parse. On failure it must stay null. Both blobs
  // are released here, so a Result owns no COM references.
  Result r;
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  r.hr = D3DCompile(hlsl.data(), hlsl.size(), nullptr, defines, include, entry, profile, 0, 0, &code,
                    &errors);
  r.errors = BlobText(errors);
  if (errors != nullptr) errors->Release();
  if (SUCCEEDED(r.hr)) {
    EXPECT_NE(code, nullptr);
    std::string why;
    EXPECT_TRUE(ParseShaderContainer(code->GetBufferPointer(), code->GetBufferSize(), &r.container, &why))
        << why;
    // Validation messages are collected and printed if the module fails the Vulkan 1.1 rules.
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                                 const char* m) { messages += m; });
    EXPECT_TRUE(tools.Validate(r.container.spirv)) << messages;
    // Friendly names let Decorations and the tests match variables such as %tex by their HLSL
    // names.
    tools.Disassemble(r.container.spirv, &r.disassembly, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES);
  } else {
    EXPECT_EQ(code, nullptr);
  }
  if (code != nullptr) code->Release();
  return r;
}

// Covers float, uint and int vertex inputs, a numbered custom semantic (ATTR3), vertex and
// instance IDs, and a cbuffer at b1.
const char kVertexShader[] = R"(
cbuffer VC : register(b1) { float4x4 mvp; float4 tint; };
struct VIn {
  float3 pos : POSITION;
  float2 uv0 : TEXCOORD0;
  float2 uv1 : TEXCOORD1;
  uint4 bones : BLENDINDICES;
  int4 attr : ATTR3;
  float4 col : COLOR;
  uint vid : SV_VertexID;
  uint iid : SV_InstanceID;
};
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; float2 uv : TEXCOORD0; };
VOut main(VIn i) {
  VOut o;
  o.pos = mul(mvp, float4(i.pos, 1));
  o.col = i.col * tint + float4(i.bones.xyz + i.attr.xyz, 0) * (float)(i.vid + i.iid);
  o.uv = i.uv0 + i.uv1;
  return o;
}
)";

// Covers SRVs in two register spaces, a comparison sampler, two colour targets, SV_Depth and
// SV_IsFrontFace.
const char kPixelShader[] = R"(
Texture2D tex : register(t3);
Texture2DArray layers : register(t1, space2);
SamplerState smp : register(s2);
SamplerComparisonState shadow : register(s0);
Texture2D<float> depth : register(t0);
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; float2 uv : TEXCOORD0; };
struct POut { float4 c0 : SV_Target0; float4 c1 : SV_Target1; float d : SV_Depth; };
POut psmain(VOut i, bool front : SV_IsFrontFace) {
  POut o;
  float s = depth.SampleCmpLevelZero(shadow, i.uv, 0.5);
  o.c0 = tex.Sample(smp, i.uv) * i.col * s;
  o.c1 = layers.Sample(smp, float3(i.uv, 1)) * (front ? 1 : 0.5);
  o.d = i.pos.z + i.pos.w * 0;
  return o;
}
)";

// Turns each input point into a four-vertex triangle strip.
const char kPointSpriteShader[] = R"(
cbuffer DC : register(b0) { float2 half_size; };
struct GIn { float4 pos : SV_Position; float4 col : COLOR0; };
struct GOut { float4 pos : SV_Position; float4 col : COLOR0; float2 uv : TEXCOORD0; };
[maxvertexcount(4)]
void main(point GIn p[1], inout TriangleStream<GOut> stream) {
  const float2 corners[4] = { float2(-1, 1), float2(1, 1), float2(-1, -1), float2(1, -1) };
  [unroll] for (int k = 0; k < 4; ++k) {
    GOut o;
    o.pos = p[0].pos + float4(corners[k] * half_size * p[0].pos.w, 0, 0);
    o.col = p[0].col;
    o.uv = corners[k] * float2(0.5, -0.5) + 0.5;
    stream.Append(o);
  }
  stream.RestartStrip();
}
)";

// Covers a writable texture, a structured buffer in space 1, a read-only structured buffer, a
// typed buffer, a cbuffer and an atomic add.
const char kComputeShader[] = R"(
RWTexture2D<float4> output : register(u1);
RWStructuredBuffer<uint> counts : register(u0, space1);
StructuredBuffer<float4> weights : register(t2);
Buffer<float4> table : register(t4);
cbuffer Params : register(b0) { uint2 size; };
[numthreads(8, 8, 1)]
void cs_main(uint3 id : SV_DispatchThreadID, uint gi : SV_GroupIndex) {
  if (any(id.xy >= size)) return;
  output[id.xy] = weights[id.x] + table.Load(id.y);
  InterlockedAdd(counts[gi], 1);
}
)";

TEST(D3DCompileTest, CompilesEveryProfile) {
  struct Case {
    const char* source;
    const char* entry;
    const char* profile;
    ShaderStage stage;
    const char* execution_model;
  };
  // Both a 4_x and a 5_0 profile are tried for each stage except compute, which has only cs_5_0.
  const Case cases[] = {
      {kVertexShader, "main", "vs_5_0", ShaderStage::kVertex, "Vertex"},
      {kVertexShader, "main", "vs_4_0", ShaderStage::kVertex, "Vertex"},
      {kPixelShader, "psmain", "ps_5_0", ShaderStage::kPixel, "Fragment"},
      {kPixelShader, "psmain", "ps_4_1", ShaderStage::kPixel, "Fragment"},
      {kPointSpriteShader, "main", "gs_5_0", ShaderStage::kGeometry, "Geometry"},
      {kPointSpriteShader, "main", "gs_4_0", ShaderStage::kGeometry, "Geometry"},
      {kComputeShader, "cs_main", "cs_5_0", ShaderStage::kCompute, "GLCompute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Result r = Compile(c.source, c.entry, c.profile);
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_EQ(r.container.stage, c.stage);
    EXPECT_EQ(r.container.entry_point, c.entry);
    // The SPIR-V execution model name follows OpEntryPoint in the disassembly, for example
    // "OpEntryPoint Fragment".
    EXPECT_NE(r.disassembly.find(std::string("OpEntryPoint ") + c.execution_model), std::string::npos);
    // The Google HLSL extensions are stripped: drivers need not know them.
    EXPECT_EQ(r.disassembly.find("GOOGLE"), std::string::npos);
    EXPECT_EQ(r.disassembly.find("UserSemantic"), std::string::npos);
  }
}

TEST(D3DCompileTest, ReportsErrorsInTheErrorBlob) {
  struct Case {
    const char* name;
    std::string source;
    const char* entry;
    const char* profile;
    const char* expected;  // regex the error text must contain
  };
  const Case cases[] = {
      {"syntax error", "float4 main() : SV_Target {\n  return float4(1, 2, 3, 4) +;\n}\n", "main", "ps_5_0",
       R"(^\(2\): error: )"},
      {"undeclared name", "float4 main() : SV_Target {\n\n  return colour;\n}\n", "main", "ps_5_0",
       R"(\(3\): error: 'colour' : unknown variable)"},
      {"missing entry point", "float4 main() : SV_Target { return 1; }\n", "psmain", "ps_5_0", "psmain"},
      {"unknown profile", "float4 main() : SV_Target { return 1; }\n", "main", "ps_6_0",
       "unsupported target profile 'ps_6_0'"},
      {"register beyond its class", "Texture2D t : register(t70);\nSamplerState s;\n"
       "float4 main() : SV_Target { return t.Sample(s, 0); }\n", "main", "ps_5_0", "register t70"},
  };
  for (const Case& c : cases) {
    Result r = Compile(c.source, c.entry, c.profile);
    EXPECT_EQ(r.hr, E_FAIL) << c.name;
    EXPECT_TRUE(std::regex_search(r.errors, std::regex(c.expected))) << c.name << ": " << r.errors;
  }
}

TEST(D3DCompileTest, RejectsMissingArguments) {
  // Starts as a non-null value so the check below shows that a rejected call resets the output
  // pointer.
  ID3DBlob* code = reinterpret_cast<ID3DBlob*>(1);
  const char text[] = "float4 main() : SV_Target { return 1; }";
  EXPECT_EQ(D3DCompile(nullptr, 0, nullptr, nullptr, nullptr, "main", "ps_5_0", 0, 0, &code, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(D3DCompile(text, sizeof text, nullptr, nullptr, nullptr, "main", nullptr, 0, 0, &code, nullptr),
            E_INVALIDARG);
  // The length may count the terminating NUL.
  EXPECT_EQ(D3DCompile(text, sizeof text, nullptr, nullptr, nullptr, "main", "ps_5_0", 0, 0, &code, nullptr),
            S_OK);
  code->Release();
}

// Decorations of the named variable in the friendly-names disassembly.
std::string Decorations(const std::string& disassembly, const std::string& name) {
  std::string out;
  // The optional _N suffix matches the friendly names the disassembler gives when names repeat.
  // Each match adds "DescriptorSet n;" or "Binding n;" in the order they appear, so "tex" gives
  // "DescriptorSet 0;Binding 35;".
  std::regex line("OpDecorate %" + name + "(?:_\\d+)? ((?:DescriptorSet|Binding) \\d+)");
  for (std::sregex_iterator it(disassembly.begin(), disassembly.end(), line), end; it != end; ++it)
    out += (*it)[1].str() + ";";
  return out;
}

TEST(D3DCompileTest, MapsRegistersToFixedBindingsAndReflectsThem) {
  struct Expected {
    const char* name;
    RegisterClass register_class;
    uint32_t register_index, space;
    ResourceKind kind;
    ResourceDimension dimension;
    const char* spirv_decorations;
  };
  // The expected bindings add the register index to a fixed base for each class: samplers from 16,
  // SRVs from 32, UAVs from 96. The register space becomes the descriptor set. For example, t1 in
  // space 2 gives set 2, binding 33.
  const Expected pixel[] = {
      {"tex", RegisterClass::kSrv, 3, 0, ResourceKind::kSampledImage, ResourceDimension::kTexture2D,
       "DescriptorSet 0;Binding 35;"},
      {"layers", RegisterClass::kSrv, 1, 2, ResourceKind::kSampledImage, ResourceDimension::kTexture2DArray,
       "DescriptorSet 2;Binding 33;"},
      {"smp", RegisterClass::kSampler, 2, 0, ResourceKind::kSampler, ResourceDimension::kNone,
       "DescriptorSet 0;Binding 18;"},
      {"shadow", RegisterClass::kSampler, 0, 0, ResourceKind::kSampler, ResourceDimension::kNone,
       "DescriptorSet 0;Binding 16;"},
      {"depth", RegisterClass::kSrv, 0, 0, ResourceKind::kSampledImage, ResourceDimension::kTexture2D,
       "DescriptorSet 0;Binding 32;"},
  };
  const Expected compute[] = {
      {"output", RegisterClass::kUav, 1, 0, ResourceKind::kStorageImage, ResourceDimension::kTexture2D,
       "DescriptorSet 0;Binding 97;"},
      {"counts", RegisterClass::kUav, 0, 1, ResourceKind::kStorageBuffer, ResourceDimension::kNone,
       "DescriptorSet 1;Binding 96;"},
      {"weights", RegisterClass::kSrv, 2, 0, ResourceKind::kStorageBuffer, ResourceDimension::kNone,
       "DescriptorSet 0;Binding 34;"},
      {"table", RegisterClass::kSrv, 4, 0, ResourceKind::kUniformTexelBuffer, ResourceDimension::kBuffer,
       "DescriptorSet 0;Binding 36;"},
      {"Params", RegisterClass::kCbv, 0, 0, ResourceKind::kConstantBuffer, ResourceDimension::kNone, ""},
  };
  struct Shader {
    const char* source;
    const char* entry;
    const char* profile;
    const Expected* expected;
    size_t count;
  };
  const Shader shaders[] = {{kPixelShader, "psmain", "ps_5_0", pixel, std::size(pixel)},
                            {kComputeShader, "cs_main", "cs_5_0", compute, std::size(compute)}};
  for (const Shader& s : shaders) {
    Result r = Compile(s.source, s.entry, s.profile);
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    EXPECT_EQ(r.container.resources.size(), s.count) << s.profile;
    for (size_t k = 0; k < s.count; ++k) {
      const Expected& e = s.expected[k];
      SCOPED_TRACE(e.name);
      const ResourceBinding* found = nullptr;
      // Matches by name, so the order of the reflected resources does not matter.
      for (const ResourceBinding& b : r.container.resources)
        if (b.name == e.name) found = &b;
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->register_class, e.register_class);
      EXPECT_EQ(found->register_index, e.register_index);
      EXPECT_EQ(found->space, e.space);
      EXPECT_EQ(found->kind, e.kind);
      EXPECT_EQ(found->dimension, e.dimension);
      EXPECT_EQ(found->array_size, 1u);
      if (*e.spirv_decorations != 0) {
        EXPECT_EQ(Decorations(r.disassembly, e.name), e.spirv_decorations);
      }
    }
  }
}

TEST(D3DCompileTest, ReflectsConstantBufferSizesArraysAndUnusedResources) {
  const char source[] = R"(
cbuffer VC : register(b1) { float4x4 mvp; float3 eye; float fog; float2 extra[3]; };
cbuffer Unused : register(b2) { float4 never; };
Texture2D maps[4] : register(t8);
Texture2D unused_map : register(t0);
SamplerState smp : register(s0);
float4 main(float2 uv : TEXCOORD0) : SV_Target {
  return maps[2].Sample(smp, uv) * mvp[0] + float4(eye, fog) + extra[2].xyxy;
}
)";
  // Only VC, maps and smp are used, so exactly three of the five declared resources should be
  // reflected.
  Result r = Compile(source, "main", "ps_5_0");
  ASSERT_EQ(r.hr, S_OK) << r.errors;
  std::map<std::string, ResourceBinding> by_name;
  for (const ResourceBinding& b : r.container.resources) by_name[b.name] = b;
  ASSERT_EQ(by_name.count("VC"), 1u);
  // 64 (matrix) + 16 (eye, fog packed together) + two 16-byte elements + 8.
  EXPECT_EQ(by_name["VC"].byte_size, 128u);
  EXPECT_EQ(by_name["VC"].register_index, 1u);
  ASSERT_EQ(by_name.count("maps"), 1u);
  EXPECT_EQ(by_name["maps"].register_index, 8u);
  // An array of four textures is one resource starting at t8, with array_size 4.
  EXPECT_EQ(by_name["maps"].array_size, 4u);
  // Like fxc, resources the code never touches are not part of the shader.
  EXPECT_EQ(by_name.count("Unused"), 0u);
  EXPECT_EQ(by_name.count("unused_map"), 0u);
}

TEST(D3DCompileTest, MapsVertexInputSemanticsToLocations) {
  Result r = Compile(kVertexShader, "main", "vs_5_0");
  ASSERT_EQ(r.hr, S_OK) << r.errors;
  struct Expected {
    const char* semantic;
    uint32_t index;
    ComponentType type;
    uint32_t components;
  };
  // Six of VIn's eight members, because SV_VertexID and SV_InstanceID are not in the input list.
  const Expected inputs[] = {
      {"POSITION", 0, ComponentType::kFloat, 3}, {"TEXCOORD", 0, ComponentType::kFloat, 2},
      {"TEXCOORD", 1, ComponentType::kFloat, 2}, {"BLENDINDICES", 0, ComponentType::kUint, 4},
      {"ATTR", 3, ComponentType::kSint, 4},      {"COLOR", 0, ComponentType::kFloat, 4},
  };
  ASSERT_EQ(r.container.inputs.size(), std::size(inputs));
  // Sixteen slots are enough to show that each location is in range and used by only one input.
  std::vector<bool> taken(16);
  for (const Expected& e : inputs) {
    SCOPED_TRACE(std::string(e.semantic) + std::to_string(e.index));
    const SignatureElement* found = FindSignatureElement(r.container.inputs, e.semantic, e.index);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->component_type, e.type);
    EXPECT_EQ(found->component_count, e.components);
    ASSERT_LT(found->location, taken.size());
    EXPECT_FALSE(taken[found->location]) << "location shared";
    taken[found->location] = true;
    // The location word really is the decoration's literal.
    ASSERT_LT(found->location_word, r.container.spirv.size());
    EXPECT_EQ(r.container.spirv[found->location_word], found->location);
  }
  // System values are Vulkan built-ins, not locations.
  EXPECT_EQ(FindSignatureElement(r.container.inputs, "SV_VERTEXID", 0), nullptr);
  EXPECT_NE(r.disassembly.find("BuiltIn VertexIndex"), std::string::npos);
  EXPECT_NE(r.disassembly.find("BuiltIn InstanceIndex"), std::string::npos);
  EXPECT_NE(r.disassembly.find("BuiltIn Position"), std::string::npos);
  ASSERT_EQ(r.container.outputs.size(), 2u);
  EXPECT_NE(FindSignatureElement(r.container.outputs, "COLOR", 0), nullptr);
  EXPECT_NE(FindSignatureElement(r.container.outputs, "TEXCOORD", 0), nullptr);
}

TEST(D3DCompileTest, MapsSystemValuesToBuiltIns) {
  struct Case {
    const char* source;
    const char* entry;
    const char* profile;
    std::vector<const char*> builtins;
  };
  // The last case reads SV_Position in a pixel shader, which must become FragCoord as in
  // kPixelShader.
  const Case cases[] = {
      {kPixelShader, "psmain", "ps_5_0", {"FragCoord", "FrontFacing", "FragDepth"}},
      {kComputeShader, "cs_main", "cs_5_0", {"GlobalInvocationId", "LocalInvocationIndex"}},
      {kPointSpriteShader, "main", "gs_5_0", {"Position"}},
      {"float4 main(uint id : SV_PrimitiveID, float4 p : SV_Position) : SV_Target { return p * id; }",
       "main", "ps_5_0", {"PrimitiveId", "FragCoord"}},
  };
  for (const Case& c : cases) {
    Result r = Compile(c.source, c.entry, c.profile);
    ASSERT_EQ(r.hr, S_OK) << r.errors;
    for (const char* b : c.builtins)
      EXPECT_NE(r.disassembly.find(std::string("BuiltIn ") + b), std::string::npos) << c.profile << " " << b;
  }
  // SV_TargetN is colour attachment N.
  Result r = Compile(kPixelShader, "psmain", "ps_5_0");
  ASSERT_EQ(r.hr, S_OK);
  // Two colour targets. SV_Depth is the FragDepth built-in, not an output location.
  ASSERT_EQ(r.container.outputs.size(), 2u);
  for (uint32_t n = 0; n < 2; ++n) {
    const SignatureElement* target = FindSignatureElement(r.container.outputs, "SV_Target", n);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->location, n);
  }
  EXPECT_NE(FindSignatureElement(r.container.inputs, "COLOR", 0), nullptr);
  // SV_Position in the pixel input is the FragCoord built-in, so only COLOR and TEXCOORD get
  // locations.
  EXPECT_EQ(FindSignatureElement(r.container.inputs, "SV_POSITION", 0), nullptr);
}

TEST(D3DCompileTest, ExpandsPointsToTriangleStrips) {
  Result r = Compile(kPointSpriteShader, "main", "gs_5_0");
  ASSERT_EQ(r.hr, S_OK) << r.errors;
  for (const char* mode : {"InputPoints", "OutputTriangleStrip", "OutputVertices 4"})
    EXPECT_NE(r.disassembly.find(mode), std::string::npos) << mode;
  EXPECT_NE(r.disassembly.find("OpEmitVertex"), std::string::npos);
  EXPECT_NE(r.disassembly.find("OpEndPrimitive"), std::string::npos);
  // SV_Position is a built-in, so COLOR is the only input with a location. The two outputs are
  // COLOR0 and TEXCOORD0.
  ASSERT_EQ(r.container.inputs.size(), 1u);
  EXPECT_EQ(r.container.inputs[0].semantic, "COLOR");
  EXPECT_EQ(r.container.inputs[0].component_count, 4u);
  EXPECT_EQ(r.container.outputs.size(), 2u);
}

TEST(D3DCompileTest, CompilesMatrixComponentSwizzles) {
  // Mixes zero-based (_m) and one-based names on column-major, row_major-array and 2x2 matrices,
  // swizzles the result again with .wzyx, and puts swizzle-like text inside a comment.
  const char source[] = R"(
cbuffer VC : register(b0) { float4x4 world; row_major float4x3 bones[2]; float2x2 picks; };
float4 main(float4 p : POSITION) : SV_Position {
  float4 row = world._m03_m13_m23_m33;  // a comment ._m00_m11 stays
  float2 one_based = bones[1]._11_12 + world._m00;
  float2 diagonal = picks._m00_m11;
  return p + row + one_based.xyxy + float4(diagonal, 0, 0) + world._41_42_43_44.wzyx;
}
)";
  Result r = Compile(source, "main", "vs_5_0");
  // Only success is checked. CompilesMatrixComponentSwizzles in the lavapipe test checks what the
  // swizzles compute.
  EXPECT_EQ(r.hr, S_OK) << r.errors;
}

TEST(D3DCompileTest, AppliesDefinesAndIncludes) {
  struct Include : ID3DInclude {
    std::map<std::string, std::string> files;
    std::vector<std::string> opened;
    int open_count = 0;
    // Serves only the names in `files` and fails for any other. It records the order of opens and
    // counts opens against closes.
    HRESULT Open(D3D_INCLUDE_TYPE, LPCSTR name, LPCVOID, LPCVOID* data, UINT* bytes) override {
      auto it = files.find(name);
      if (it == files.end()) return E_FAIL;
      opened.push_back(name);
      ++open_count;
      *data = it->second.data();
      *bytes = static_cast<UINT>(it->second.size());
      return S_OK;
    }
    HRESULT Close(LPCVOID) override {
      --open_count;
      return S_OK;
    }
  } include;
  // common.hlsli includes colour.hlsli, so the handler must be called for a nested include as well
  // as the top one.
  include.files["common.hlsli"] = "#include \"colour.hlsli\"\nfloat4 Scale(float4 v) { return v * SCALE; }\n";
  include.files["colour.hlsli"] = "cbuffer C : register(b3) { float4x4 m; };\n"
                                  "float4 Tint() { return m._m00_m01_m02_m03; }\n";
  const char source[] = "#include \"common.hlsli\"\n"
                        "float4 main() : SV_Target { return Scale(Tint()) * FLAG; }\n";
  // The {nullptr, nullptr} entry ends the macro list. FLAG is defined with a null value.
  const D3D_SHADER_MACRO defines[] = {{"SCALE", "2.0"}, {"FLAG", nullptr}, {nullptr, nullptr}};
  Result r = Compile(source, "main", "ps_5_0", defines, &include);
  ASSERT_EQ(r.hr, S_OK) << r.errors;
  // Opens happen in include order: the outer file first, then the one it includes.
  EXPECT_EQ(include.opened, (std::vector<std::string>{"common.hlsli", "colour.hlsli"}));
  EXPECT_EQ(include.open_count, 0) << "every opened include is closed";
  ASSERT_EQ(r.container.resources.size(), 1u);
  // The only resource is cbuffer C from the nested include, at b3.
  EXPECT_EQ(r.container.resources[0].register_index, 3u);

  // Without the defines or the include handler the same text fails.
  EXPECT_EQ(Compile(source, "main", "ps_5_0", nullptr, &include).hr, E_FAIL);
  EXPECT_EQ(Compile(source, "main", "ps_5_0", defines, nullptr).hr, E_FAIL);
}

TEST(D3DCompileTest, StandardFileIncludeReadsRelativeToTheIncludingFile) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  test_support::WriteFile(dir / "sub" / "a.hlsli", "#include \"b.hlsli\"\n");
  test_support::WriteFile(dir / "sub" / "b.hlsli", "float4 Colour() { return float4(1, 0, 0, 1); }\n");
  const std::string text = "#include \"sub/a.hlsli\"\nfloat4 main() : SV_Target { return Colour(); }\n";
  // Passing a source path gives the standard handler a directory to resolve includes from.
  // main.hlsl itself is never written to disk.
  const std::string name = (dir / "main.hlsl").string();
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  // sub/a.hlsli includes plain "b.hlsli", which exists only in sub/. The compile succeeds only if
  // includes are searched from the including file's directory.
  HRESULT hr = D3DCompile(text.data(), text.size(), name.c_str(), nullptr, D3D_COMPILE_STANDARD_FILE_INCLUDE,
                          "main", "ps_5_0", 0, 0, &code, &errors);
  EXPECT_EQ(hr, S_OK) << BlobText(errors);
  if (code != nullptr) code->Release();
  if (errors != nullptr) errors->Release();

  // A missing file is a compile error that names it.
  const std::string missing = "#include \"nowhere.hlsli\"\nfloat4 main() : SV_Target { return 0; }\n";
  hr = D3DCompile(missing.data(), missing.size(), name.c_str(), nullptr, D3D_COMPILE_STANDARD_FILE_INCLUDE,
                  "main", "ps_5_0", 0, 0, &code, &errors);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_NE(BlobText(errors).find("nowhere.hlsli"), std::string::npos) << BlobText(errors);
  if (errors != nullptr) errors->Release();
}

TEST(D3DCompileTest, CompilesOnManyThreadsAtOnce) {
  const char* sources[][3] = {{kVertexShader, "main", "vs_5_0"},
                              {kPixelShader, "psmain", "ps_5_0"},
                              {kPointSpriteShader, "main", "gs_5_0"},
                              {kComputeShader, "cs_main", "cs_5_0"}};
  // Reference outputs come from single-threaded compiles and are compared byte for byte.
  std::vector<std::vector<uint8_t>> reference;
  for (auto& s : sources) {
    ID3DBlob* code = nullptr;
    ASSERT_EQ(D3DCompile(s[0], std::strlen(s[0]), nullptr, nullptr, nullptr, s[1], s[2], 0, 0, &code, nullptr),
              S_OK);
    auto* bytes = static_cast<uint8_t*>(code->GetBufferPointer());
    reference.emplace_back(bytes, bytes + code->GetBufferSize());
    code->Release();
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  // Eight threads each compile six times, rotating through the four sources. For example, thread 2
  // at k = 3 uses source (2 + 3) % 4 = 1, the pixel shader. Each source is compiled by several
  // threads at once, and every output must match its reference.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 6; ++k) {
        auto& s = sources[(t + k) % 4];
        ID3DBlob* code = nullptr;
        HRESULT hr = D3DCompile(s[0], std::strlen(s[0]), nullptr, nullptr, nullptr, s[1], s[2], 0, 0, &code,
                                nullptr);
        const std::vector<uint8_t>& want = reference[(t + k) % 4];
        // FAILED short-circuits the check, so GetBufferSize is not called on a null blob when the
        // compile fails.
        if (FAILED(hr) || code->GetBufferSize() != want.size() ||
            std::memcmp(code->GetBufferPointer(), want.data(), want.size()) != 0)
          ++mismatches;
        if (code != nullptr) code->Release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Shaders from the shader generator: the shared VOut, VC and DC frame, the
// helper libraries (1.#INF literals, textures and comparison samplers passed
// to functions, `precise`, matrix swizzles, noperspective interpolants) and
// the point-list geometry shader.
TEST(D3DCompileTest, CompilesTheGeneratedShaderFrame) {
  // A translated program with the guest's usual transform, fed packed
  // normals (uint), a float colour and int4 coordinates; drawn unstretched.
  const uint64_t classes = 4ull | 1ull << (4 * 3) | 2ull << (4 * 9);
  std::vector<uint32_t> program;
  // Each mov copies input register N to output address N with all four components, giving the
  // vertex program a read of v3 and v9.
  for (unsigned input : {3u, 9u}) {  // mov oD0, v3; mov oT0, v9
    gpu::test::VpInstruction mov;
    mov.mac = 1;
    mov.a = gpu::test::Input();
    mov.input = input;
    mov.out_select = 1;
    mov.out_address = input;
    mov.out_mask = 0xF;
    const auto words = gpu::test::Encode(mov);
    program.insert(program.end(), words.begin(), words.end());
  }
  const std::vector<uint32_t> transform = gpu::test::UsualTransform();
  program.insert(program.end(), transform.begin(), transform.end());
  // The translated program is wrapped in the shader frame, then passed through ApplyUnstretch,
  // matching the unstretch flag in the pixel key.
  const std::string vertex =
      gpu::ApplyUnstretch(gpu::WrapVertexMain(gpu::TranslateVertexProgram(program, 0x0209, classes)));
  // A spread-filtered 2D stage and a 16-bit shadow stage, alpha-tested.
  gpu::PixelKey pixel_key{};
  pixel_key.stage_textures[0] = {1, 0, 0, gpu::kStageSpread};
  pixel_key.stage_textures[1] = {1, 0, 2, gpu::kStageRenderTarget};
  for (int s = 0; s < 2; ++s) pixel_key.stages[s] = {4, 2, 1, 0, 4, 2, 1, 0, 1};
  pixel_key.two_sided_colour = 1;
  pixel_key.alpha_test = 1;
  pixel_key.unstretch = 1;
  std::string pixel;
  gpu::GeneratePixelShader(pixel, pixel_key);
  struct Case {
    std::string text;
    const char* profile;
  };
  const Case cases[] = {{vertex, "vs_5_0"}, {pixel, "ps_5_0"}, {gpu::GeneratePointSpriteShader(), "gs_5_0"}};
  std::map<std::string, ShaderContainer> compiled;
  for (const Case& c : cases) {
    Result r = Compile(c.text, "main", c.profile);
    ASSERT_EQ(r.hr, S_OK) << c.profile << "\n" << r.errors << "\n" << c.text;
    // Containers are kept by profile so the checks below can compare the vertex outputs with what
    // the other stages read.
    compiled[c.profile] = r.container;
  }
  // DC is laid out as the renderer uploads it: 2,144 bytes at b1; VC holds
  // 192 registers at b0.
  std::map<std::string, ResourceBinding> buffers;
  // Reflection lists resources only when the code uses them, so DC and VC must both be used by the
  // generated vertex shader.
  for (const ResourceBinding& b : compiled["vs_5_0"].resources) buffers[b.name] = b;
  ASSERT_EQ(buffers.count("DC"), 1u);
  ASSERT_EQ(buffers.count("VC"), 1u);
  EXPECT_EQ(buffers["DC"].byte_size, 2144u);
  EXPECT_EQ(buffers["DC"].register_index, 1u);
  EXPECT_EQ(buffers["VC"].byte_size, 192u * 16);
  const ShaderContainer& vs = compiled["vs_5_0"];
  // Three inputs: register 0, plus v3 and v9 from the movs. The component classes above appear
  // here as uint with one component for ATTR0 and sint for ATTR9.
  ASSERT_EQ(vs.inputs.size(), 3u);
  EXPECT_EQ(FindSignatureElement(vs.inputs, "ATTR", 0)->component_type, ComponentType::kUint);
  EXPECT_EQ(FindSignatureElement(vs.inputs, "ATTR", 0)->component_count, 1u);
  EXPECT_EQ(FindSignatureElement(vs.inputs, "ATTR", 9)->component_type, ComponentType::kSint);
  // Every interpolant the pixel and geometry shaders read is written by the
  // vertex shader.
  for (const char* consumer : {"ps_5_0", "gs_5_0"}) {
    for (const SignatureElement& in : compiled[consumer].inputs) {
      EXPECT_NE(FindSignatureElement(compiled["vs_5_0"].outputs, in.semantic, in.semantic_index), nullptr)
          << consumer << " " << in.semantic << in.semantic_index;
    }
  }
}

TEST(D3DCreateBlobTest, MakesZeroedBlobsOfTheAskedSize) {
  ID3DBlob* blob = nullptr;
  ASSERT_EQ(D3DCreateBlob(64, &blob), S_OK);
  EXPECT_EQ(blob->GetBufferSize(), 64u);
  auto* bytes = static_cast<uint8_t*>(blob->GetBufferPointer());
  // All 64 bytes must be zero.
  EXPECT_EQ(std::count(bytes, bytes + 64, 0), 64);
  ID3DBlob* same = nullptr;
  // QueryInterface returns the same object and adds a reference, so the first Release leaves 1 and
  // the second frees the blob and returns 0.
  EXPECT_EQ(blob->QueryInterface(IID_ID3D10Blob, reinterpret_cast<void**>(&same)), S_OK);
  EXPECT_EQ(same, blob);
  EXPECT_EQ(same->Release(), 1u);
  EXPECT_EQ(blob->Release(), 0u);
  // A null output pointer is rejected with E_INVALIDARG.
  EXPECT_EQ(D3DCreateBlob(4, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace d3dcompiler
