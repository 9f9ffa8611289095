#include "gpu/d3d12/builtin_pipelines.h"

#include "gpu/cache/shader_cache.h"
#include "gpu/shadergen/hash64.h"
#include "gpu/shadergen/vertex_wrap.h"

#include <cstring>

namespace gpu {

namespace {

// A full-screen triangle from the vertex id.
constexpr const char* kFullScreenVs = R"hlsl(struct BOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
BOut vs(uint id : SV_VertexID) {
    BOut o;
    o.uv = float2((id << 1) & 2, id & 2);
    o.pos = float4(o.uv * float2(2, -2) + float2(-1, 1), 0, 1);
    return o;
}
)hlsl";

std::string Text(const char* pixel) { return std::string(kFullScreenVs) + pixel; }

ID3D12PipelineState* MakeBuiltin(D3D12Backend& renderer, uint64_t key, const std::string& text,
                                 DXGI_FORMAT format, uint8_t write_mask, bool blend) {
  if (auto found = renderer.builtin_psos.find(key); found != renderer.builtin_psos.end()) return found->second.Get();
  if (!renderer.device || !renderer.root_signature) return nullptr;
  uint64_t vs_key = 0;
  uint64_t ps_key = 0;
  ID3DBlob* vs = CompileShader(renderer, text, "vs", "vs_5_0", vs_key);
  ID3DBlob* ps = CompileShader(renderer, text, "psmain", "ps_5_0", ps_key);
  if (vs == nullptr || ps == nullptr) return nullptr;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = renderer.root_signature.Get();
  desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  D3D12_RENDER_TARGET_BLEND_DESC& target = desc.BlendState.RenderTarget[0];
  target.BlendEnable = blend;
  target.SrcBlend = target.SrcBlendAlpha = D3D12_BLEND_ONE;
  target.DestBlend = target.DestBlendAlpha = D3D12_BLEND_ZERO;
  target.BlendOp = target.BlendOpAlpha = D3D12_BLEND_OP_ADD;
  target.LogicOp = D3D12_LOGIC_OP_NOOP;
  target.RenderTargetWriteMask = write_mask;
  desc.SampleMask = 0xFFFFFFFF;
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  desc.RasterizerState.DepthClipEnable = TRUE;
  desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  desc.NumRenderTargets = 1;
  desc.RTVFormats[0] = format;
  desc.SampleDesc = {1, 0};
  wchar_t name[40];
  std::swprintf(name, 40, L"builtin_%016llX", static_cast<unsigned long long>(key));
  ComPtr<ID3D12PipelineState> pso;
  if (!GetOrCreatePso(renderer, name, desc, pso)) return nullptr;
  renderer.builtin_psos[key] = pso;
  return pso.Get();
}

uint64_t BuiltinKey(const std::string& text, uint32_t format, uint32_t variant) {
  const uint32_t words[2] = {format, variant};
  return Hash64(words, sizeof(words), Hash64(text, kShaderSeed));
}

}  // namespace

const std::string& BlitShaderText() {
  static const std::string text = Text(R"hlsl(Texture2D src : register(t0);
SamplerState smp : register(s0);
float4 psmain(BOut i) : SV_Target { return src.Sample(smp, i.uv); }
)hlsl");
  return text;
}

const std::string& ClearShaderText() {
  static const std::string text = Text(R"hlsl(cbuffer ClearColour : register(b1) { float4 colour; };
float4 psmain(BOut i) : SV_Target { return colour; }
)hlsl");
  return text;
}

const std::string& DepthCopyShaderText() {
  static const std::string text = Text(R"hlsl(Texture2D<float> depth : register(t0);
float4 psmain(BOut i) : SV_Target { return depth.Load(int3(i.pos.xy, 0)).xxxx; }
)hlsl");
  return text;
}

const std::string& PixelPassShaderText() {
  static const std::string text = Text(R"hlsl(Texture2D src : register(t0);
float4 psmain(BOut i) : SV_Target { return src.Load(int3(i.pos.xy, 0)); }
)hlsl");
  return text;
}

const std::string& SkinMaskShaderText() {
  static const std::string text = R"hlsl(struct VOut {
    float4 pos : SV_Position;
    float4 d0 : COLOR0;
};
cbuffer DC : register(b1) { float4 ext; };
float4 psmain(VOut i) : SV_Target { return float4(ext.xyz, i.pos.z); }
)hlsl";
  return text;
}

void PatchSpriteGeometryShader(std::string& out) {
  const std::string point = GeneratePointSpriteShader();
  const size_t cut = point.find("[maxvertexcount");
  out = point.substr(0, cut == std::string::npos ? point.size() : cut);
  out += R"hlsl([maxvertexcount(4)]
void main(point VOut v[1], inout TriangleStream<VOut> strip) {
    float s = v[0].tc3.x * 0.5;
    for (int k = 0; k < 4; ++k) {
        VOut o = v[0];
        float2 c = float2(k & 1, k >> 1);
        o.pos.xy += (c * 2 - 1) * s * o.pos.w;
        o.tc0.xy = c;
        o.tc3.xy = c;
        strip.Append(o);
    }
}
)hlsl";
}

ID3D12PipelineState* CreateBlitPipeline(D3D12Backend& renderer, DXGI_FORMAT format, bool gamma) {
  return MakeBuiltin(renderer, BuiltinKey(BlitShaderText(), format, gamma ? 1 : 0), BlitShaderText(), format, 0xF,
                     gamma);
}

ID3D12PipelineState* CreateClearPipeline(D3D12Backend& renderer, DXGI_FORMAT format, uint8_t write_mask) {
  return MakeBuiltin(renderer, BuiltinKey(ClearShaderText(), format, write_mask), ClearShaderText(), format,
                     write_mask, false);
}

ID3D12PipelineState* CreateDepthCopyPipeline(D3D12Backend& renderer) {
  return MakeBuiltin(renderer, BuiltinKey(DepthCopyShaderText(), DXGI_FORMAT_R32_FLOAT, 0), DepthCopyShaderText(),
                     DXGI_FORMAT_R32_FLOAT, 0xF, false);
}

ID3DBlob* CompileSkinMaskPixelShader(D3D12Backend& renderer) {
  uint64_t key = 0;
  return CompileShader(renderer, SkinMaskShaderText(), "psmain", "ps_5_0", key);
}

}  // namespace gpu
