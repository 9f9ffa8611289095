// The renderer's GPU: debug layer, adapter list and choice, device at
// feature level 11_0, the device's own adapter, and its description.

#include "base/command_line.h"
#include "base/log.h"
#include "app/settings.h"
#include "app/telemetry.h"
#include "gpu/d3d12/adapter_choice.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "platform/sysinfo/machine_info.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace gpu {
namespace {

// Keeps the DXGI adapter alongside the plain entry the choice rules use, so an index found in the
// entries picks the same adapter here.
struct ListedAdapter {
  ComPtr<IDXGIAdapter1> adapter;
  DXGI_ADAPTER_DESC1 desc = {};
  AdapterEntry entry;
};

// Copies at most 128 UTF-16 units, stopping at the first NUL, then converts them to UTF-8.
std::string DescriptionName(const DXGI_ADAPTER_DESC1& desc) {
  std::u16string text;
  for (size_t i = 0; i < 128 && desc.Description[i] != 0; ++i) text.push_back(static_cast<char16_t>(desc.Description[i]));
  return WideToUtf8(text);
}

std::vector<ListedAdapter> ListAdapters(IDXGIFactory4* factory) {
  std::vector<ListedAdapter> list;
  ComPtr<IDXGIFactory6> factory6;
  // Factory6 enumerates already ordered by high-performance preference; without it the list is
  // sorted below instead.
  const bool preference = SUCCEEDED(factory->QueryInterface(IID_PPV_ARGS(factory6.GetAddressOf())));
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter1> adapter;
    const HRESULT hr = preference ? factory6->EnumAdapterByGpuPreference(i, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                                          IID_PPV_ARGS(adapter.GetAddressOf()))
                                  : factory->EnumAdapters1(i, adapter.GetAddressOf());
    // Enumeration ends at the first failing index.
    if (FAILED(hr) || !adapter) break;
    ListedAdapter listed;
    listed.adapter = adapter;
    adapter->GetDesc1(&listed.desc);
    // Counts earlier adapters with the same vendor, device and subsystem, so identical cards get
    // distinct id texts ending in 0, 1 and so on.
    uint32_t same = 0;
    for (const ListedAdapter& earlier : list) {
      if (earlier.desc.VendorId == listed.desc.VendorId && earlier.desc.DeviceId == listed.desc.DeviceId &&
          earlier.desc.SubSysId == listed.desc.SubSysId)
        ++same;
    }
    listed.entry.id_text = AdapterIdText(listed.desc.VendorId, listed.desc.DeviceId, listed.desc.SubSysId, same);
    listed.entry.name = DescriptionName(listed.desc);
    listed.entry.software = (listed.desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
    listed.entry.dedicated_video_memory = listed.desc.DedicatedVideoMemory;
    list.push_back(std::move(listed));
  }
  if (!preference) {
    // Same order as SortAdapters: hardware first, then larger dedicated memory first.
    std::stable_sort(list.begin(), list.end(), [](const ListedAdapter& a, const ListedAdapter& b) {
      if (a.entry.software != b.entry.software) return !a.entry.software;
      return a.entry.dedicated_video_memory > b.entry.dedicated_video_memory;
    });
  }
  return list;
}

uint32_t HighestFeatureLevel(ID3D12Device* device) {
  static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0,
                                             D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_2};
  D3D12_FEATURE_DATA_FEATURE_LEVELS query = {};
  query.NumFeatureLevels = 5;
  query.pFeatureLevelsRequested = levels;
  // A failed query yields a fixed fallback value.
  if (FAILED(device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &query, sizeof(query)))) return 0xB000;
  return static_cast<uint32_t>(query.MaxSupportedFeatureLevel);
}

uint32_t HighestShaderModel(ID3D12Device* device) {
  static const D3D_SHADER_MODEL models[] = {D3D_SHADER_MODEL_6_6, D3D_SHADER_MODEL_6_5, D3D_SHADER_MODEL_6_4,
                                            D3D_SHADER_MODEL_6_2, D3D_SHADER_MODEL_6_0, D3D_SHADER_MODEL_5_1};
  // Tries the newest model first; a query the runtime does not know fails, so the loop steps down
  // until one is accepted.
  for (D3D_SHADER_MODEL model : models) {
    D3D12_FEATURE_DATA_SHADER_MODEL query = {model};
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &query, sizeof(query))))
      return static_cast<uint32_t>(query.HighestShaderModel);
  }
  // Fixed fallback when every query fails.
  return 0x51;
}

}  // namespace

