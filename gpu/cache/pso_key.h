#pragma once

// The 184-byte description of one draw pipeline, its Direct3D 12 pipeline
// description and the skin-mask key derived from it. Pure functions: the
// prewarm threads and the pipeline pool call them concurrently.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace gpu {

// State words hold the guest's NV2A values (OpenGL enumerants). Builders
// zero the whole key first: it is hashed over all 184 bytes and saved as is.
struct PsoKey {
  uint64_t vs;
  uint64_t ps;
  uint32_t regs;
  uint32_t topo;
  uint32_t rt;
  uint32_t ds;
  uint32_t attr[16];
  uint32_t blend;
  uint32_t blend_src;
  uint32_t blend_dst;
  uint32_t blend_op;
  uint32_t wm;
  uint32_t z_enable;
  uint32_t z_write;
  uint32_t z_func;
  uint32_t sten;
  uint32_t sten_func;
  uint32_t sten_read_mask;
  uint32_t sten_write_mask;
  uint32_t sten_fail;
  uint32_t sten_zfail;
  uint32_t sten_pass;
  uint32_t cull;
  uint32_t ccw;
  uint32_t fill;
  int32_t depth_bias;
  float slope_bias;
  uint32_t rt_format;
  uint32_t spr;
};
static_assert(sizeof(PsoKey) == 184);
static_assert(offsetof(PsoKey, attr) == 32);
static_assert(offsetof(PsoKey, blend) == 96);
static_assert(offsetof(PsoKey, cull) == 156);
static_assert(offsetof(PsoKey, rt_format) == 176);

// Never stored; only names the skin-mask pipeline of a draw key.
struct SkinMaskKey {
  uint64_t vs;
  uint32_t regs;
  uint32_t topo;
  uint32_t attr[16];
  uint32_t cull;
  uint32_t ccw;
  uint32_t fill;
  int32_t depth_bias;
  float slope_bias;
  uint32_t zero;
};
static_assert(sizeof(SkinMaskKey) == 104);

inline constexpr DXGI_FORMAT kDrawDepthFormat = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
inline constexpr DXGI_FORMAT kSkinMaskFormat = DXGI_FORMAT_R32G32B32A32_FLOAT;

// Hash64 of the 184 key bytes with the shader seed.
uint64_t HashPsoKey(const PsoKey& key);
SkinMaskKey MakeSkinMaskKey(const PsoKey& key);
uint64_t HashSkinMaskKey(const SkinMaskKey& key);

// "draw_%016llX" and "skinmask_%016llX": pipeline-library names.
std::wstring DrawPipelineName(uint64_t hash);
std::wstring SkinMaskPipelineName(uint64_t hash);

// Fills one element per fed register (ascending) and returns the count.
uint32_t BuildInputLayout(const PsoKey& key, D3D12_INPUT_ELEMENT_DESC (&elements)[16]);

// Fills everything but the input layout and the geometry shader; the caller
// zeroes the description first.
void BuildPsoDesc(ID3D12RootSignature* root, const PsoKey& key, ID3DBlob* vs, ID3DBlob* ps,
                  D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);

// The point-sprite geometry shader's rasteriser: solid, unculled, clockwise.
void ApplyGeometryShader(D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc, ID3DBlob* gs);

// Keys whose skin-mask pipeline the prewarm and the ahead-of-time compile
// build in advance: depth-tested, depth-writing triangles with registers 0-4.
bool WantsSkinMask(const PsoKey& key);

D3D12_BLEND ColourBlendFactor(uint32_t value);
D3D12_BLEND AlphaBlendFactor(uint32_t value);
D3D12_BLEND_OP BlendOperation(uint32_t value);
D3D12_COMPARISON_FUNC ReversedDepthFunction(uint32_t value);
D3D12_COMPARISON_FUNC StencilFunction(uint32_t value);
D3D12_STENCIL_OP StencilOperation(uint32_t value);

}  // namespace gpu
