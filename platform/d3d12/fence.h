#pragma once

#include "platform/d3d12/device.h"

#include <mutex>

namespace d3d12 {

// A Direct3D 12 fence over a Vulkan timeline semaphore.
class Fence final : public DeviceChild<ID3D12Fence> {
 public:
  static HRESULT Create(Device* device, uint64_t initial_value, Fence** out);

  UINT64 STDMETHODCALLTYPE GetCompletedValue() override;
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override;
  HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override;

  VkSemaphore semaphore() const { return semaphore_; }
  // Timeline values only grow: false (logged once) for a value at or below
  // one already signalled or queued.
  bool ClaimSignal(uint64_t value);

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12Fence, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  explicit Fence(Device* device) : DeviceChild(device) {}
  ~Fence() override;

  VkSemaphore semaphore_ = VK_NULL_HANDLE;
  std::mutex signalled_mutex_;
  uint64_t signalled_ = 0;
};

}  // namespace d3d12
