/*
 * Lists the machine's graphics adapters through DXGI and turns each adapter's description into a
 * GpuInfo. EnumerateGpus walks the factory's adapters. Describe copies each description, and
 * ProbeFeatureLevels asks Direct3D 12 what the adapter supports. FinishGpuList then numbers the
 * keys, marks unified memory and, when the factory could not order adapters by performance, sorts
 * the list. The guest CPU pin is kept in two separate atomics for other threads to read.
 */
#include "app/gpu_enumeration.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <tuple>

#include "base/command_line.h"
#include "platform/d3d12/d3d12_runtime.h"

namespace {

constexpr uint64_t kUmaDedicatedBelow = 0x20000000;  // 512 MiB
constexpr uint64_t kUmaSharedAtLeast = 0x40000000;   // 1 GiB
constexpr D3D_FEATURE_LEVEL kProbeLevels[] = {D3D_FEATURE_LEVEL_12_2, D3D_FEATURE_LEVEL_12_1,
                                              D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_11_1,
                                              D3D_FEATURE_LEVEL_11_0};

std::atomic<int32_t> pin_index{0};
std::atomic<uint64_t> pin_mask{0};

GpuInfo Describe(const DXGI_ADAPTER_DESC1& desc) {
  GpuInfo g;
  WideString name;  // WCHAR is 32 bits here: code points, not UTF-16 units
  // Reads at most the 128 characters of the fixed array and stops at the first nul. Code points
  // above 0x10FFFF are dropped, and those above 0xFFFF become a surrogate pair: 0x1F600 gives
  // 0xF600 after the subtraction, so 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
  for (size_t i = 0; i < 128 && desc.Description[i] != 0; ++i) {
    const uint32_t c = uint32_t(desc.Description[i]);
    if (c < 0x10000) {
      name += char16_t(c);
    } else if (c <= 0x10FFFF) {
      name += char16_t(0xD800 + ((c - 0x10000) >> 10));
      name += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  g.name = WideToUtf8(name);
  g.vendor_id = desc.VendorId;
  g.device_id = desc.DeviceId;
  g.subsys_id = desc.SubSysId;
  g.revision = desc.Revision;
  // HighPart is signed, so it is cast to uint32_t before the shift; otherwise a negative value
  // would fill the upper bits with ones.
  g.adapter_luid = (uint64_t(uint32_t(desc.AdapterLuid.HighPart)) << 32) | desc.AdapterLuid.LowPart;
  g.dedicated_video_memory = desc.DedicatedVideoMemory;
  g.shared_system_memory = desc.SharedSystemMemory;
  g.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
  return g;
}

// Support checks only: a null device pointer creates no device for the caller.
void ProbeFeatureLevels(IDXGIAdapter1* adapter, GpuInfo& g) {
  // Checks the lowest level first. An adapter that cannot reach 11_0 keeps d3d12_supported false
  // and max_feature_level 0.
  if (FAILED(D3D12CreateDevice(adapter, D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), nullptr)))
    return;
  g.d3d12_supported = true;
  // The levels run from highest to lowest, so the first level that succeeds is the maximum.
  for (D3D_FEATURE_LEVEL level : kProbeLevels) {
    if (SUCCEEDED(D3D12CreateDevice(adapter, level, __uuidof(ID3D12Device), nullptr))) {
      g.max_feature_level = uint32_t(level);
      return;
    }
  }
}

}  // namespace

void FinishGpuList(std::vector<GpuInfo>& list, bool high_performance_order) {
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> twins;
  for (GpuInfo& g : list) {
    g.uma = !g.software && g.dedicated_video_memory < kUmaDedicatedBelow &&
            g.shared_system_memory >= kUmaSharedAtLeast;
    // Counts the adapters that share vendor, device and subsystem ids, in enumeration order. The
    // first gets suffix 0 and a second identical card gets 1, so two cards of the same model keep
    // distinct keys. Keys are numbered before any sort, so they do not depend on it.
    const uint32_t earlier = twins[{g.vendor_id, g.device_id, g.subsys_id}]++;
    char key[64];
    std::snprintf(key, sizeof key, "%04X:%04X:%08X:%u", g.vendor_id, g.device_id, g.subsys_id,
                  earlier);
    g.key = key;
  }
  // Sorting is skipped when the factory already returned the adapters by high-performance
  // preference.
  if (high_performance_order) return;
  // The sort is stable, so adapters that are equal on all three criteria keep their enumeration
  // order.
  std::stable_sort(list.begin(), list.end(), [](const GpuInfo& a, const GpuInfo& b) {
    if (a.software != b.software) return !a.software;
    if (a.uma != b.uma) return !a.uma;
    return a.dedicated_video_memory > b.dedicated_video_memory;
  });
}

std::vector<GpuInfo> EnumerateGpus() {
  std::vector<GpuInfo> list;
  IDXGIFactory4* factory = nullptr;
  if (FAILED(CreateDXGIFactory2(0, __uuidof(IDXGIFactory4), reinterpret_cast<void**>(&factory))))
    return list;
  IDXGIFactory6* factory6 = nullptr;
  if (FAILED(factory->QueryInterface(__uuidof(IDXGIFactory6), reinterpret_cast<void**>(&factory6))))
    factory6 = nullptr;

  // Ends at the first failed enumeration or null adapter. An adapter whose description cannot be
  // read is skipped, and every adapter found is released.
  for (UINT index = 0;; ++index) {
    IDXGIAdapter1* adapter = nullptr;
    const HRESULT hr =
        factory6 != nullptr
            ? factory6->EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                   __uuidof(IDXGIAdapter1),
                                                   reinterpret_cast<void**>(&adapter))
            : factory->EnumAdapters1(index, &adapter);
    if (FAILED(hr) || adapter == nullptr) break;
    DXGI_ADAPTER_DESC1 desc;
    if (SUCCEEDED(adapter->GetDesc1(&desc))) {
      GpuInfo g = Describe(desc);
      ProbeFeatureLevels(adapter, g);
      list.push_back(std::move(g));
    }
    adapter->Release();
  }
  FinishGpuList(list, factory6 != nullptr);
  if (factory6 != nullptr) factory6->Release();
  factory->Release();
  return list;
}

bool IsWine() { return false; }

void SetGuestCpuPin(int32_t index, uint64_t mask) {
  pin_index.store(index);
  pin_mask.store(mask);
}
int32_t GuestCpuPinIndex() { return pin_index.load(); }
uint64_t GuestCpuPinMask() { return pin_mask.load(); }
