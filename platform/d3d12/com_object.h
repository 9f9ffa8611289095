#pragma once

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <dxguids/dxguids.h>

#include <atomic>
#include <string>

namespace d3d12 {

// Logs "d3d12: <method> is not implemented" the first time it is called.
void NotImplemented(const char* method);

template <typename... Interfaces>
bool IsOneOf(REFIID riid) {
  return ((riid == __uuidof(Interfaces)) || ...);
}

// Reference counting and QueryInterface for one COM interface chain.
// `Supports` lists the IIDs the most derived class answers to.
template <typename Interface>
class Unknown : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == __uuidof(IUnknown) || Supports(riid)) {
      this->AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Unknown() = default;
  virtual bool Supports(REFIID riid) const = 0;

 private:
  std::atomic<ULONG> references_{1};
};

// ID3D12Object: names are kept; private data is not used by the program.
template <typename Interface>
class Object : public Unknown<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override {
    NotImplemented("ID3D12Object::GetPrivateData");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override {
    NotImplemented("ID3D12Object::SetPrivateData");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override {
    NotImplemented("ID3D12Object::SetPrivateDataInterface");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) override {
    name_ = name ? name : L"";
    return S_OK;
  }
  const std::wstring& name() const { return name_; }

 private:
  std::wstring name_;
};

class Device;

// Children keep their device alive, as in Direct3D 12.
template <typename Interface>
class DeviceChild : public Object<Interface> {
 public:
  explicit DeviceChild(Device* device);
  ~DeviceChild() override;
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override;
  Device* device() const { return device_; }

 private:
  Device* device_;
};

// Hands a new object out through (riid, out) and drops the creator's
// reference, whatever the outcome.
template <typename T>
HRESULT HandOut(T* object, REFIID riid, void** out) {
  if (!out) {
    object->Release();
    return S_FALSE;
  }
  HRESULT result = object->QueryInterface(riid, out);
  object->Release();
  return result;
}

}  // namespace d3d12
