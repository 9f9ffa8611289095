/*
 * Answers DXGI adapter queries from a PhysicalDeviceInfo copied from one Vulkan physical device.
 * GetDesc2 builds the complete description, and GetDesc1 and GetDesc copy the front of it, because
 * the older structs are field-for-field prefixes of DXGI_ADAPTER_DESC2. QueryVideoMemoryInfo reads
 * live heap budgets from Vulkan when info_.memory_budget is set, and otherwise reports the stored
 * segment sizes. Output enumeration and the event and reservation methods of IDXGIAdapter3 only
 * log through NotImplemented.
 */
#include "platform/d3d12/dxgi_adapter.h"

#include <cstring>

namespace d3d12 {

HRESULT Adapter::EnumOutputs(UINT, IDXGIOutput**) {
  NotImplemented("IDXGIAdapter::EnumOutputs");
  return DXGI_ERROR_NOT_FOUND;
}

HRESULT Adapter::GetDesc2(DXGI_ADAPTER_DESC2* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = {};
  const VkPhysicalDeviceProperties& p = info_.properties;
  // Stops at the first NUL or after 127 characters. Casting through unsigned char widens each byte
  // to 0–255, so a byte such as 0xC3 becomes WCHAR 0xC3 rather than a sign-extended value;
  // multi-byte UTF-8 names come out one character per byte.
  for (size_t i = 0; i < 127 && p.deviceName[i]; ++i) desc->Description[i] = static_cast<unsigned char>(p.deviceName[i]);
  desc->VendorId = p.vendorID;
  desc->DeviceId = p.deviceID;
  desc->DedicatedVideoMemory = info_.local_memory;
  desc->SharedSystemMemory = info_.shared_memory;
  std::memcpy(&desc->AdapterLuid, info_.luid, sizeof(LUID));
  desc->Flags = info_.software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
  return S_OK;
}

HRESULT Adapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
  if (!desc) return E_INVALIDARG;
  DXGI_ADAPTER_DESC2 full;
  // Cannot fail here because &full is never null, so the result is ignored.
  GetDesc2(&full);
  // Copies sizeof(DXGI_ADAPTER_DESC1) bytes, which are all of DESC2 up to and including Flags,
  // because the two layouts share that prefix.
  std::memcpy(desc, &full, sizeof(*desc));
  return S_OK;
}

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  DXGI_ADAPTER_DESC2 full;
  GetDesc2(&full);
  // The same prefix copy; it stops before Flags, which DXGI_ADAPTER_DESC lacks.
  std::memcpy(desc, &full, sizeof(*desc));
  return S_OK;
}

HRESULT Adapter::CheckInterfaceSupport(REFGUID name, LARGE_INTEGER* umd_version) {
  // Only IDXGIDevice counts as supported; any other GUID returns DXGI_ERROR_UNSUPPORTED.
  // umd_version is optional.
  if (name != __uuidof(IDXGIDevice)) return DXGI_ERROR_UNSUPPORTED;
  // The Vulkan driver version stands in for the user-mode driver version.
  if (umd_version) umd_version->QuadPart = info_.properties.driverVersion;
  return S_OK;
}

HRESULT Adapter::QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, DXGI_QUERY_VIDEO_MEMORY_INFO* info) {
  // Only node 0 exists. Any other node, or a null output, gets E_INVALIDARG before anything is
  // written.
  if (!info || node != 0) return E_INVALIDARG;
  *info = {};
  // Any group other than LOCAL, including invalid values, is treated as the non-local segment.
  const bool local = group == DXGI_MEMORY_SEGMENT_GROUP_LOCAL;
  if (info_.memory_budget) {
    // The driver's budget and this process's usage of the segment's heaps.
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
    VkPhysicalDeviceMemoryProperties2 memory{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2, &budget};
    vkGetPhysicalDeviceMemoryProperties2(info_.handle, &memory);
    // For example, with heap 0 device-local (budget 8 GiB, usage 1 GiB) and heap 1 host (budget 16
    // GiB), a LOCAL query gives Budget 8 GiB and CurrentUsage 1 GiB, and a NON_LOCAL query gives
    // Budget 16 GiB.
    for (uint32_t i = 0; i < memory.memoryProperties.memoryHeapCount; ++i) {
      const bool heap_local = (memory.memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
      if (heap_local != local) continue;
      info->Budget += budget.heapBudget[i];
      info->CurrentUsage += budget.heapUsage[i];
    }
  } else {
    // Without the budget extension the whole segment is the budget.
    info->Budget = local ? info_.local_memory : info_.shared_memory;
  }
  // Integer division, so a budget of 8 GiB gives 4 GiB, and a budget of 7 bytes gives 3. In the
  // fallback branch CurrentUsage stays 0.
  info->AvailableForReservation = info->Budget / 2;
  return S_OK;
}

// These stubs return without writing the cookie, so callers must check the result before using it.
HRESULT Adapter::RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE, DWORD*) {
  NotImplemented("IDXGIAdapter3::RegisterHardwareContentProtectionTeardownStatusEvent");
  return E_NOTIMPL;
}
void Adapter::UnregisterHardwareContentProtectionTeardownStatus(DWORD) {
  NotImplemented("IDXGIAdapter3::UnregisterHardwareContentProtectionTeardownStatus");
}
HRESULT Adapter::SetVideoMemoryReservation(UINT, DXGI_MEMORY_SEGMENT_GROUP, UINT64) {
  NotImplemented("IDXGIAdapter3::SetVideoMemoryReservation");
  return E_NOTIMPL;
}
HRESULT Adapter::RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE, DWORD*) {
  NotImplemented("IDXGIAdapter3::RegisterVideoMemoryBudgetChangeNotificationEvent");
  return E_NOTIMPL;
}
void Adapter::UnregisterVideoMemoryBudgetChangeNotification(DWORD) {
  NotImplemented("IDXGIAdapter3::UnregisterVideoMemoryBudgetChangeNotification");
}

}  // namespace d3d12
