/*
 * Replaces the guest's draw entry points. Each one takes the device mutex and walks the push
 * buffer up to the guest's put pointer, so commands queued before the draw are handled first. It
 * then hands the draw to the back end or to DrawUserVertices. Guest addresses of index and vertex
 * arrays become host pointers through GuestArray, and a draw whose index list lies outside guest
 * memory is skipped. The begin/end pair resets the immediate-vertex collection and then draws what
 * was gathered between them.
 */
#include <algorithm>
#include <mutex>

#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/push_buffer.h"
#include "gpu/frontend/state_setters.h"
#include "kernel/guest_access.h"
#include "runtime/stdcall.h"

using runtime::StdcallArg;
using runtime::StdcallReturn;
using namespace gpu;

namespace {

// The put pointer is read from guest memory on every call, so the walk stops at whatever the guest
// has queued so far.
void WalkToPut() { WalkPushBuffer(kernel::ReadGuestU32(guest::kPushPut)); }

// Host pointer to count records of size bytes, or null when the range is
// not guest memory.
const void* GuestArray(uint32_t address, uint64_t count, uint64_t size) {
  // Address 0 and an out-of-range array both give null; callers tell them apart by testing the
  // address as well.
  if (address == 0) return nullptr;
  // The product is taken in 64 bits, so a huge count times stride cannot wrap to a small range
  // that would pass the check.
  return kernel::GuestRange(address, count * size);
}

// Vertices a user-pointer draw reads: count, or the largest index + 1.
uint64_t UserVertexCount(uint32_t count, const uint16_t* indices) {
  uint64_t vertices = count;
  if (indices != nullptr) {
    vertices = 0;
    // Indices {0, 5, 2} with count 3 give 6 vertices, since index 5 needs a sixth vertex.
    for (uint32_t i = 0; i < count; ++i) vertices = std::max<uint64_t>(vertices, uint64_t{indices[i]} + 1);
  }
  return vertices;
}

}  // namespace

extern "C" {

void sub_00482900(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  WalkToPut();
  // Stream draws read buffers through the state block, so it is brought up to date from guest
  // memory before the back end sees it.
  RefreshStateFromGuest();
  if (ActiveBackend()) {
    // Arguments 1 to 3 go straight through, and the null index pointer makes this a non-indexed
    // draw.
    ActiveBackend()->Draw(GlobalDeviceState(), StdcallArg(ctx, 1), StdcallArg(ctx, 2), StdcallArg(ctx, 3), nullptr);
  }
  StdcallReturn(ctx, 3, 0);
}

void sub_004829A0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  WalkToPut();
  RefreshStateFromGuest();
  const uint32_t count = StdcallArg(ctx, 2);
  const uint32_t address = StdcallArg(ctx, 3);
  // Indices are 16-bit, so the range checked is count * 2 bytes.
  const auto* indices = static_cast<const uint16_t*>(GuestArray(address, count, 2));
  // An index list outside guest memory draws nothing rather than reading the host.
  if (ActiveBackend() && (address == 0 || indices != nullptr)) {
    // An indexed draw starts at vertex 0; the indices select the vertices.
    ActiveBackend()->Draw(GlobalDeviceState(), StdcallArg(ctx, 1), 0, count, indices);
  }
  StdcallReturn(ctx, 3, 0);
}

void sub_00482650(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  WalkToPut();
  const uint32_t count = StdcallArg(ctx, 2);
  const uint32_t stride = StdcallArg(ctx, 4);
  // Data may be null here, either for address 0 or for an array outside guest memory, and it is
  // passed on as it is.
  const void* data = GuestArray(StdcallArg(ctx, 3), count, stride);
  DrawUserVertices(StdcallArg(ctx, 1), count, data, stride, nullptr);
  StdcallReturn(ctx, 4, 0);
}

void sub_004827C0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  WalkToPut();
  const uint32_t count = StdcallArg(ctx, 2);
  const uint32_t index_address = StdcallArg(ctx, 3);
  const auto* indices = static_cast<const uint16_t*>(GuestArray(index_address, count, 2));
  const uint32_t stride = StdcallArg(ctx, 5);
  // Index address 0 is a plain user-pointer draw; a list outside guest
  // memory draws nothing.
  if (index_address == 0 || indices != nullptr) {
    // The vertex array is sized by the largest index + 1, not by count, so an index past the end
    // is caught by the range check.
    const void* data = GuestArray(StdcallArg(ctx, 4), UserVertexCount(count, indices), stride);
    DrawUserVertices(StdcallArg(ctx, 1), count, data, stride, indices);
  }
  StdcallReturn(ctx, 5, 0);
}

void sub_00482E70(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  WalkToPut();
  ImmediateVertexState& immediate = ImmediateVertices();
  immediate.primitive = StdcallArg(ctx, 1);
  // A new begin throws away anything collected by an unfinished earlier pair.
  immediate.collected_mask = 0;
  immediate.vertices.clear();
  kernel::WriteGuestU32(guest::kDeviceFlags, kernel::ReadGuestU32(guest::kDeviceFlags) | 0x800);
  StdcallReturn(ctx, 1, 0);
}

void sub_00482EB0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  WalkToPut();
  // Draws whatever was collected since the begin call and clears the flag bits that begin set.
  DrawImmediateVertices();
  kernel::WriteGuestU32(guest::kDeviceFlags, kernel::ReadGuestU32(guest::kDeviceFlags) & ~0x1800u);
  StdcallReturn(ctx, 0, 0);
}

}  // extern "C"