bool D3D12Backend::CreateDeviceOnAdapter() {
  // The debug layer is enabled before any device is created.
  if (std::getenv("XBE_D3D12_DEBUG") != nullptr) {
    ComPtr<ID3D12Debug> debug;
    if (SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(debug.GetAddressOf())))) debug->EnableDebugLayer();
  }
  if (FAILED(CreateDXGIFactory2(0, IID_PPV_ARGS(factory.GetAddressOf())))) return false;

  std::vector<ListedAdapter> list = ListAdapters(factory.Get());
  std::vector<AdapterEntry> entries;
  for (const ListedAdapter& listed : list) entries.push_back(listed.entry);

  ComPtr<IDXGIAdapter1> chosen;
  const std::string setting = GetSettings().gpu_adapter.Get();
  std::string lowered = setting;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  // Only a setting other than empty or "auto" is tried; a miss or a failed device creation is
  // logged and leaves the device null for the automatic path.
  if (!lowered.empty() && lowered != "auto") {
    const int index = FindRequestedAdapter(entries, lowered);
    if (index < 0) {
      LogPrint(kLogWarning, "d3d12: requested GPU adapter '%s' not found; falling back to auto", setting.c_str());
    } else if (FAILED(D3D12CreateDevice(list[index].adapter.Get(), D3D_FEATURE_LEVEL_11_0,
                                        IID_PPV_ARGS(device.GetAddressOf())))) {
      LogPrint(kLogWarning, "d3d12: requested GPU adapter '%s' failed D3D12CreateDevice; falling back to auto",
               setting.c_str());
    } else {
      chosen = list[index].adapter;
      LogPrint(kLogInfo, "d3d12: selected requested GPU adapter [%s] %s", list[index].entry.id_text.c_str(),
               list[index].entry.name.c_str());
    }
  }
  if (!device) {
    // Automatic choice takes the first hardware adapter, in list order, that accepts a feature
    // level 11_0 device.
    for (const ListedAdapter& listed : list) {
      if (listed.entry.software) continue;
      if (SUCCEEDED(D3D12CreateDevice(listed.adapter.Get(), D3D_FEATURE_LEVEL_11_0,
                                      IID_PPV_ARGS(device.GetAddressOf())))) {
        chosen = listed.adapter;
        break;
      }
    }
  }
  // A null adapter asks the runtime for its default; chosen stays empty and is filled from the
  // device's LUID below.
  if (!device) D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(device.GetAddressOf()));
  // The software WARP adapter is tried only when XBE_ALLOW_WARP is set.
  if (!device && std::getenv("XBE_ALLOW_WARP") != nullptr) {
    ComPtr<IDXGIAdapter1> warp;
    if (SUCCEEDED(factory->EnumWarpAdapter(IID_PPV_ARGS(warp.GetAddressOf()))) &&
        SUCCEEDED(D3D12CreateDevice(warp.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(device.GetAddressOf())))) {
      chosen = warp;
      LogPrint(kLogWarning, "d3d12: using WARP software adapter (XBE_ALLOW_WARP=1)");
    }
  }
  if (!device) {
    LogPrint(kLogError, "d3d12: no compatible Direct3D 12 (FL 11_0+) GPU device found");
    return false;
  }

  // The device's own adapter covers the default (null) adapter.
  ComPtr<IDXGIAdapter1> own;
  // Looking the device up by LUID makes adapter_desc describe the adapter the device actually runs
  // on.
  if (SUCCEEDED(factory->EnumAdapterByLuid(device->GetAdapterLuid(), IID_PPV_ARGS(own.GetAddressOf()))) && own &&
      own.Get() != chosen.Get())
    chosen = own;
  // Cleared first so that with no chosen adapter the ids below are zero and no driver tag is set.
  adapter_desc = {};
  driver_tag = 0;
  if (chosen) {
    chosen->GetDesc1(&adapter_desc);
    chosen.As(&adapter);
    LARGE_INTEGER umd = {};
    // The interface-support query returns the user-mode driver version in umd; a zero version
    // leaves the tag at 0.
    if (SUCCEEDED(chosen->CheckInterfaceSupport(__uuidof(IDXGIDevice), &umd)) && umd.QuadPart != 0)
      driver_tag = DriverTag(static_cast<uint64_t>(umd.QuadPart));
  }
  vendor_id = adapter_desc.VendorId;
  device_id = adapter_desc.DeviceId;
  subsystem_id = adapter_desc.SubSysId;
  revision = adapter_desc.Revision;
  return true;
}

