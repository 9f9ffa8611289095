/*
 * Turns a draw's packed PsoKey into D3D12 pipeline pieces: hashes and names used for map lookup
 * and library storage, an input layout, and a full graphics description built from small
 * code-to-enum mappers. BuildPsoDesc fills blend, rasteriser, depth-stencil, topology and target
 * formats from the key; ApplyGeometryShader adjusts a finished description for a geometry shader,
 * and WantsSkinMask tests whether a key qualifies for the skin-mask pass.
 */
#include "gpu/cache/pso_key.h"

#include "gpu/shadergen/hash64.h"

#include <cstdio>
#include <cstring>

namespace gpu {

// The key is hashed as raw bytes, so two keys hash alike only when every byte, padding included,
// matches.
uint64_t HashPsoKey(const PsoKey& key) { return Hash64(&key, sizeof(key), kShaderSeed); }

SkinMaskKey MakeSkinMaskKey(const PsoKey& key) {
  SkinMaskKey mask;
  // Zeroing first fixes any padding bytes, so keys with equal fields give equal HashSkinMaskKey
  // values.
  std::memset(&mask, 0, sizeof(mask));
  mask.vs = key.vs;
  mask.regs = key.regs;
  mask.topo = key.topo;
  std::memcpy(mask.attr, key.attr, sizeof(mask.attr));
  mask.cull = key.cull;
  mask.ccw = key.ccw;
  mask.fill = key.fill;
  mask.depth_bias = key.depth_bias;
  mask.slope_bias = key.slope_bias;
  return mask;
}

uint64_t HashSkinMaskKey(const SkinMaskKey& key) { return Hash64(&key, sizeof(key), kShaderSeed); }

static std::wstring NamedHash(const char* prefix, uint64_t hash) {
  char text[48];
  std::snprintf(text, sizeof(text), "%s%016llX", prefix, static_cast<unsigned long long>(hash));
  // Widening char by char holds because the text is a plain prefix and hex digits; "draw_" plus 16
  // digits is 21 characters, well within the 48-byte buffer.
  return std::wstring(text, text + std::strlen(text));
}

std::wstring DrawPipelineName(uint64_t hash) { return NamedHash("draw_", hash); }
std::wstring SkinMaskPipelineName(uint64_t hash) { return NamedHash("skinmask_", hash); }

uint32_t BuildInputLayout(const PsoKey& key, D3D12_INPUT_ELEMENT_DESC (&elements)[16]) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    // Only registers whose bit is set in regs get an element, packed densely: regs 0b101 gives two
    // elements with semantic indices 0 and 2.
    if ((key.regs & (1u << i)) == 0) continue;
    const uint32_t word = key.attr[i];
    // Each attr word packs the format in bits 0 to 7, the input slot in bits 8 to 15 and the byte
    // offset above; 0x000C0102 gives format 2, slot 1, offset 12.
    elements[count++] = {"ATTR", i, static_cast<DXGI_FORMAT>(word & 0xFF), (word >> 8) & 0xFF, word >> 16,
                         D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0};
  }
  return count;
}

D3D12_BLEND ColourBlendFactor(uint32_t value) {
  switch (value) {
    case 0: return D3D12_BLEND_ZERO;
    case 0x300: return D3D12_BLEND_SRC_COLOR;
    case 0x301: return D3D12_BLEND_INV_SRC_COLOR;
    case 0x302: return D3D12_BLEND_SRC_ALPHA;
    case 0x303: return D3D12_BLEND_INV_SRC_ALPHA;
    case 0x304: return D3D12_BLEND_DEST_ALPHA;
    case 0x305: return D3D12_BLEND_INV_DEST_ALPHA;
    case 0x306: return D3D12_BLEND_DEST_COLOR;
    case 0x307: return D3D12_BLEND_INV_DEST_COLOR;
    case 0x308: return D3D12_BLEND_SRC_ALPHA_SAT;
    case 0x8001:
    case 0x8003: return D3D12_BLEND_BLEND_FACTOR;
    case 0x8002:
    case 0x8004: return D3D12_BLEND_INV_BLEND_FACTOR;
    // Any unlisted code, 1 included, gives ONE; 0x8001 and 0x8003 share BLEND_FACTOR, 0x8002 and
    // 0x8004 its inverse.
    default: return D3D12_BLEND_ONE;
  }
}

