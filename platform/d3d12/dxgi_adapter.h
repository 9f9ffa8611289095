/*
 * Declares the COM base shared by the DXGI objects and the adapter class that wraps one Vulkan
 * physical device. DxgiObject<Interface> adds stub IDXGIObject methods on top of
 * Unknown<Interface>. Adapter fixes the interface to IDXGIAdapter3 and holds its own copy of the
 * device's PhysicalDeviceInfo, plus a shared reference to the Instance that listed it.
 */
#pragma once

#include "platform/d3d12/com_object.h"
#include "platform/d3d12/dxgi.h"
#include "platform/d3d12/vk_instance.h"

#include <memory>

namespace d3d12 {

// DXGI's IDXGIObject methods, with private data left unimplemented.
template <typename Interface>
class DxgiObject : public Unknown<Interface> {
 public:
  // Each private-data and parent method logs through NotImplemented and returns E_NOTIMPL without
  // touching its output arguments.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
    NotImplemented("IDXGIObject::SetPrivateData");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
    NotImplemented("IDXGIObject::SetPrivateDataInterface");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override {
    NotImplemented("IDXGIObject::GetPrivateData");
    return E_NOTIMPL;
  }
  // ppParent is left unchanged, so callers must check the result before using it.
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override {
    NotImplemented("IDXGIObject::GetParent");
    return E_NOTIMPL;
  }
};

// A Vulkan physical device as a DXGI adapter.
class Adapter final : public DxgiObject<IDXGIAdapter3> {
 public:
  // info is copied into info_, so the adapter does not depend on the Instance's device list
  // staying where it is. instance_ keeps the Instance alive for as long as this adapter exists.
  Adapter(std::shared_ptr<Instance> instance, const PhysicalDeviceInfo& info) : instance_(std::move(instance)), info_(info) {}

  const std::shared_ptr<Instance>& instance() const { return instance_; }
  const PhysicalDeviceInfo& info() const { return info_; }

  HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput**) override;
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override;
  HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID name, LARGE_INTEGER* umd_version) override;
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override;
  HRESULT STDMETHODCALLTYPE GetDesc2(DXGI_ADAPTER_DESC2* desc) override;
  HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE, DWORD*) override;
  void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD) override;
  HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group,
                                                 DXGI_QUERY_VIDEO_MEMORY_INFO* info) override;
  HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT, DXGI_MEMORY_SEGMENT_GROUP, UINT64) override;
  HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE, DWORD*) override;
  void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD) override;

 protected:
  // Lists the whole chain from IDXGIAdapter3 down to IDXGIObject, because this one object is each
  // of those interfaces.
  bool Supports(REFIID riid) const override {
    return IsOneOf<IDXGIAdapter3, IDXGIAdapter2, IDXGIAdapter1, IDXGIAdapter, IDXGIObject>(riid);
  }

 private:
  // Shared with the Factory that created this adapter and with every other adapter it handed out.
  std::shared_ptr<Instance> instance_;
  // Read by every query method; nothing here updates it after construction.
  PhysicalDeviceInfo info_;
};

}  // namespace d3d12
