/*
 * Lists the machine's Vulkan physical devices through a temporary Vulkan 1.1 instance that is
 * destroyed before returning. Each device is queried with a properties2 chain that always carries
 * ID properties for the LUID, and carries PCI bus info only when the device offers that extension.
 * When a PCI address is known, the subsystem and revision are read from Linux sysfs. Memory heaps
 * are summed into device-local and other totals.
 */
#include "platform/gpu/gpu_adapters.h"

#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

// Reads the file's first whitespace-separated token as hex, so "0x1043" gives 0x1043; a missing or
// empty file gives 0.
uint32_t ReadSysfsHex(const char* pci_address, const char* name) {
  char path[256];
  std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%s/%s", pci_address, name);
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return 0;
  return uint32_t(std::strtoul(text.c_str(), nullptr, 16));
}

// Uses Vulkan's two-call pattern: the first call gets the count, the second fills the array.
bool HasExtension(VkPhysicalDevice device, const char* name) {
  uint32_t count = 0;
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
  std::vector<VkExtensionProperties> extensions(count);
  vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
  for (const VkExtensionProperties& e : extensions)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

}  // namespace

std::vector<AdapterDesc> EnumerateAdapters() {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "adapter list";
  // Version 1.1 makes vkGetPhysicalDeviceProperties2 a core function.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo create{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  create.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  // Returns an empty list when Vulkan cannot start.
  if (vkCreateInstance(&create, nullptr, &instance) != VK_SUCCESS) return {};

  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count != 0) vkEnumeratePhysicalDevices(instance, &count, devices.data());

  std::vector<AdapterDesc> out;
  for (VkPhysicalDevice device : devices) {
    const bool pci_info = HasExtension(device, VK_EXT_PCI_BUS_INFO_EXTENSION_NAME);
    VkPhysicalDevicePCIBusInfoPropertiesEXT pci{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT};
    VkPhysicalDeviceIDProperties ids{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    // The chain runs properties to ids to pci, and pci is linked only when the extension is
    // present.
    if (pci_info) ids.pNext = &pci;
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties.pNext = &ids;
    vkGetPhysicalDeviceProperties2(device, &properties);
    const VkPhysicalDeviceProperties& p = properties.properties;

    AdapterDesc a;
    a.name = p.deviceName;
    a.vendor_id = p.vendorID;
    a.device_id = p.deviceID;
    a.api_version = p.apiVersion;
    a.software = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU;
    // The LUID stays 0 unless the driver marks it valid.
    if (ids.deviceLUIDValid) std::memcpy(&a.luid, ids.deviceLUID, sizeof a.luid);
    if (pci_info) {
      char address[32];
      // Domain 0, bus 1, device 0 and function 0 give "0000:01:00.0", the sysfs folder name.
      std::snprintf(address, sizeof address, "%04x:%02x:%02x.%x", pci.pciDomain, pci.pciBus,
                    pci.pciDevice, pci.pciFunction);
      // Subsystem device goes in the high 16 bits and vendor in the low 16; a file that cannot be
      // read contributes 0.
      a.subsys_id = (ReadSysfsHex(address, "subsystem_device") << 16) |
                    ReadSysfsHex(address, "subsystem_vendor");
      a.revision = ReadSysfsHex(address, "revision");
    }

    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(device, &memory);
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
      const VkMemoryHeap& heap = memory.memoryHeaps[i];
      // Device-local heaps count as dedicated memory, and every other heap counts as shared
      // memory.
      if (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) a.dedicated_memory += heap.size;
      else a.shared_memory += heap.size;
    }
    out.push_back(std::move(a));
  }
  // Destroyed only after every device has been queried, since the physical device handles belong
  // to the instance.
  vkDestroyInstance(instance, nullptr);
  return out;
}

}  // namespace platform
