/*
 * D3D12CreateDevice picks a Vulkan instance and physical device and creates a Device from them,
 * then hands out the requested interface. It takes them from an adapter the caller passes, or else
 * from the first device of the instance AcquireInstance returns. D3D12GetDebugInterface hands out
 * a Debug object whose only effect is a log line about Vulkan validation.
 */
#include "platform/d3d12/device.h"
#include "platform/d3d12/dxgi_adapter.h"

#include "base/log.h"

#include <directx/d3d12sdklayers.h>

namespace {

// ID3D12Debug: asks for Vulkan's validation layer, which the log then names.
class Debug final : public d3d12::Unknown<ID3D12Debug> {
 public:
  void STDMETHODCALLTYPE EnableDebugLayer() override {
    LogPrint(kLogInfo, "d3d12: debug layer requested; set VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation to enable "
                       "Vulkan validation");
  }

 protected:
  bool Supports(REFIID riid) const override { return d3d12::IsOneOf<ID3D12Debug>(riid); }
};

}  // namespace

HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum_level, REFIID riid, void** device) {
  using namespace d3d12;
  // Minimum feature levels above 12_0 are refused outright, before any instance or adapter work.
  if (minimum_level > D3D_FEATURE_LEVEL_12_0) return E_INVALIDARG;
  std::shared_ptr<Instance> instance;
  PhysicalDeviceInfo physical;
  IDXGIAdapter* dxgi_adapter = nullptr;
  if (adapter && SUCCEEDED(adapter->QueryInterface(__uuidof(IDXGIAdapter), reinterpret_cast<void**>(&dxgi_adapter)))) {
    // Any adapter that answers IDXGIAdapter is treated as this runtime's Adapter, reached through
    // its IDXGIAdapter3 base.
    auto* ours = static_cast<Adapter*>(static_cast<IDXGIAdapter3*>(dxgi_adapter));
    instance = ours->instance();
    physical = ours->info();
    // Drops the reference QueryInterface added; the instance stays alive through the shared_ptr
    // copied above.
    dxgi_adapter->Release();
  } else if (adapter) {
    return E_INVALIDARG;
  } else {
    instance = AcquireInstance();
    if (!instance || instance->devices.empty()) {
      LogPrint(kLogError, "d3d12: no Vulkan 1.3 device found");
      return DXGI_ERROR_UNSUPPORTED;
    }
    // With no adapter given, the first enumerated device is used.
    physical = instance->devices.front();
  }
  Device* created = Device::Create(instance, physical);
  if (!created) return DXGI_ERROR_UNSUPPORTED;
  // A null output pointer only asks whether a device could be created: the new device is released
  // and S_FALSE returned.
  if (!device) {
    created->Release();
    return S_FALSE;
  }
  return HandOut(created, riid, device);
}

HRESULT WINAPI D3D12GetDebugInterface(REFIID riid, void** debug) {
  if (!debug) return E_POINTER;
  return d3d12::HandOut(new Debug, riid, debug);
}
