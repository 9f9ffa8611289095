#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/kernel_exports.h"
#include "tests/support/guest_fixture.h"

namespace test_support {

// Calls kernel export handlers through the table the way translated code
// does, with a scratch area of committed guest memory for records and texts.
class ExportCallTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    scratch = kernel::AllocateSystemMemory(0x10000, 16);
    ASSERT_NE(scratch, 0u);
    cursor = scratch;
  }

  // Runs the export with stdcall arguments and checks that it popped the
  // return address and `popped_args` words (the arguments by default).
  uint32_t Call(uint32_t ordinal, std::initializer_list<uint32_t> args, int popped_args = -1) {
    PushCall(kReturnAddress, args);
    uint32_t esp = ctx.esp;
    TranslatedFunction handler = runtime::KernelExportHandler(ordinal);
    EXPECT_NE(handler, nullptr) << "ordinal " << ordinal;
    if (handler == nullptr) return 0xDEADBEEF;
    handler(ctx, mem());
    uint32_t words = popped_args < 0 ? static_cast<uint32_t>(args.size()) : static_cast<uint32_t>(popped_args);
    EXPECT_EQ(ctx.esp, esp + 4 + 4 * words) << "ordinal " << ordinal;
    ctx.esp = stack_top - 0x100;
    return ctx.eax;
  }

  // Fast-call exports: the first two arguments in ecx and edx.
  uint32_t CallFast(uint32_t ordinal, uint32_t ecx, uint32_t edx, std::initializer_list<uint32_t> stack = {}) {
    ctx.ecx = ecx;
    ctx.edx = edx;
    return Call(ordinal, stack);
  }

  // Bump allocation in the scratch area, 16-byte aligned.
  uint32_t Alloc(uint32_t size) {
    uint32_t at = cursor;
    cursor += (size + 15) & ~15u;
    return at;
  }
  uint32_t PutText(const std::string& text) {
    uint32_t at = Alloc(static_cast<uint32_t>(text.size()) + 1);
    kernel::CopyToGuest(at, text.c_str(), text.size() + 1);
    return at;
  }
  uint32_t PutWide(const std::u16string& text) {
    uint32_t at = Alloc(2 * static_cast<uint32_t>(text.size()) + 2);
    kernel::CopyToGuest(at, text.c_str(), 2 * text.size() + 2);
    return at;
  }
  // A STRING / UNICODE_STRING record {length, maximum, buffer}.
  uint32_t PutRecord(uint16_t length, uint16_t maximum, uint32_t buffer) {
    uint32_t at = Alloc(8);
    kernel::WriteGuest<uint16_t>(at, length);
    kernel::WriteGuest<uint16_t>(at + 2, maximum);
    kernel::WriteGuestU32(at + 4, buffer);
    return at;
  }
  uint16_t RecordLength(uint32_t record) { return kernel::ReadGuest<uint16_t>(record); }
  uint16_t RecordMaximum(uint32_t record) { return kernel::ReadGuest<uint16_t>(record + 2); }
  uint32_t RecordBuffer(uint32_t record) { return kernel::ReadGuestU32(record + 4); }
  std::string Bytes(uint32_t address, uint32_t length) {
    std::string out(length, '\0');
    kernel::CopyFromGuest(out.data(), address, length);
    return out;
  }
  std::u16string Wide(uint32_t address, uint32_t chars) {
    std::u16string out(chars, u'\0');
    kernel::CopyFromGuest(out.data(), address, 2ull * chars);
    return out;
  }

  static constexpr uint32_t kReturnAddress = 0x4000;
  uint32_t scratch = 0;
  uint32_t cursor = 0;
};

}  // namespace test_support
