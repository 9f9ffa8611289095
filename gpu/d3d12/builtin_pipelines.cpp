/*
 * Holds the HLSL text of the renderer's fixed passes and turns each into a pipeline state kept in
 * renderer.builtin_psos under a 64-bit key. Each Create function first looks up its key. On a miss
 * it compiles the text's "vs" and "psmain" entries, fills a description from CommonDesc, adjusts
 * targets, blending or depth, and stores the result through GetOrCreatePso under a name derived
 * from the key. A failed creation leaves a null entry, which the next call treats as missing and
 * retries. The skin-mask pass only compiles a pixel shader, and the sprite function splices a new
 * main into the generated point-sprite shader.
 */
#include "gpu/d3d12/builtin_pipelines.h"

#include "gpu/cache/shader_cache.h"
#include "gpu/shadergen/hash64.h"
#include "gpu/shadergen/vertex_wrap.h"

#include <cwchar>
#include <stdexcept>

namespace gpu {
namespace {

// The full-screen triangle: t = (0,0), (2,0), (0,2) covers the viewport.
#define ZEMTAR_FULLSCREEN_T "    float2 t = float2((id << 1) & 2, id & 2);\n"

// Shared state of every fixed pipeline: the renderer's root signature, solid fill without culling
// and one sample. Every render target blends ONE and ZERO, so the source overwrites every channel.
// Depth and stencil stay off because the description starts zeroed. Callers set the target
// formats.
D3D12_GRAPHICS_PIPELINE_STATE_DESC CommonDesc(D3D12Backend& renderer, ID3DBlob* vs, ID3DBlob* ps) {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
  desc.pRootSignature = renderer.root_signature.Get();
  desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  desc.SampleMask = 0xFFFFFFFF;
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  desc.RasterizerState.DepthClipEnable = TRUE;
  desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  desc.SampleDesc = {1, 0};
  for (D3D12_RENDER_TARGET_BLEND_DESC& target : desc.BlendState.RenderTarget) {
    target.SrcBlend = target.SrcBlendAlpha = D3D12_BLEND_ONE;
    target.DestBlend = target.DestBlendAlpha = D3D12_BLEND_ZERO;
    target.BlendOp = target.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    target.LogicOp = D3D12_LOGIC_OP_NOOP;
    target.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  }
  return desc;
}

// Compiles the vertex entry "vs" and the pixel entry "psmain" of one text, dropping the cache keys
// CompileShader reports. Returns false when either compile returned null.
bool CompileBoth(D3D12Backend& renderer, const std::string& text, ID3DBlob*& vs, ID3DBlob*& ps) {
  uint64_t vs_key = 0, ps_key = 0;
  vs = CompileShader(renderer, text, "vs", "vs_5_0", vs_key);
  ps = CompileShader(renderer, text, "psmain", "ps_5_0", ps_key);
  return vs != nullptr && ps != nullptr;
}

ID3D12PipelineState* Store(D3D12Backend& renderer, uint64_t key, const wchar_t* name,
                           const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
  // operator[] inserts an empty slot for a new key. On failure the slot is reset to null, so
  // Lookup returns null and the next Create call compiles again.
  ComPtr<ID3D12PipelineState>& slot = renderer.builtin_psos[key];
  if (!GetOrCreatePso(renderer, name, desc, slot)) slot.Reset();
  return slot.Get();
}

ID3D12PipelineState* Lookup(D3D12Backend& renderer, uint64_t key) {
  auto found = renderer.builtin_psos.find(key);
  return found != renderer.builtin_psos.end() ? found->second.Get() : nullptr;
}

}  // namespace

// For ids 0, 1 and 2 the macro gives t = (0,0), (2,0), (0,2), which become clip positions (-1,1),
// (3,1), (-1,-3). Over the visible part t lies in [0,1], so uv runs from uvrect.xy to uvrect.xy +
// uvrect.zw.
const std::string& BlitShaderText() {
  // opts.z is the samples per axis (at least 1) and opts.w scales colour. opts.x > 0 maps each
  // channel through row 0.5 of the lookup texture, and opts.y > 0 keeps the source alpha instead
  // of writing 1. With n = 2, the four averaged samples sit at -0.25 and +0.25 of the pixel's UV
  // footprint on each axis.
  static const std::string text = R"hlsl(cbuffer B : register(b1) { float4 uvrect; float4 opts; };
Texture2D img : register(t0);
Texture2D lut : register(t1);
SamplerState img_sampler : register(s0);
SamplerState lut_sampler : register(s1);
struct BOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
BOut vs(uint id : SV_VertexID) {
    BOut o;
)hlsl" ZEMTAR_FULLSCREEN_T R"hlsl(    o.pos = float4(t.x * 2 - 1, 1 - t.y * 2, 0, 1);
    o.uv = uvrect.xy + t * uvrect.zw;
    return o;
}
float4 psmain(BOut i) : SV_Target {
    int n = max(int(opts.z), 1);
    float2 footprint = fwidth(i.uv);
    float4 c = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            c += img.SampleLevel(img_sampler, i.uv + footprint * ((float2(x, y) + 0.5) / n - 0.5), 0);
    c /= n * n;
    c.rgb *= opts.w;
    if (opts.x > 0) {
        c.r = lut.SampleLevel(lut_sampler, float2(c.r, 0.5), 0).r;
        c.g = lut.SampleLevel(lut_sampler, float2(c.g, 0.5), 0).g;
        c.b = lut.SampleLevel(lut_sampler, float2(c.b, 0.5), 0).b;
    }
    return float4(c.rgb, opts.y > 0 ? c.a : 1);
}
)hlsl";
  return text;
}

