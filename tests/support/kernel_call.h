#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "runtime/kernel_exports.h"
#include "tests/support/guest_fixture.h"

namespace test_support {

// Calls kernel exports by ordinal the way translated code does: a stdcall
// frame on the guest stack, the handler, then a check that it popped its
// return address and exactly its arguments.
class KernelCallTest : public GuestTest {
 protected:
  uint32_t Call(uint32_t ordinal, std::initializer_list<uint32_t> args) {
    PushCall(0x4000, args);
    uint32_t esp = ctx.esp;
    TranslatedFunction handler = runtime::KernelExportHandler(ordinal);
    EXPECT_NE(handler, nullptr) << ordinal;
    if (handler == nullptr) return 0xFFFFFFFF;
    handler(ctx, mem());
    EXPECT_EQ(ctx.esp, esp + 4 + 4 * static_cast<uint32_t>(args.size())) << ordinal;
    return ctx.eax;
  }

  // A zeroed guest scratch block for out-parameters and structures.
  uint32_t Scratch(uint32_t size) { return kernel::AllocateSystemMemory(size, 16); }
};

}  // namespace test_support
