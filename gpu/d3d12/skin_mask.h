#pragma once

// The skin mask: skinned draws drawn again into a float target with their
// object's view-space motion, for the temporal upscaler.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <unordered_map>

#include "gpu/d3d12/skin_motion.h"

namespace gpu {

class D3D12Backend;
struct DeviceState;
struct DrawVertexInput;
struct PsoKey;

struct SkinMaskState {
  Microsoft::WRL::ComPtr<ID3D12Resource> target;
  uint32_t state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  int32_t rtv = -1;
  uint32_t width = 0;
  uint32_t height = 0;
  bool cleared = false;  // this frame
  bool written = false;  // this frame
  std::unordered_map<uint64_t, SkinHistoryEntry> history;
};

// Whether Draw runs the pass for this draw.
bool WantsSkinMaskPass(D3D12Backend& renderer, const DeviceState& state, bool programmable, bool unstretch,
                       bool sprite, bool pretransformed, const PsoKey& key);

void DrawSkinMask(D3D12Backend& renderer, const DeviceState& state, const DrawVertexInput& input,
                  const PsoKey& key, ID3DBlob* vs, const float (*dc)[4], uint32_t start_vertex, uint32_t count);

}  // namespace gpu
