#include "gpu/frontend/graphics_session.h"

#include "gpu/d3d12/write_versions.h"
#include "gpu/frontend/device_module.h"
#include "kernel/guest_memory.h"

namespace gpu {

std::recursive_mutex& DeviceMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

std::unique_ptr<Backend>& ActiveBackend() {
  // Never destroyed: the process ends without static destructors, and a
  // render thread may still be replaying into it.
  static auto* backend = new std::unique_ptr<Backend>();
  return *backend;
}

PushBufferState& PushBuffer() {
  static PushBufferState state;
  return state;
}

SwapChainState& SwapChain() {
  static SwapChainState state;
  return state;
}

HostMadeHeaders& HostHeaders() {
  static HostMadeHeaders headers;
  return headers;
}

uint32_t& TitleThreadId() {
  static uint32_t id = 0;
  return id;
}

}  // namespace gpu

void EndGraphicsSession() {
  std::lock_guard lock(gpu::DeviceMutex());
  if (gpu::ActiveBackend()) gpu::ActiveBackend()->EndSession();
}

void InvalidateGuestRange(uint32_t address, uint32_t size) {
  if (address == 0 || size == 0) return;
  const uint32_t normalised = kernel::PhysicalToVirtual(kernel::GetPhysicalAddress(address));
  // Whatever the memory holds next was not drawn by the renderer.
  gpu::MarkRangeWritten(normalised, size);
  std::lock_guard lock(gpu::DeviceMutex());
  if (gpu::ActiveBackend()) gpu::ActiveBackend()->InvalidateRange(normalised, size);
}