D3D12_BLEND AlphaBlendFactor(uint32_t value) {
  switch (value) {
    // Colour codes map to their alpha counterparts for the alpha slots: 0x301 gives INV_SRC_ALPHA
    // here but INV_SRC_COLOR in ColourBlendFactor; other codes use the colour mapping.
    case 0x300: return D3D12_BLEND_SRC_ALPHA;
    case 0x301: return D3D12_BLEND_INV_SRC_ALPHA;
    case 0x306: return D3D12_BLEND_DEST_ALPHA;
    case 0x307: return D3D12_BLEND_INV_DEST_ALPHA;
    default: return ColourBlendFactor(value);
  }
}

D3D12_BLEND_OP BlendOperation(uint32_t value) {
  switch (value) {
    case 0x8007: return D3D12_BLEND_OP_MIN;
    case 0x8008: return D3D12_BLEND_OP_MAX;
    case 0x800A: return D3D12_BLEND_OP_SUBTRACT;
    case 0x800B: return D3D12_BLEND_OP_REV_SUBTRACT;
    // Unlisted codes add.
    default: return D3D12_BLEND_OP_ADD;
  }
}

D3D12_COMPARISON_FUNC ReversedDepthFunction(uint32_t value) {
  switch (value) {
    // Ordering tests are swapped against StencilFunction: 0x201 gives GREATER here but LESS there,
    // 0x204 gives LESS here; NEVER, EQUAL, NOT_EQUAL and ALWAYS keep their meaning.
    case 0x200: return D3D12_COMPARISON_FUNC_NEVER;
    case 0x201: return D3D12_COMPARISON_FUNC_GREATER;
    case 0x202: return D3D12_COMPARISON_FUNC_EQUAL;
    case 0x203: return D3D12_COMPARISON_FUNC_GREATER_EQUAL;
    case 0x204: return D3D12_COMPARISON_FUNC_LESS;
    case 0x205: return D3D12_COMPARISON_FUNC_NOT_EQUAL;
    case 0x206: return D3D12_COMPARISON_FUNC_LESS_EQUAL;
    default: return D3D12_COMPARISON_FUNC_ALWAYS;
  }
}

D3D12_COMPARISON_FUNC StencilFunction(uint32_t value) {
  // Relies on the comparison enum running from NEVER as 1 to ALWAYS as 8: 0x200 minus 0x1FF is 1
  // (NEVER), 0x207 gives 8 (ALWAYS).
  if (value >= 0x200 && value <= 0x207) return static_cast<D3D12_COMPARISON_FUNC>(value - 0x1FF);
  return D3D12_COMPARISON_FUNC_ALWAYS;
}

D3D12_STENCIL_OP StencilOperation(uint32_t value) {
  switch (value) {
    case 0: return D3D12_STENCIL_OP_ZERO;
    case 0x150A: return D3D12_STENCIL_OP_INVERT;
    case 0x1E01: return D3D12_STENCIL_OP_REPLACE;
    case 0x1E02: return D3D12_STENCIL_OP_INCR_SAT;
    case 0x1E03: return D3D12_STENCIL_OP_DECR_SAT;
    case 0x8507: return D3D12_STENCIL_OP_INCR;
    case 0x8508: return D3D12_STENCIL_OP_DECR;
    // Unlisted codes keep the stored stencil value.
    default: return D3D12_STENCIL_OP_KEEP;
  }
}

static D3D12_PRIMITIVE_TOPOLOGY_TYPE TopologyType(uint32_t topo) {
  if (topo == 0) return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
  if (topo == 1) return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
  // Any topo above 1 builds triangles.
  return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
}

