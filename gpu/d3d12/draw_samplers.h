#pragma once

// The draw's texture and sampler descriptions: null views for empty stages,
// samplers from the texture-stage states, and the clamp analysis that
// samples texture coordinates provably inside [0, 1] with clamp instead of
// wrap. Pure functions; the renderer caches the tables by these keys.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include <cstdint>
#include <span>

#include "gpu/d3d12/draw_records.h"
#include "gpu/d3d12/vertex_assembly.h"
#include "gpu/frontend/device_state.h"

namespace gpu {

// Nibble k: the input register whose x and y texture coordinate output k
// copies unchanged, else 0.
uint16_t TexcoordSourceValue(std::span<const uint32_t> program);

// One bit per stage that may sample with clamp. `texcoord_source` is the
// program's value for programmable draws (ignored otherwise).
uint32_t ClampMask(const DeviceState& state, const DrawVertexInput& input, const DrawShaderVariant& variant,
                   uint16_t texcoord_source);

// Sampler of stage s; `anisotropic_setting` is the user's anisotropic_filtering.
void BuildSamplerDesc(const DeviceState& state, uint32_t stage, const DrawTextureSet& textures, bool clamp,
                      uint32_t anisotropic_setting, D3D12_SAMPLER_DESC& out);

// Null views for stages without a resource, shaped by the stage's class.
void CompleteNullViews(DrawTextureSet& textures);

// Table keys: the four view descriptions seeded with the four resources,
// and the four sampler descriptions.
uint64_t SrvTableKey(const DrawTextureSet& textures);
uint64_t SamplerTableKey(const D3D12_SAMPLER_DESC (&samplers)[4]);

}  // namespace gpu
