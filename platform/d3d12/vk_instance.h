#pragma once

#include <vulkan/vulkan.h>

#include <memory>
#include <string>
#include <vector>

namespace d3d12 {

// One physical device as DXGI sees it: an adapter.
struct PhysicalDeviceInfo {
  VkPhysicalDevice handle = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties properties{};
  uint8_t luid[8]{};
  uint64_t local_memory = 0;   // sum of device-local heaps
  uint64_t shared_memory = 0;  // sum of the other heaps
  bool software = false;       // a CPU implementation (lavapipe)
  bool memory_budget = false;  // VK_EXT_memory_budget: live budget and usage per heap
};

// The process-wide Vulkan instance, shared by factories, devices and swap
// chains so that handles from one can be used with another.
struct Instance {
  VkInstance handle = VK_NULL_HANDLE;
  bool has_surface = false;  // VK_KHR_surface and a window-system surface extension
  std::vector<PhysicalDeviceInfo> devices;  // in DXGI preference order
  ~Instance();
};

// Creates the instance on first use; null when Vulkan is unavailable.
std::shared_ptr<Instance> AcquireInstance();

// What the calling thread is named while the driver may start threads of
// its own, which take their creator's name and would pass for ours in `top`.
inline constexpr char kDriverThreadName[] = "vulkan driver";

}  // namespace d3d12
