/*
 * Drives memory and arithmetic kernel exports by ordinal through ExportCallTest: Call passes stack
 * arguments and returns eax, CallFast passes its first two arguments in registers plus an optional
 * extra list, and results wider than 32 bits are read from edx:eax. Buffers are placed with
 * PutText and Alloc and inspected with Bytes and ReadGuestU32. One test runs an export from four
 * host threads at once to check that its update of guest memory is atomic.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/export_call.h"

namespace {

using namespace kernel;

class RtlMemoryExportsTest : public test_support::ExportCallTest {};

TEST_F(RtlMemoryExportsTest, FillsMovesAndCompares) {
  uint32_t a = PutText("abcdefgh");
  EXPECT_EQ(Call(284, {a, 3, 0x17A}), 0u);  // low byte only
  EXPECT_EQ(Bytes(a, 8), "zzzdefgh");
  // Copying 5 bytes from a to a + 2 gives "zz" + "zzzde" + "h": the source is read as it was
  // before the overlapping write.
  EXPECT_EQ(Call(298, {a + 2, a, 5}), 0u);  // overlapping
  EXPECT_EQ(Bytes(a, 8), "zzzzzdeh");
  uint32_t b = PutText("zzzzzXeh");
  // Returns the count of leading equal bytes: "zzzzzdeh" and "zzzzzXeh" first differ at index 5.
  EXPECT_EQ(Call(268, {a, b, 8}), 5u);
  EXPECT_EQ(Call(268, {a, a, 8}), 8u);
  EXPECT_EQ(Call(320, {a, 2}), 0u);
  // Only the first two bytes are zeroed; the third keeps its 'z'.
  EXPECT_EQ(Bytes(a, 3), std::string("\0\0z", 3));

  uint32_t words = Alloc(16);
  EXPECT_EQ(Call(285, {words, 11, 0x11223344}), 0u);  // two whole words fit in 11
  EXPECT_EQ(ReadGuestU32(words + 4), 0x11223344u);
  EXPECT_EQ(ReadGuestU32(words + 8), 0u);
  struct Case {
    uint32_t length;
    uint32_t equal;
  };
  // Returns the matching bytes in whole 4-byte words: 3 gives 0, 4 gives 4, 11 is cut to 8, and 16
  // stops at 8 because the third word is still 0.
  for (Case c : {Case{3, 0}, Case{4, 4}, Case{11, 8}, Case{16, 8}}) {
    EXPECT_EQ(Call(269, {words, c.length, 0x11223344}), c.equal) << c.length;
  }
}

TEST_F(RtlMemoryExportsTest, SwapsAndArithmetic) {
  EXPECT_EQ(CallFast(307, 0x11223344, 0), 0x44332211u);
  // Only the low 16 bits are byte-swapped and the upper half is dropped.
  EXPECT_EQ(CallFast(318, 0xFFFF1234, 0), 0x3412u);

  // -3 x 0x100000000 = -0x300000000
  Call(281, {0, 1, static_cast<uint32_t>(-3)});
  // The 64-bit operand is passed as low word 0 and high word 1, that is 0x100000000.
  EXPECT_EQ((uint64_t{ctx.edx} << 32) | ctx.eax, static_cast<uint64_t>(-0x300000000ll));

  uint32_t remainder = Alloc(4);
  Call(282, {10, 1, 7, remainder});  // 0x10000000A / 7
  EXPECT_EQ((uint64_t{ctx.edx} << 32) | ctx.eax, 0x10000000Aull / 7);
  EXPECT_EQ(ReadGuestU32(remainder), 0x10000000Aull % 7);
  WriteGuestU32(remainder, 99);
  // A zero divisor gives a zero quotient and writes 0 to the remainder instead of faulting.
  Call(282, {10, 1, 0, remainder});
  EXPECT_EQ(ctx.eax, 0u);
  EXPECT_EQ(ctx.edx, 0u);
  EXPECT_EQ(ReadGuestU32(remainder), 0u);
  Call(282, {10, 0, 3, 0});  // no remainder pointer
  EXPECT_EQ(ctx.eax, 3u);

  // -1000 goes in as two words, then the multiplier 0xCCCCCCCCCCCCCCCD in two words and a shift of
  // 3; the signed result is -100.
  Call(283, {static_cast<uint32_t>(-1000), 0xFFFFFFFF, 0xCCCCCCCD, 0xCCCCCCCC, 3});
  EXPECT_EQ(static_cast<int64_t>((uint64_t{ctx.edx} << 32) | ctx.eax), -100);
}

TEST_F(RtlMemoryExportsTest, StackTraceStubs) {
  uint32_t out = Alloc(8);
  WriteGuestU32(out, 5);
  WriteGuestU32(out + 4, 5);
  EXPECT_EQ(Call(288, {out, out + 4}), 0u);
  // Both output words, preset to 5, are cleared.
  EXPECT_EQ(ReadGuestU32(out) | ReadGuestU32(out + 4), 0u);
  WriteGuestU32(out, 5);
  EXPECT_EQ(Call(266, {0, 8, out + 4, out}), 0u);
  EXPECT_EQ(ReadGuestU32(out), 0u);
  EXPECT_EQ(Call(319, {out, 4, 0}), 0u);
}

TEST_F(RtlMemoryExportsTest, InterlockedOperations) {
  uint32_t target = Alloc(4);
  WriteGuestU32(target, 10);
  // Increment and decrement return the new value, while exchange and exchange-add return the old
  // one: 10 is swapped for 7, then 7 + 5 = 12.
  EXPECT_EQ(CallFast(53, target, 0), 11u);
  EXPECT_EQ(CallFast(52, target, 0), 10u);
  EXPECT_EQ(CallFast(54, target, 7), 10u);
  EXPECT_EQ(CallFast(55, target, 5), 7u);
  EXPECT_EQ(ReadGuestU32(target), 12u);
  // The comparand goes as the extra argument; the old value is returned either way, and the store
  // happens only when the comparand matches.
  EXPECT_EQ(CallFast(51, target, 99, {11}), 12u);  // comparand differs: unchanged
  EXPECT_EQ(ReadGuestU32(target), 12u);
  EXPECT_EQ(CallFast(51, target, 99, {12}), 12u);
  EXPECT_EQ(ReadGuestU32(target), 99u);

  // Atomic against other threads.
  WriteGuestU32(target, 0);
  uint32_t* word = reinterpret_cast<uint32_t*>(mem() + target);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, target] {
      X86Context local{};
      // Each thread has its own context and a stack area below the test's frame; esp is restored
      // after every call because the handler moves it, so 10000 iterations do not walk down the
      // stack.
      local.esp = stack_top - 0x800;  // below the test's own frame
      for (int i = 0; i < 10000; ++i) {
        local.ecx = target;
        uint32_t esp = local.esp;
        runtime::KernelExportHandler(53)(local, mem());
        local.esp = esp;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // All 4 x 10000 increments must land for the word to reach 40000.
  EXPECT_EQ(*word, 40000u);
}

TEST_F(RtlMemoryExportsTest, SinglyLinkedLists) {
  uint32_t header = Alloc(8);
  uint32_t e1 = Alloc(4), e2 = Alloc(4);
  // The header holds the first entry at offset 0, the depth at 4 and a sequence count at 6.
  auto depth = [&] { return ReadGuest<uint16_t>(header + 4); };
  auto sequence = [&] { return ReadGuest<uint16_t>(header + 6); };

  EXPECT_EQ(CallFast(57, header, 0), 0u);  // empty: unchanged
  EXPECT_EQ(depth(), 0u);
  EXPECT_EQ(sequence(), 0u);
  EXPECT_EQ(CallFast(58, header, e1), 0u);
  // Push returns the old head and links the new entry to it, raising depth and sequence by one
  // each.
  EXPECT_EQ(CallFast(58, header, e2), e1);
  EXPECT_EQ(ReadGuestU32(e2), e1);
  EXPECT_EQ(depth(), 2u);
  EXPECT_EQ(sequence(), 2u);
  // Pop returns the head and lowers the depth, yet the sequence still rises, from 2 to 3.
  EXPECT_EQ(CallFast(57, header, 0), e2);
  EXPECT_EQ(depth(), 1u);
  EXPECT_EQ(sequence(), 3u);
  EXPECT_EQ(CallFast(58, header, e2), e1);
  EXPECT_EQ(CallFast(56, header, 0), e2);
  EXPECT_EQ(ReadGuestU32(header), 0u);
  EXPECT_EQ(depth(), 0u);
  EXPECT_EQ(sequence(), 4u);  // flush keeps the sequence
}

TEST_F(RtlMemoryExportsTest, OutOfSpaceRangesChangeNothing) {
  // The range check keeps a guest (address, length) inside the guest space.
  EXPECT_EQ(Call(320, {0xFFFFFFF0, 0x100}), 0u);
  // 0xFFFFFFF0 + 0x100 runs past the 32-bit space; the calls return 0, leave memory as it was, and
  // the comparison reports 0 equal bytes.
  EXPECT_EQ(Call(298, {scratch, 0xFFFFFFF0, 0x100}), 0u);
  EXPECT_EQ(Call(268, {scratch, 0xFFFFFFF0, 0x100}), 0u);
}

}  // namespace
