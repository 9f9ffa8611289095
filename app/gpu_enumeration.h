#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The machine's graphics adapters. `key` identifies an adapter across runs
// (the gpu_adapter setting stores it; the renderer matches it).
struct GpuInfo {
  std::string key;   // "%04X:%04X:%08X:%u": vendor, device, subsystem, earlier twins
  std::string name;  // UTF-8
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsys_id = 0;
  uint32_t revision = 0;
  uint64_t adapter_luid = 0;
  uint64_t dedicated_video_memory = 0;  // bytes
  uint64_t shared_system_memory = 0;    // bytes
  bool software = false;
  bool uma = false;
  bool d3d12_supported = false;
  uint32_t max_feature_level = 0;
};

// Lists the adapters of the DXGI factory (our Direct3D 12 runtime's, so the
// renderer finds the same adapters under the same keys) afresh on every call;
// possibly empty.
std::vector<GpuInfo> EnumerateGpus();

// Finishes records that hold the adapter's description and probe results,
// in enumeration order: numbers the keys and works out `uma`, then, unless
// the factory gave a high-performance order, sorts hardware before software,
// discrete before unified memory, more video memory first.
void FinishGpuList(std::vector<GpuInfo>& list, bool high_performance_order);

// Never under Wine here.
bool IsWine();

// The logical CPU of single-core guest mode, stored for whoever asks.
void SetGuestCpuPin(int32_t index, uint64_t mask);
int32_t GuestCpuPinIndex();
uint64_t GuestCpuPinMask();
