/*
 * Fence implements ID3D12Fence on a Vulkan timeline semaphore. Create sets the initial value on
 * the semaphore and in signalled_. ClaimSignal checks signalled_ under a mutex so that host Signal
 * only raises the value. GetCompletedValue reads the semaphore counter. SetEventOnCompletion
 * either blocks on the host or registers a callback with the device's waiter, and holds a fence
 * reference until that callback runs.
 */
#include "platform/d3d12/fence.h"

#include "platform/d3d12/win32_event.h"

#include "base/log.h"

namespace d3d12 {

HRESULT Fence::Create(Device* device, uint64_t initial_value, Fence** out) {
  auto* fence = new Fence(device);
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  type.initialValue = initial_value;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
  if (!VkOk(vkCreateSemaphore(device->vk(), &info, nullptr, &fence->semaphore_), "create fence")) {
    // Release destroys the half-built fence; the destructor skips the still-null semaphore.
    fence->Release();
    return E_OUTOFMEMORY;
  }
  // Starting signalled_ at the initial value makes Signal(initial_value) a silent no-op.
  fence->signalled_ = initial_value;
  *out = fence;
  return S_OK;
}

Fence::~Fence() {
  if (semaphore_) vkDestroySemaphore(device()->vk(), semaphore_, nullptr);
}

HRESULT Device::CreateFence(UINT64 initial_value, D3D12_FENCE_FLAGS, REFIID riid, void** out) {
  Fence* fence = nullptr;
  HRESULT result = Fence::Create(this, initial_value, &fence);
  if (FAILED(result)) return result;
  return HandOut(fence, riid, out);
}

bool Fence::ClaimSignal(uint64_t value) {
  std::lock_guard lock(signalled_mutex_);
  // With signalled_ at 5, a claim for 5 returns false quietly, 3 returns false and is logged once,
  // and 6 is claimed and stored.
  if (value <= signalled_) {
    if (value < signalled_) NotImplemented("ID3D12Fence::Signal (a lower value)");
    return false;
  }
  signalled_ = value;
  return true;
}

UINT64 Fence::GetCompletedValue() {
  uint64_t value = 0;
  vkGetSemaphoreCounterValue(device()->vk(), semaphore_, &value);
  return value;
}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event) {
  // A null event means wait on the host thread, with no timeout, until the counter reaches value.
  if (!event) {
    VkSemaphoreWaitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    wait.semaphoreCount = 1;
    wait.pSemaphores = &semaphore_;
    wait.pValues = &value;
    VkResult result = vkWaitSemaphores(device()->vk(), &wait, UINT64_MAX);
    device()->NoteResult(result);
    return VkOk(result, "wait for fence") ? S_OK : DXGI_ERROR_DEVICE_REMOVED;
  }
  // This reference keeps `this` and semaphore_ valid while the waiter holds the callback.
  AddRef();
  // The reference goes before the event is set: whoever waits on the event
  // still holds the fence, so this is never the last one.
  device()->waiter().Add(semaphore_, value, [this, event] {
    Release();
    SetEvent(event);
  });
  return S_OK;
}

HRESULT Fence::Signal(UINT64 value) {
  // A value that is not above the last claimed one reports success without signalling the
  // semaphore.
  if (!ClaimSignal(value)) return S_OK;
  VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
  signal.semaphore = semaphore_;
  signal.value = value;
  return VkOk(vkSignalSemaphore(device()->vk(), &signal), "signal fence") ? S_OK : E_FAIL;
}

}  // namespace d3d12
