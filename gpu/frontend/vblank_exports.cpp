/*
 * Guest-callable entry points over the vertical blank. One blocks the calling guest thread until
 * the next tick. The other reports the raster position, computed from the host clock and the front
 * surface's height.
 */
#include <chrono>

#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/device_module.h"
#include "gpu/frontend/vertical_blank.h"
#include "kernel/guest_access.h"
#include "kernel/threads.h"
#include "runtime/stdcall.h"

extern "C" {

void sub_0047CEC0(X86Context& ctx, unsigned char*) {
  kernel::WaitWhileSuspended();
  // Waits at most 17,000 µs for the counter to move past the value read here.
  gpu::WaitForVerticalBlank(gpu::VblankCounter().load(), 17000);
  kernel::WaitWhileSuspended();
  ctx.eax = 0;
  ctx.esp += 4;
}

void sub_FFFFFE07(X86Context& ctx, unsigned char*) {
  const uint32_t address = runtime::StdcallArg(ctx, 1);
  uint32_t height = 480;
  if (const uint32_t front = gpu::SwapChain().surfaces[gpu::kSurfaceFront]; front != 0) {
    // Height is bits 12 to 23 of the word at front + 16, plus one: a field of 0x1DF gives 480.
    height = ((kernel::ReadGuestU32(front + 16) >> 12) & 0xFFF) + 1;
  }
  const uint64_t us = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  uint32_t status[2];
  gpu::RasterStatus(us, height, status);
  kernel::CopyToGuest(address, status, sizeof status);
  runtime::StdcallReturn(ctx, 1, 0);
}

}  // extern "C"