// Fills the viewport with the constant colour from b1. The pipeline's write mask decides which
// channels change.
const std::string& ClearShaderText() {
  static const std::string text = R"hlsl(cbuffer B : register(b1) { float4 colour; };
float4 vs(uint id : SV_VertexID) : SV_Position {
)hlsl" ZEMTAR_FULLSCREEN_T R"hlsl(    return float4(t.x * 2 - 1, 1 - t.y * 2, 0, 1);
}
float4 psmain(float4 p : SV_Position) : SV_Target { return colour; }
)hlsl";
  return text;
}

// Writes depth sampled from t0 through sampler s1 across the whole viewport, with uv = t running
// from 0 to 1. It writes no colour.
const std::string& DepthCopyShaderText() {
  static const std::string text = R"hlsl(Texture2D<float> img : register(t0);
SamplerState img_sampler : register(s1);
struct DOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
DOut vs(uint id : SV_VertexID) {
    DOut o;
)hlsl" ZEMTAR_FULLSCREEN_T R"hlsl(    o.pos = float4(t.x * 2 - 1, 1 - t.y * 2, 0, 1);
    o.uv = t;
    return o;
}
float psmain(DOut i) : SV_Depth { return img.SampleLevel(img_sampler, i.uv, 0); }
)hlsl";
  return text;
}

// psmain outputs ext.xyz as colour and the pixel's SV_Position z as alpha. The vertex output and
// both constant buffers are declared in full, though only ext and pos are read.
const std::string& PixelPassShaderText() {
  static const std::string text = R"hlsl(
struct VOut {
    float4 pos : SV_Position;
    float4 d0 : COLOR0;
    float4 d1 : COLOR1;
    float4 b0 : COLOR2;
    float4 b1 : COLOR3;
    float4 tc0 : TEXCOORD0;
    float4 tc1 : TEXCOORD1;
    float4 tc2 : TEXCOORD2;
    float4 tc3 : TEXCOORD3;
    float fogamt : TEXCOORD4;
};
cbuffer VC : register(b0) { float4 c[192]; };
cbuffer DC : register(b1) {
    float4 surf;
    float4 fogp;
    float4 fogcolor;
    float4 misc;
    float4 pc[18];
    float4 tfactor;
    float4 texsize[4];
    float4 bumpmat[4];
    float4 bumplum[4];
    float4x4 wvp;
    float4 ext;
};
float4 psmain(VOut i) : SV_Target { return float4(ext.xyz, i.pos.z); }
)hlsl";
  return text;
}

// Keeps the generated point-sprite shader up to its "[maxvertexcount" attribute and appends a main
// that expands each point into a four-vertex strip. Corners i = 0..3 are (0,0), (1,0), (0,1),
// (1,1), offset from the point by plus or minus half_size. Y is subtracted, so corner.y = 0 lies
// above the point. Each corner's texture coordinates go into both tc0 and tc3.
void PatchSpriteGeometryShader(std::string& out) {
  const std::string point = GeneratePointSpriteShader();
  const size_t cut = point.find("[maxvertexcount");
  // Throws std::out_of_range when the marker is missing instead of splicing.
  if (point.size() < 15 || cut == std::string::npos) throw std::out_of_range("point-sprite shader without main");
  out = point.substr(0, cut);
  out += R"hlsl([maxvertexcount(4)]
void main(point VOut v[1], inout TriangleStream<VOut> strip) {
    float2 half_size = v[0].tc3.x * v[0].pos.w / surf.xy;
    for (int i = 0; i < 4; i++) {
        float2 corner = float2(i & 1, i >> 1);
        VOut o = v[0];
        o.pos.x += (corner.x * 2 - 1) * half_size.x;
        o.pos.y -= (corner.y * 2 - 1) * half_size.y;
        o.tc0 = float4(corner.x, corner.y, 0, 1);
        o.tc3 = o.tc0;
        strip.Append(o);
    }
}
)hlsl";
}

