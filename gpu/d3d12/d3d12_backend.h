#pragma once

// Stand-in until the Direct3D 12 renderer lands: only the fields of
// gpu::D3D12Backend that the shader and pipeline caches read and write.
// The renderer replaces this with its own class of the same name.

#include "gpu/cache/cache_state.h"

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <dxguids/dxguids.h>
#include <wrl/client.h>

#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace gpu {

struct D3D12Backend {
  Microsoft::WRL::ComPtr<ID3D12Device> device;
  Microsoft::WRL::ComPtr<ID3D12RootSignature> root_signature;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsystem_id = 0;
  uint32_t revision = 0;
  uint32_t driver_tag = 0;
  uint64_t frame_counter = 0;
  // Built-in pipelines (blit, clear, depth copy) by their own keys.
  std::unordered_map<uint64_t, Microsoft::WRL::ComPtr<ID3D12PipelineState>> builtin_psos;
  // The once-per-second "perf:" report's counters.
  struct PerSecond {
    double compile_ms = 0.0;
    uint64_t compiles = 0;
    uint64_t pso_misses = 0;
  } perf;
  ShaderCacheState cache;

  ~D3D12Backend();
};

// SplitMix64 finaliser of the user-mode driver version, folded to 32 bits;
// 1 when that gives 0. Changes when the graphics driver is updated.
uint32_t DriverTag(uint64_t umd_version);

double ElapsedMs(std::chrono::steady_clock::time_point start);

}  // namespace gpu