static void FillRasteriser(const PsoKey& key, D3D12_RASTERIZER_DESC& r) {
  // Only code 0x1B01 selects wireframe; any non-zero cull culls back faces, never front ones.
  r.FillMode = key.fill == 0x1B01 ? D3D12_FILL_MODE_WIREFRAME : D3D12_FILL_MODE_SOLID;
  r.CullMode = key.cull != 0 ? D3D12_CULL_MODE_BACK : D3D12_CULL_MODE_NONE;
  r.FrontCounterClockwise = key.ccw != 0;
  r.DepthBias = key.depth_bias;
  r.DepthBiasClamp = 0.0f;
  r.SlopeScaledDepthBias = key.slope_bias;
  r.DepthClipEnable = TRUE;
  r.MultisampleEnable = FALSE;
  r.AntialiasedLineEnable = FALSE;
  r.ForcedSampleCount = 0;
  r.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;
}

void BuildPsoDesc(ID3D12RootSignature* root, const PsoKey& key, ID3DBlob* vs, ID3DBlob* ps,
                  D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
  desc.pRootSignature = root;
  if (vs != nullptr) desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  if (ps != nullptr) desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};

  desc.BlendState.AlphaToCoverageEnable = FALSE;
  desc.BlendState.IndependentBlendEnable = FALSE;
  D3D12_RENDER_TARGET_BLEND_DESC& target = desc.BlendState.RenderTarget[0];
  target.BlendEnable = key.blend != 0;
  target.LogicOpEnable = FALSE;
  target.SrcBlend = ColourBlendFactor(key.blend_src);
  target.DestBlend = ColourBlendFactor(key.blend_dst);
  target.BlendOp = BlendOperation(key.blend_op);
  target.SrcBlendAlpha = AlphaBlendFactor(key.blend_src);
  target.DestBlendAlpha = AlphaBlendFactor(key.blend_dst);
  target.BlendOpAlpha = BlendOperation(key.blend_op);
  // Has no effect while LogicOpEnable is FALSE.
  target.LogicOp = D3D12_LOGIC_OP_CLEAR;
  target.RenderTargetWriteMask = static_cast<UINT8>(key.wm & 0xFF);
  desc.SampleMask = 0xFFFFFFFF;

  FillRasteriser(key, desc.RasterizerState);

  D3D12_DEPTH_STENCIL_DESC& depth = desc.DepthStencilState;
  depth.DepthEnable = key.z_enable != 0;
  depth.DepthWriteMask = key.z_write != 0 ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
  depth.DepthFunc = ReversedDepthFunction(key.z_func);
  depth.StencilEnable = key.sten != 0;
  depth.StencilReadMask = static_cast<UINT8>(key.sten_read_mask & 0xFF);
  depth.StencilWriteMask = static_cast<UINT8>(key.sten_write_mask & 0xFF);
  D3D12_DEPTH_STENCILOP_DESC face;
  face.StencilFailOp = StencilOperation(key.sten_fail);
  face.StencilDepthFailOp = StencilOperation(key.sten_zfail);
  face.StencilPassOp = StencilOperation(key.sten_pass);
  face.StencilFunc = StencilFunction(key.sten_func);
  // One set of stencil operations and comparison serves both faces.
  depth.FrontFace = face;
  depth.BackFace = face;

  desc.PrimitiveTopologyType = TopologyType(key.topo);
  // With no render target the count is 0 and RTVFormats stays as the caller left it.
  if (key.rt != 0) {
    desc.NumRenderTargets = 1;
    desc.RTVFormats[0] = static_cast<DXGI_FORMAT>(key.rt_format);
  } else {
    desc.NumRenderTargets = 0;
  }
  desc.DSVFormat = key.ds != 0 ? kDrawDepthFormat : DXGI_FORMAT_UNKNOWN;
  desc.SampleDesc = {1, 0};
}

void ApplyGeometryShader(D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, ID3DBlob* gs) {
  // The blob must be non-null; solid fill with no culling is forced whatever the key asked for.
  desc.GS = {gs->GetBufferPointer(), gs->GetBufferSize()};
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  desc.RasterizerState.FrontCounterClockwise = FALSE;
}

bool WantsSkinMask(const PsoKey& key) {
  // Example: regs 0x3F passes the mask test and 0x1E fails it, as attribute register 0 is absent;
  // topo 2 is one that TopologyType maps to triangles.
  return key.rt != 0 && key.ds != 0 && key.z_enable != 0 && key.z_write != 0 && (key.regs & 0x1F) == 0x1F &&
         key.topo == 2;
}

}  // namespace gpu
