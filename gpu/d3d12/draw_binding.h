#pragma once

// The draw's constant buffers and descriptor tables on the command list.

#include <cstdint>

#include "gpu/d3d12/draw_constants.h"
#include "gpu/d3d12/draw_records.h"
#include "gpu/d3d12/vertex_assembly.h"
#include "gpu/frontend/device_state.h"

namespace gpu {

class D3D12Backend;

// Fills `dc` and binds VC and DC, uploading each only when it differs from
// the frame's last upload. Fetches the frame camera and the upscaler jitter
// at the first draw into the main scene.
void UploadShaderConstants(D3D12Backend& renderer, const DeviceState& state, const DrawVertexInput& input,
                           const DrawShaderVariant& variant, const DrawTextureSet& textures, uint32_t target_width,
                           uint32_t target_height, DrawConstantImage& dc);

// The four textures and four samplers of the draw, through table caches.
void BindDrawDescriptors(D3D12Backend& renderer, const DeviceState& state, const DrawVertexInput& input,
                         const DrawShaderVariant& variant, DrawTextureSet& textures);

}  // namespace gpu
