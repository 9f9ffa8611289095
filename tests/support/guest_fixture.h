#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/x86_abi.h"

namespace test_support {

// A test with the guest space reserved (once per process) and emptied, and a
// committed guest stack whose top is `stack_top`.
class GuestTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kernel::ReserveGuestSpace());
    kernel::ResetGuestMemoryForTest();
    stack_top = kernel::CreateKernelStack(0x10000);
    ASSERT_NE(stack_top, 0u);
    ctx = X86Context{};
    ctx.esp = stack_top - 0x100;
  }

  // Lays out a stdcall frame at esp: the return address, then the arguments.
  void PushCall(uint32_t return_address, std::initializer_list<uint32_t> args) {
    ctx.esp -= 4 * static_cast<uint32_t>(args.size() + 1);
    kernel::WriteGuestU32(ctx.esp, return_address);
    uint32_t at = ctx.esp + 4;
    for (uint32_t arg : args) {
      kernel::WriteGuestU32(at, arg);
      at += 4;
    }
  }

  unsigned char* mem() { return kernel::GetGuestBase(); }

  uint32_t stack_top = 0;
  X86Context ctx{};
};

}  // namespace test_support