// Puts the format in the low 32 bits and blend in bit 32, so format 87 with blending gives
// 0x100000057.
uint64_t BlitPipelineKey(int32_t format, bool blend) {
  return static_cast<uint64_t>(static_cast<int64_t>(format)) | (static_cast<uint64_t>(blend ? 1 : 0) << 32);
}

// Hashes the clear shader text with a seed of format shifted left 8 over the mask, so any change
// to the text changes every clear key. Format 87 with mask 0x7 seeds 0x5707.
uint64_t ClearPipelineKey(int32_t format, uint8_t write_mask) {
  const uint64_t seed = (static_cast<uint64_t>(static_cast<uint32_t>(format)) << 8) | write_mask;
  return Hash64(ClearShaderText(), seed);
}

ID3D12PipelineState* CreateBlitPipeline(D3D12Backend& renderer, int32_t format, bool blend) {
  const uint64_t key = BlitPipelineKey(format, blend);
  if (ID3D12PipelineState* found = Lookup(renderer, key)) return found;
  ID3DBlob *vs, *ps;
  if (!CompileBoth(renderer, BlitShaderText(), vs, ps)) return nullptr;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = CommonDesc(renderer, vs, ps);
  desc.NumRenderTargets = 1;
  desc.RTVFormats[0] = static_cast<DXGI_FORMAT>(format);
  if (blend) {
    // Premultiplied colour over the target; the target's alpha is kept.
    D3D12_RENDER_TARGET_BLEND_DESC& target = desc.BlendState.RenderTarget[0];
    target.BlendEnable = TRUE;
    target.SrcBlend = D3D12_BLEND_ONE;
    target.DestBlend = D3D12_BLEND_INV_SRC_ALPHA;
    target.SrcBlendAlpha = D3D12_BLEND_ZERO;
    target.DestBlendAlpha = D3D12_BLEND_ONE;
  }
  wchar_t name[40];
  // The name is "blit_" plus 16 hex digits, 22 wide characters with the terminator, which fits the
  // 40-character buffer.
  std::swprintf(name, 40, L"blit_%016llX", static_cast<unsigned long long>(key));
  return Store(renderer, key, name, desc);
}

ID3D12PipelineState* CreateClearPipeline(D3D12Backend& renderer, int32_t format, uint8_t write_mask) {
  const uint64_t key = ClearPipelineKey(format, write_mask);
  if (ID3D12PipelineState* found = Lookup(renderer, key)) return found;
  ID3DBlob *vs, *ps;
  if (!CompileBoth(renderer, ClearShaderText(), vs, ps)) return nullptr;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = CommonDesc(renderer, vs, ps);
  desc.NumRenderTargets = 1;
  desc.RTVFormats[0] = static_cast<DXGI_FORMAT>(format);
  // D3D12 write-mask bits are red 1, green 2, blue 4 and alpha 8. Only the set channels are
  // written.
  desc.BlendState.RenderTarget[0].RenderTargetWriteMask = write_mask;
  wchar_t name[40];
  std::swprintf(name, 40, L"clear_%016llX", static_cast<unsigned long long>(key));
  return Store(renderer, key, name, desc);
}

ID3D12PipelineState* CreateDepthCopyPipeline(D3D12Backend& renderer) {
  if (ID3D12PipelineState* found = Lookup(renderer, kDepthCopyPipelineKey)) return found;
  ID3DBlob *vs, *ps;
  if (!CompileBoth(renderer, DepthCopyShaderText(), vs, ps)) return nullptr;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = CommonDesc(renderer, vs, ps);
  // With no colour targets and depth test ALWAYS with writes on, the shader's SV_Depth always
  // lands in the D32_FLOAT_S8X24_UINT depth target. Stencil is untouched.
  desc.NumRenderTargets = 0;
  desc.DepthStencilState.DepthEnable = TRUE;
  desc.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
  desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_ALWAYS;
  desc.DepthStencilState.StencilEnable = FALSE;
  desc.DSVFormat = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  return Store(renderer, kDepthCopyPipelineKey, L"depth_copy", desc);
}

// Compiles only the pixel shader and creates no pipeline state. The blob comes straight from
// CompileShader, and its cache key is discarded.
ID3DBlob* CreatePixelPassPipeline(D3D12Backend& renderer) {
  uint64_t key = 0;
  return CompileShader(renderer, PixelPassShaderText(), "psmain", "ps_5_0", key);
}

}  // namespace gpu
