#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "gpu/frontend/device_module.h"
#include "gpu/frontend/device_state.h"
#include "gpu/frontend/recording_backend.h"
#include "gpu/frontend/threaded.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/dispatch.h"
#include "tests/support/guest_fixture.h"

namespace frontend_test {

// Guest routines the replacements call, standing in for the game's code:
// reference counts move the low 16 bits of `common`.
inline uint32_t device_init_tail_calls = 0;

inline void GuestAddRefRoutine(X86Context& ctx, unsigned char*) {
  const uint32_t r = kernel::ReadGuestU32(ctx.esp + 4);
  kernel::WriteGuestU32(r, kernel::ReadGuestU32(r) + 1);
  ctx.esp += 8;
}
inline void GuestReleaseRoutine(X86Context& ctx, unsigned char*) {
  const uint32_t r = kernel::ReadGuestU32(ctx.esp + 4);
  kernel::WriteGuestU32(r, kernel::ReadGuestU32(r) - 1);
  ctx.esp += 8;
}
inline void DeviceInitTailRoutine(X86Context& ctx, unsigned char*) {
  ++device_init_tail_calls;
  ctx.esp += 4;
}

inline const X86FuncMapping kGuestRoutines[] = {
    {0x483160, 0, GuestAddRefRoutine},
    {0x483560, 0, GuestReleaseRoutine},
    {0x489D50, 0, DeviceInitTailRoutine},
    {0, 0, nullptr},
};
inline const uint32_t kNoContinuations[] = {0};

// Guest memory with the game's data area committed, the guest routines
// above installed, and a fresh global DeviceState.
class FrontendTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    ASSERT_TRUE(kernel::CommitGuestRange(0x480000, 0x90000));
    runtime::InstallGameCodeExports({kGuestRoutines, kNoContinuations, 0x480000, 0x490000, 0x480000});
    runtime::BuildDispatchTable();
    device_init_tail_calls = 0;
    gpu::ForgetGuestAllocationsForTest();
    gpu::ResetDeviceState(gpu::GlobalDeviceState(), gpu::GlobalDirtyMask());
    scratch = kernel::AllocateSystemMemory(0x20000, 64);
    cursor = scratch;
  }
  void TearDown() override {
    gpu::ActiveBackend().reset();
    gpu::ForgetGuestAllocationsForTest();
  }

  // Calls a replacement with stdcall arguments; checks that it popped them.
  uint32_t Call(void (*routine)(X86Context&, unsigned char*), std::initializer_list<uint32_t> args,
                int popped = -1) {
    ctx.esp = stack_top - 0x100;
    PushCall(0x4000, args);
    const uint32_t esp = ctx.esp;
    routine(ctx, mem());
    const uint32_t words = popped < 0 ? static_cast<uint32_t>(args.size()) : static_cast<uint32_t>(popped);
    EXPECT_EQ(ctx.esp, esp + 4 + 4 * words);
    return ctx.eax;
  }

  uint32_t Alloc(uint32_t size) {
    const uint32_t at = cursor;
    cursor += (size + 63) & ~63u;
    return at;
  }

  // A guest resource header of `type` over `bytes` of fresh memory.
  uint32_t Resource(uint32_t type, uint32_t bytes, uint32_t format = 0, uint32_t size = 0) {
    const uint32_t header = Alloc(24);
    const uint32_t data = bytes != 0 ? Alloc(bytes) : 0;
    kernel::WriteGuest(header, gpu::GuestResourceHeader{(type << 16) | 1, data, 0, format, size, 0});
    return header;
  }

  // A RecordingBackend behind gpu::Threaded as the active back end.
  gpu::RecordingBackend* UseThreaded() {
    auto inner = std::make_unique<gpu::RecordingBackend>();
    gpu::RecordingBackend* raw = inner.get();
    gpu::ActiveBackend() = gpu::MakeThreadedBackend(std::move(inner));
    return raw;
  }
  gpu::Threaded& Threaded() { return static_cast<gpu::Threaded&>(*gpu::ActiveBackend()); }
  // Everything recorded so far replayed.
  void Drain() { gpu::ActiveBackend()->Flush(); }

  uint32_t scratch = 0;
  uint32_t cursor = 0;
};

}  // namespace frontend_test
