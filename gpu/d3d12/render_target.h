#pragma once

// One host render target standing for a guest colour or depth surface. The
// render-target cache (render_targets.cpp) owns these records; the renderer's
// services and Present only look at them.

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

namespace gpu {

struct RenderTarget {
  Microsoft::WRL::ComPtr<ID3D12Resource> resource;
  bool depth = false;
  uint32_t width = 0;  // guest size
  uint32_t height = 0;
  uint32_t host_width = 0;
  uint32_t host_height = 0;
  uint32_t descriptor_slot = 0;  // RTV heap index (colour) or DSV heap index (depth)
  uint32_t state = D3D12_RESOURCE_STATE_COMMON;
  uint32_t address = 0;  // guest virtual address of the pixels
  uint32_t byte_size = 0;
  uint64_t write_version = 0;
  uint64_t content_hash = 0;
  bool drawn = false;
  std::vector<uint8_t> read_back_pixels;
  Microsoft::WRL::ComPtr<ID3D12Resource> companion;
  uint32_t companion_state = D3D12_RESOURCE_STATE_COPY_DEST;
  uint32_t format = DXGI_FORMAT_B8G8R8A8_UNORM;
  // The guest surface's layout: read-backs write only 32-bit surfaces, in
  // rows or in Morton order.
  uint32_t guest_bits = 32;
  bool guest_linear = true;
};

}  // namespace gpu
