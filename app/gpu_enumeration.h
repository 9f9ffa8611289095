#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gpu/gpu_adapters.h"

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

// Lists the adapters (Vulkan physical devices) afresh on every call; possibly
// empty. Not in a high-performance order of the system's, so sorted: hardware
// before software, discrete before unified memory, more video memory first.
std::vector<GpuInfo> EnumerateGpus();

// The list for adapters in enumeration order: keys numbered, flags worked
// out, then sorted unless `system_order` keeps the order as given.
std::vector<GpuInfo> BuildGpuList(const std::vector<platform::AdapterDesc>& adapters,
                                  bool system_order);

// Never under Wine here.
bool IsWine();

// The logical CPU of single-core guest mode, stored for whoever asks.
void SetGuestCpuPin(int32_t index, uint64_t mask);
int32_t GuestCpuPinIndex();
uint64_t GuestCpuPinMask();
