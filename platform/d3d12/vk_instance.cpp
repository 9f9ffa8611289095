/*
 * Creates the process's single Vulkan instance and lists its usable adapters. AcquireInstance
 * returns the live instance if one exists. Otherwise it enables the surface extensions the loader
 * offers, creates a Vulkan 1.3 instance and describes each physical device. A mutex-guarded
 * weak_ptr holds the result, so a new instance is built only after every owner has dropped the
 * last one. Describe fills each device's LUID, heap totals and memory-budget flag. TypeRank orders
 * device types for the final sort.
 */
#include "platform/d3d12/vk_instance.h"

#include "base/log.h"
#include "platform/thread/thread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace d3d12 {
namespace {

// Guards both the lookup and the creation, so two threads calling AcquireInstance at once get the
// same instance.
std::mutex instance_mutex;
// Weak, so the instance is destroyed with its last shared owner rather than living to process
// exit.
std::weak_ptr<Instance> shared_instance;

// Lower ranks sort first; unknown types (3) fall between virtual GPUs and CPU implementations, so
// software devices always come last.
int TypeRank(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
    default: return 3;
  }
}

PhysicalDeviceInfo Describe(VkPhysicalDevice device, uint32_t index) {
  PhysicalDeviceInfo info;
  info.handle = device;
  // Chained into props through pNext, so one query fills both the core properties and the IDs.
  VkPhysicalDeviceIDProperties ids{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &ids};
  vkGetPhysicalDeviceProperties2(device, &props);
  info.properties = props.properties;
  if (ids.deviceLUIDValid) {
    std::memcpy(info.luid, ids.deviceLUID, 8);
  } else {
    // No LUID outside Windows: derive a stable one from the device UUID.
    for (int i = 0; i < 16; ++i) info.luid[i % 8] ^= ids.deviceUUID[i];
    // Mixes in the enumeration index so devices with equal UUIDs still differ: device 0 XORs 1
    // into the last byte, device 1 XORs 2.
    info.luid[7] ^= static_cast<uint8_t>(index + 1);
  }
  VkPhysicalDeviceMemoryProperties memory;
  vkGetPhysicalDeviceMemoryProperties(device, &memory);
  // Every heap lands in exactly one total, by the DEVICE_LOCAL flag.
  for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
    if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      info.local_memory += memory.memoryHeaps[i].size;
    else
      info.shared_memory += memory.memoryHeaps[i].size;
  }
  info.software = info.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
  uint32_t count = 0;
  // Two-call enumeration: first the count, then a vector of that size is filled.
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
  for (const VkExtensionProperties& extension : extensions) {
    if (std::strcmp(extension.extensionName, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME) == 0) info.memory_budget = true;
  }
  return info;
}

}  // namespace

Instance::~Instance() {
  if (handle) vkDestroyInstance(handle, nullptr);
}

std::shared_ptr<Instance> AcquireInstance() {
  std::lock_guard lock(instance_mutex);
  // An instance still alive is reused; nothing below runs.
  if (auto existing = shared_instance.lock()) return existing;

  uint32_t count = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> available(count);
  vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
  auto has = [&](const char* name) {
    return std::any_of(available.begin(), available.end(),
                       [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
  };
  std::vector<const char*> extensions;
  // Without VK_KHR_surface no window-system extension is tried and has_surface stays false.
  bool surface = has(VK_KHR_SURFACE_EXTENSION_NAME);
  bool window_system = false;
  if (surface) {
    extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    // Wayland only with a Wayland session: its client library complains
    // loudly on every instance otherwise.
    bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr;
    // Only these three window systems are tried; each one the loader offers is enabled, except
    // Wayland outside a Wayland session.
    for (const char* name : {"VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"}) {
      if (has(name) && (wayland || std::strcmp(name, "VK_KHR_wayland_surface") != 0)) {
        extensions.push_back(name);
        window_system = true;
      }
    }
  }

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Zemtar";
  app.pEngineName = "zemtar-d3d12";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo create{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  create.pApplicationInfo = &app;
  create.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  create.ppEnabledExtensionNames = extensions.data();

  // Held until the function returns, covering instance creation and device enumeration.
  platform::ScopedThreadName driver_name(kDriverThreadName);
  auto instance = std::make_shared<Instance>();
  VkResult result = vkCreateInstance(&create, nullptr, &instance->handle);
  if (result != VK_SUCCESS) {
    LogPrint(kLogError, "d3d12: vkCreateInstance failed (%d)", result);
    // Cleared so ~Instance, run as the shared_ptr dies on this return, does not destroy a handle
    // that was never created.
    instance->handle = VK_NULL_HANDLE;
    return nullptr;
  }
  // Needs the generic surface extension and at least one window-system one.
  instance->has_surface = surface && window_system;

  // Reuses `count`, now as the device count.
  vkEnumeratePhysicalDevices(instance->handle, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance->handle, &count, devices.data());
  // Describe gets the raw enumeration index, so skipped devices do not shift the LUIDs of the
  // rest.
  for (uint32_t i = 0; i < count; ++i) {
    PhysicalDeviceInfo info = Describe(devices[i], i);
    // Devices below the requested 1.3 are skipped, so `devices` can end up empty while the
    // instance still succeeds.
    if (info.properties.apiVersion < VK_API_VERSION_1_3) {
      LogPrint(kLogInfo, "d3d12: skipping %s (Vulkan 1.3 needed)", info.properties.deviceName);
      continue;
    }
    instance->devices.push_back(info);
  }
  // Hardware first, then the most local memory, as DXGI orders adapters.
  std::stable_sort(instance->devices.begin(), instance->devices.end(),
                   [](const PhysicalDeviceInfo& a, const PhysicalDeviceInfo& b) {
                     // A discrete GPU with 4 GiB local memory sorts before an integrated one with
                     // 8 GiB; between two discrete GPUs the larger local memory wins, and
                     // stable_sort keeps enumeration order on full ties.
                     int ra = TypeRank(a.properties.deviceType), rb = TypeRank(b.properties.deviceType);
                     if (ra != rb) return ra < rb;
                     return a.local_memory > b.local_memory;
                   });
  // Published only on success, so a failed creation is retried on the next call.
  shared_instance = instance;
  return instance;
}

}  // namespace d3d12
