#include "app/gpu_enumeration.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <tuple>

namespace {

constexpr uint64_t kUmaDedicatedBelow = 0x20000000;  // 512 MiB
constexpr uint64_t kUmaSharedAtLeast = 0x40000000;   // 1 GiB
// Feature level 11_0: what our Direct3D 12 runtime offers on a Vulkan 1.1 device.
constexpr uint32_t kFeatureLevel11_0 = 0xB000;
constexpr uint32_t kVulkan11 = (1u << 22) | (1u << 12);

std::atomic<int32_t> pin_index{0};
std::atomic<uint64_t> pin_mask{0};

}  // namespace

std::vector<GpuInfo> BuildGpuList(const std::vector<platform::AdapterDesc>& adapters,
                                  bool system_order) {
  std::vector<GpuInfo> list;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> twins;
  for (const platform::AdapterDesc& a : adapters) {
    GpuInfo g;
    g.name = a.name;
    g.vendor_id = a.vendor_id;
    g.device_id = a.device_id;
    g.subsys_id = a.subsys_id;
    g.revision = a.revision;
    g.adapter_luid = a.luid;
    g.dedicated_video_memory = a.dedicated_memory;
    g.shared_system_memory = a.shared_memory;
    g.software = a.software;
    g.uma = !g.software && g.dedicated_video_memory < kUmaDedicatedBelow &&
            g.shared_system_memory >= kUmaSharedAtLeast;
    const uint32_t earlier = twins[{a.vendor_id, a.device_id, a.subsys_id}]++;
    char key[64];
    std::snprintf(key, sizeof key, "%04X:%04X:%08X:%u", a.vendor_id, a.device_id, a.subsys_id,
                  earlier);
    g.key = key;
    g.d3d12_supported = a.api_version >= kVulkan11;
    g.max_feature_level = g.d3d12_supported ? kFeatureLevel11_0 : 0;
    list.push_back(std::move(g));
  }
  if (!system_order) {
    std::stable_sort(list.begin(), list.end(), [](const GpuInfo& a, const GpuInfo& b) {
      if (a.software != b.software) return !a.software;
      if (a.uma != b.uma) return !a.uma;
      return a.dedicated_video_memory > b.dedicated_video_memory;
    });
  }
  return list;
}

std::vector<GpuInfo> EnumerateGpus() { return BuildGpuList(platform::EnumerateAdapters(), false); }

bool IsWine() { return false; }

void SetGuestCpuPin(int32_t index, uint64_t mask) {
  pin_index.store(index);
  pin_mask.store(mask);
}
int32_t GuestCpuPinIndex() { return pin_index.load(); }
uint64_t GuestCpuPinMask() { return pin_mask.load(); }
