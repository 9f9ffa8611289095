#pragma once

// A draw's shaders and pipeline key: the source keys computed from the
// state without generating text, the shader choice through the source-key
// map (HLSL is generated and compiled only on a miss), the vertex-shader
// body and the 184-byte PsoKey.

#include <cstdint>
#include <string>

#include "gpu/cache/pso_key.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/draw_records.h"
#include "gpu/d3d12/vertex_assembly.h"
#include "gpu/frontend/device_state.h"
#include "gpu/shadergen/pixel_key.h"

namespace gpu {

// What the pipeline key needs of the bound targets.
struct PsoTargets {
  bool colour = false;
  bool depth = false;
  uint32_t colour_format = 0;  // DXGI format of the colour target
  // Host size / guest size of the depth target, for the slope-scaled bias.
  float depth_scale_x = 1.0f;
  float depth_scale_y = 1.0f;
};

// Everything but `spr`; zeroes the key first.
void MakePsoKey(const DeviceState& state, const DrawVertexInput& input, uint64_t vs, uint64_t ps,
                const PsoTargets& targets, PsoKey& key);

// Computes the program hash of a guest vertex program on first use.
uint64_t DrawVertexSourceKey(const DeviceState& state, const DrawVertexInput& input,
                             const DrawShaderVariant& variant);

// The translated program (texture coordinate 3 carrying the point size for
// sprites) or the fixed-function shader; `shader` is null for the latter.
std::string BuildDrawVertexShader(const VertexShader* shader, const DrawVertexInput& input,
                                  const DrawShaderVariant& variant);

// Body, wrapper and, for unstretched draws, the edge extrapolation.
std::string DrawVertexShaderText(const VertexShader* shader, const DrawVertexInput& input,
                                 const DrawShaderVariant& variant);

// Fills vs_source_key, vs_compile_key and vs_blob (null when it does not
// compile; remembered so it is never generated again).
void ChooseVertexShader(D3D12Backend& renderer, const DeviceState& state, const DrawVertexInput& input,
                        DrawShaderVariant& variant);

// Same for the pixel shader of a finished PixelKey (unstretch already set);
// also keeps the key's hash for dump names.
void ChoosePixelShader(D3D12Backend& renderer, const PixelKey& key, DrawShaderVariant& variant);

}  // namespace gpu
