/*
 * Host replacements for the guest routines that manage the push buffer. Each takes DeviceMutex and
 * first walks the push buffer up to the guest's current put, so methods the game wrote there are
 * taken before the buffer is reset or reallocated. The make-space routines then move put back to
 * the buffer's start. sub_00484690 and sub_004846B0 bracket a command buffer the game builds in
 * the push buffer: the first records its start in push_start, the second runs it up to the end it
 * is given. sub_0048E2E0 runs a command buffer described by a guest resource.
 */
#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/log.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/push_buffer.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/stdcall.h"

using runtime::StdcallArg;
using runtime::StdcallReturn;
using namespace gpu;

namespace {

// Caps on how often each routine logs.
std::atomic<uint32_t> make_space_lines{0};
std::atomic<uint32_t> requested_space_lines{0};
std::atomic<uint32_t> run_lines{0};
std::atomic<bool> fixups_logged{false};

uint32_t Put() { return kernel::ReadGuestU32(guest::kPushPut); }

}  // namespace

extern "C" {

void sub_00484BA0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  if (make_space_lines.fetch_add(1) < 2) {
    LogPrint(1, "d3d: MakeSpace from %08X, some caller still pushes hardware commands",
             runtime::StdcallReturnAddress(ctx));
  }
  WalkPushBuffer(Put());
  // Returns the reset put; MakeSpace pops no arguments while sub_00484A60 below pops two.
  StdcallReturn(ctx, 0, ResetPushBuffer());
}

void sub_00484A60(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  if (requested_space_lines.fetch_add(1) < 2) {
    LogPrint(1, "d3d: MakeRequestedSpace from %08X", runtime::StdcallReturnAddress(ctx));
  }
  WalkPushBuffer(Put());
  StdcallReturn(ctx, 2, ResetPushBuffer());
}

void sub_00484690(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  WalkPushBuffer(Put());
  PushBufferState& push = PushBuffer();
  // Adds 4096 bytes to the requested words and rounds up to 4 KiB: 20000 words give 80000 + 8188 =
  // 88188, rounded down to 0x15000.
  uint64_t size = (uint64_t{StdcallArg(ctx, 1)} * 4 + 8188) & ~uint64_t{0xFFF};
  // Any result below 0x11000 becomes 64 KiB; 1000 words give 0x3000 and so 0x10000.
  if (size < 0x11000) size = 0x10000;
  // A count past what guest memory can give is refused; the buffer stays.
  if (push.push_size < size && size <= 0x4000000) {
    const uint32_t fresh = kernel::AllocateContiguousMemory(static_cast<uint32_t>(size), 0, 0xFFFFFFFF, 4096);
    if (fresh != 0) {
      if (push.push_base != 0) kernel::FreeContiguousMemory(push.push_base);
      push.push_base = fresh;
      push.push_size = static_cast<uint32_t>(size);
    } else {
      LogPrint(kLogError, "d3d: no guest memory for a push buffer of %llu bytes",
               static_cast<unsigned long long>(size));
    }
  }
  kernel::WriteGuestU32(guest::kPushPut, push.push_base);
  kernel::WriteGuestU32(guest::kPushLimit, push.push_base + push.push_size - 4096);
  // push_start marks where the game's commands begin, for sub_004846B0 to run.
  push.walked_to = push.push_start = push.push_base;
  StdcallReturn(ctx, 1, push.push_base);
}

void sub_004846B0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t end = StdcallArg(ctx, 1);
  PushBufferState& push = PushBuffer();
  // Runs from push_start to the given end, clears push_start, then walks and resets the buffer;
  // the end is returned with one argument popped.
  RunPushedCommands(push.push_start, end);
  push.push_start = 0;
  WalkPushBuffer(Put());
  ResetPushBuffer();
  StdcallReturn(ctx, 1, end);
}

void sub_0048E2E0(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(DeviceMutex());
  const uint32_t resource = StdcallArg(ctx, 1);
  // The command address at offset 4 and byte count at offset 12 are read only when the resource's
  // first 16 bytes are committed; otherwise both are 0 and nothing runs.
  const bool readable = resource != 0 && kernel::IsGuestRangeCommitted(resource, 16);
  const uint32_t address = readable ? kernel::ReadGuestU32(resource + 4) : 0;
  const uint32_t bytes = readable ? kernel::ReadGuestU32(resource + 12) : 0;
  if (run_lines.fetch_add(1) < 8) {
    LogPrint(1, "d3d: RunPushBuffer %08X, %u bytes, first command %08X", address, bytes,
             bytes != 0 && kernel::IsGuestRangeCommitted(address, 4) ? kernel::ReadGuestU32(address) : 0);
  }
  // A nonzero second argument asks for fixups, which are only logged, once.
  if (StdcallArg(ctx, 2) != 0 && !fixups_logged.exchange(true)) {
    LogPrint(1, "d3d: RunPushBuffer fixups are not applied");
  }
  WalkPushBuffer(Put());
  // The end passed is four bytes before the buffer's end, clamped to 32 bits: address 0x1000 with
  // 0x100 bytes runs to 0x10FC.
  if (bytes > 3) RunPushedCommands(address, static_cast<uint32_t>(std::min<uint64_t>(uint64_t{address} + bytes - 4, 0xFFFFFFFF)));
  StdcallReturn(ctx, 2, 0);
}

}  // extern "C"
