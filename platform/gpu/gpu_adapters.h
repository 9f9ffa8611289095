#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The machine's graphics adapters as Vulkan physical devices.
namespace platform {

struct AdapterDesc {
  std::string name;  // UTF-8
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsys_id = 0;  // PCI subsystem device << 16 | subsystem vendor; 0 when unknown
  uint32_t revision = 0;
  uint64_t luid = 0;
  uint64_t dedicated_memory = 0;  // device-local heaps, bytes
  uint64_t shared_memory = 0;     // other heaps, bytes
  bool software = false;          // a CPU implementation
  uint32_t api_version = 0;       // Vulkan version the device supports
};

// In the Vulkan loader's order; empty when Vulkan cannot start.
std::vector<AdapterDesc> EnumerateAdapters();

}  // namespace platform
