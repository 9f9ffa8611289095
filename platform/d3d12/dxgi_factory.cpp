/*
 * Implements the DXGI factory on top of a shared Vulkan Instance and defines the two exported
 * creation functions. CreateDXGIFactory2 obtains the Instance and hands out a Factory. Each
 * enumeration call builds a new Adapter from one entry of instance_->devices, so repeated calls
 * return distinct objects. Window swap chains are created through SwapChain::Create; the other
 * factory methods either return fixed answers or log through Unsupported and return E_NOTIMPL.
 */
#include "platform/d3d12/dxgi_adapter.h"
#include "platform/d3d12/swap_chain.h"

#include "base/log.h"

#include <algorithm>
#include <cstring>

namespace d3d12 {
namespace {

// It lives in an anonymous namespace, so CreateDXGIFactory2 is the only place in the program that
// constructs it.
class Factory final : public DxgiObject<IDXGIFactory6> {
 public:
  explicit Factory(std::shared_ptr<Instance> instance) : instance_(std::move(instance)) {}

  // Both legacy enumerators use UNSPECIFIED preference, so their index follows the order of
  // instance_->devices.
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** out) override {
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED, __uuidof(IDXGIAdapter),
                                      reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** out) override {
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED, __uuidof(IDXGIAdapter1),
                                      reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                                       void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::vector<const PhysicalDeviceInfo*> order;
    for (const PhysicalDeviceInfo& d : instance_->devices) order.push_back(&d);
    // stable_partition moves integrated GPUs to the front and keeps relative order within each
    // group. For example, [discrete A, integrated B, discrete C] becomes [B, A, C], so index 0 is
    // B and index 1 is A.
    if (preference == DXGI_GPU_PREFERENCE_MINIMUM_POWER) {
      std::stable_partition(order.begin(), order.end(), [](const PhysicalDeviceInfo* d) {
        return d->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
      });
    }
    // An index past the end is how callers' enumeration loops stop; *out has already been set to
    // null.
    if (index >= order.size()) return DXGI_ERROR_NOT_FOUND;
    // Builds a new Adapter on every call, from a copy of the selected device's info.
    return HandOut(new Adapter(instance_, *order[index]), riid, out);
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterByLuid(LUID luid, REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // The first device whose LUID bytes match wins.
    for (const PhysicalDeviceInfo& d : instance_->devices)
      if (std::memcmp(d.luid, &luid, sizeof(luid)) == 0) return HandOut(new Adapter(instance_, d), riid, out);
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE EnumWarpAdapter(REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // Returns the first device marked software; if none is, the result is DXGI_ERROR_NOT_FOUND.
    for (const PhysicalDeviceInfo& d : instance_->devices)
      if (d.software) return HandOut(new Adapter(instance_, d), riid, out);
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(DXGI_FEATURE feature, void* data, UINT size) override {
    // Accepts only the tearing feature with a buffer of exactly sizeof(BOOL); every other
    // combination gets E_INVALIDARG.
    if (feature != DXGI_FEATURE_PRESENT_ALLOW_TEARING || !data || size != sizeof(BOOL)) return E_INVALIDARG;
    // Tearing is an immediate present mode, used when the surface offers it.
    *static_cast<BOOL*>(data) = TRUE;
    return S_OK;
  }
  // Accepts any window and flags and does nothing with them.
  HRESULT STDMETHODCALLTYPE MakeWindowAssociation(HWND, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*, IDXGIOutput*,
                                                   IDXGISwapChain1** out) override {
    // Null arguments give DXGI_ERROR_INVALID_CALL, not the E_INVALIDARG the enumerators use. The
    // window itself is not checked here, and the fullscreen desc and output are ignored.
    if (!device || !desc || !out) return DXGI_ERROR_INVALID_CALL;
    *out = nullptr;
    SwapChain* chain = nullptr;
    HRESULT result = SwapChain::Create(device, window, *desc, &chain);
    if (FAILED(result)) return result;
    *out = chain;
    return S_OK;
  }
  // Always 0, because CreateDXGIFactory2 discards the flags it was given.
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return 0; }
  // The adapter list is never reported as stale, so callers never re-create the factory because of
  // IsCurrent.
  BOOL STDMETHODCALLTYPE IsCurrent() override { return TRUE; }
  BOOL STDMETHODCALLTYPE IsWindowedStereoEnabled() override { return FALSE; }

  HRESULT STDMETHODCALLTYPE GetWindowAssociation(HWND*) override { return Unsupported("GetWindowAssociation"); }
  HRESULT STDMETHODCALLTYPE CreateSwapChain(IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**) override {
    return Unsupported("CreateSwapChain");
  }
  HRESULT STDMETHODCALLTYPE CreateSoftwareAdapter(void*, IDXGIAdapter**) override {
    return Unsupported("CreateSoftwareAdapter");
  }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForCoreWindow(IUnknown*, IUnknown*, const DXGI_SWAP_CHAIN_DESC1*,
                                                         IDXGIOutput*, IDXGISwapChain1**) override {
    return Unsupported("CreateSwapChainForCoreWindow");
  }
  HRESULT STDMETHODCALLTYPE GetSharedResourceAdapterLuid(HANDLE, LUID*) override {
    return Unsupported("GetSharedResourceAdapterLuid");
  }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusWindow(HWND, UINT, DWORD*) override {
    return Unsupported("RegisterStereoStatusWindow");
  }
  HRESULT STDMETHODCALLTYPE RegisterStereoStatusEvent(HANDLE, DWORD*) override {
    return Unsupported("RegisterStereoStatusEvent");
  }
  void STDMETHODCALLTYPE UnregisterStereoStatus(DWORD) override { Unsupported("UnregisterStereoStatus"); }
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusWindow(HWND, UINT, DWORD*) override {
    return Unsupported("RegisterOcclusionStatusWindow");
  }
  HRESULT STDMETHODCALLTYPE RegisterOcclusionStatusEvent(HANDLE, DWORD*) override {
    return Unsupported("RegisterOcclusionStatusEvent");
  }
  void STDMETHODCALLTYPE UnregisterOcclusionStatus(DWORD) override { Unsupported("UnregisterOcclusionStatus"); }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForComposition(IUnknown*, const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*,
                                                          IDXGISwapChain1**) override {
    return Unsupported("CreateSwapChainForComposition");
  }

 protected:
  // Lists the whole chain from IDXGIFactory6 down to IDXGIObject.
  bool Supports(REFIID riid) const override {
    return IsOneOf<IDXGIFactory6, IDXGIFactory5, IDXGIFactory4, IDXGIFactory3, IDXGIFactory2, IDXGIFactory1,
                   IDXGIFactory, IDXGIObject>(riid);
  }

 private:
  // Labels every method with "IDXGIFactory::" whatever version declared it. The std::string keeps
  // the text alive until NotImplemented returns.
  static HRESULT Unsupported(const char* method) {
    std::string name = std::string("IDXGIFactory::") + method;
    NotImplemented(name.c_str());
    return E_NOTIMPL;
  }

  // Passed on to every Adapter this factory creates, so the Instance outlives all of them.
  std::shared_ptr<Instance> instance_;
};

}  // namespace
}  // namespace d3d12

// Flags are ignored. A null output gives E_POINTER. A null Instance from AcquireInstance gives
// DXGI_ERROR_UNSUPPORTED, with *factory still null.
HRESULT WINAPI CreateDXGIFactory2(UINT, REFIID riid, void** factory) {
  if (!factory) return E_POINTER;
  *factory = nullptr;
  auto instance = d3d12::AcquireInstance();
  if (!instance) return DXGI_ERROR_UNSUPPORTED;
  return d3d12::HandOut(new d3d12::Factory(std::move(instance)), riid, factory);
}

// Identical to CreateDXGIFactory2 with zero flags.
HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory) { return CreateDXGIFactory2(0, riid, factory); }
