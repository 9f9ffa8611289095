/*
 * Implements D3DCreateBlob as a reference-counted ID3DBlob owning a zero-filled byte array of the
 * requested size. An allocation failure is reported as E_OUTOFMEMORY rather than thrown.
 */
#include <atomic>
#include <cstring>
#include <new>

#include "platform/d3dcompiler/d3dcompiler.h"

namespace d3dcompiler {
namespace {

// A heap byte buffer behind ID3DBlob; freed with its last reference.
class Blob final : public ID3DBlob {
 public:
  // A zero size allocates nothing and leaves the pointer null; otherwise `()` zero-fills the
  // bytes.
  explicit Blob(SIZE_T size) : size_(size), bytes_(size ? new (std::nothrow) uint8_t[size]() : nullptr) {}
  ~Blob() { delete[] bytes_; }
  // False only when a non-empty allocation failed.
  bool ok() const { return size_ == 0 || bytes_ != nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_ID3D10Blob || riid == IID_IUnknown) {
      AddRef();
      *object = static_cast<ID3DBlob*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Atomic decrement; the call that reaches zero deletes the blob.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return bytes_; }
  SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return size_; }

 private:
  std::atomic<ULONG> refs_{1};
  SIZE_T size_;
  uint8_t* bytes_;
};

}  // namespace
}  // namespace d3dcompiler

extern "C" HRESULT WINAPI D3DCreateBlob(SIZE_T Size, ID3DBlob** ppBlob) {
  if (ppBlob == nullptr) return E_INVALIDARG;
  *ppBlob = nullptr;
  auto* blob = new (std::nothrow) d3dcompiler::Blob(Size);
  // A blob built but without its bytes is deleted here, since no reference to it escapes.
  if (blob == nullptr || !blob->ok()) {
    delete blob;
    return E_OUTOFMEMORY;
  }
  *ppBlob = blob;
  return S_OK;
}