void D3D12Backend::DescribeAdapter() {
  ComPtr<IDXGIFactory5> factory5;
  BOOL tearing = FALSE;
  // Tearing stays false when the factory lacks IDXGIFactory5 or the query fails.
  if (SUCCEEDED(factory.As(&factory5)) &&
      FAILED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, sizeof(tearing))))
    tearing = FALSE;
  tearing_supported = tearing != FALSE;

  // Rebuilt from scratch so no field from an earlier description survives.
  adapter_info = AdapterInfo{};
  adapter_info.name = DescriptionName(adapter_desc);
  adapter_info.vendor_id = adapter_desc.VendorId;
  adapter_info.device_id = adapter_desc.DeviceId;
  adapter_info.subsystem_id = adapter_desc.SubSysId;
  adapter_info.revision = adapter_desc.Revision;
  adapter_info.dedicated_video_memory = adapter_desc.DedicatedVideoMemory;
  adapter_info.shared_system_memory = adapter_desc.SharedSystemMemory;
  adapter_info.tearing = tearing_supported;
  D3D12_FEATURE_DATA_ARCHITECTURE1 arch1 = {};
  // The older architecture query is used only when ARCHITECTURE1 is refused; if both fail, the
  // three flags keep their defaults.
  if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &arch1, sizeof(arch1)))) {
    adapter_info.uma = arch1.UMA;
    adapter_info.cache_coherent_uma = arch1.CacheCoherentUMA;
    adapter_info.tile_based_renderer = arch1.TileBasedRenderer;
  } else {
    D3D12_FEATURE_DATA_ARCHITECTURE arch = {};
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &arch, sizeof(arch)))) {
      adapter_info.uma = arch.UMA;
      adapter_info.cache_coherent_uma = arch.CacheCoherentUMA;
      adapter_info.tile_based_renderer = arch.TileBasedRenderer;
    }
  }
  adapter_info.feature_level = HighestFeatureLevel(device.Get());
  adapter_info.shader_model = HighestShaderModel(device.Get());

  // With total memory unknown (0), a non-UMA adapter gets the 16 MiB ring, since 0 is below the
  // 8.5 GiB bound.
  if (!platform::TotalPhysicalMemory(&total_memory)) total_memory = 0;
  upload_ring_bytes = UploadRingBytes(adapter_info.uma, total_memory, adapter_info.dedicated_video_memory);
  adapter_info.upload_ring_bytes = upload_ring_bytes;

  // Published, sent to telemetry and logged only after every field, including the ring size, is
  // set.
  PublishAdapterInfo(adapter_info);
  PerfSetAdapterInfo(adapter_info.name.c_str(), adapter_info.vendor_id, adapter_info.device_id, adapter_info.uma,
                     upload_ring_bytes);
  LogPrint(kLogInfo,
           "D3D12 adapter: %s (VID=0x%04X DID=0x%04X VRAM=%llu MiB Shared=%llu MiB UMA=%s FL=0x%X SM=0x%X "
           "Tearing=%s)",
           adapter_info.name.empty() ? "default" : adapter_info.name.c_str(), adapter_info.vendor_id,
           adapter_info.device_id, static_cast<unsigned long long>(adapter_info.dedicated_video_memory >> 20),
           static_cast<unsigned long long>(adapter_info.shared_system_memory >> 20), adapter_info.uma ? "true" : "false",
           adapter_info.feature_level, adapter_info.shader_model, adapter_info.tearing ? "true" : "false");
}

}  // namespace gpu
