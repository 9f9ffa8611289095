/*
 * Calls memory-family kernel exports directly through the handlers registered for their ordinals,
 * passing stack arguments as a guest caller would. Run checks that each handler removes its own
 * arguments and returns its result in eax. A 4 KiB pool block serves as scratch space for the in
 * and out structures the exports read and write.
 */
#include <gtest/gtest.h>

#include "kernel/export_families.h"
#include "kernel/guest_memory.h"
#include "runtime/kernel_exports.h"
#include "tests/support/guest_fixture.h"

namespace {

class MemoryExportsTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kernel::RegisterMemoryExports();
    scratch = kernel::AllocateSystemMemory(0x1000, 16);
  }
  // PushCall pushes the arguments and a return address of 0. If the handler leaves esp anywhere
  // other than its value before the push, the expectation fails; esp is then forced back so that
  // later calls are not thrown off.
  uint32_t Run(uint32_t ordinal, std::initializer_list<uint32_t> args) {
    const uint32_t esp = ctx.esp;
    PushCall(0, args);
    runtime::KernelExportHandler(ordinal)(ctx, mem());
    EXPECT_EQ(ctx.esp, esp) << ordinal;
    ctx.esp = esp;
    return ctx.eax;
  }
  uint32_t scratch = 0;
};

TEST_F(MemoryExportsTest, GpuInstanceMemoryEndsAtTheTopOfContiguousMemory) {
  uint32_t padding = scratch;
  kernel::WriteGuestU32(padding, 7);
  // The result is the end of the 0x5000-byte block, not its start, and the padding output is
  // overwritten with 0.
  EXPECT_EQ(Run(168, {0x5000, padding}), 0x84000000u);
  EXPECT_EQ(kernel::ReadGuestU32(padding), 0u);
}

TEST_F(MemoryExportsTest, SectionsLoadOnceAndUnloadByCount) {
  uint32_t header = scratch;
  uint32_t name = scratch + 64;
  kernel::CopyToGuest(name, "EXTRA", 6);
  // Header layout used by ordinals 327 and 328: +4 is the virtual address, +8 the size, +20 the
  // name pointer and +24 the load count.
  kernel::WriteGuestU32(header + 4, 0x00400000);  // virtual address
  kernel::WriteGuestU32(header + 8, 0x2000);      // virtual size
  kernel::WriteGuestU32(header + 20, name);
  EXPECT_EQ(Run(327, {header}), 0u);
  EXPECT_TRUE(kernel::IsGuestPageCommitted(0x00401000));
  EXPECT_EQ(kernel::ReadGuestU32(header + 24), 1u);
  kernel::WriteGuestU32(0x00400000, 0x1234);
  // A second load commits nothing new and leaves the data in place, so the 0x1234 survives; only
  // the count at +24 rises.
  EXPECT_EQ(Run(327, {header}), 0u);  // only the count rises
  EXPECT_EQ(kernel::ReadGuestU32(0x00400000), 0x1234u);
  EXPECT_EQ(kernel::ReadGuestU32(header + 24), 2u);
  EXPECT_EQ(Run(328, {header}), 0u);
  EXPECT_EQ(Run(328, {header}), 0u);
  // Two loads need two unloads, and a third unload is refused.
  EXPECT_EQ(Run(328, {header}), 0xC000000Du);
}

TEST_F(MemoryExportsTest, StatisticsVirtualMemoryAndSmallCalls) {
  uint32_t stats = scratch;
  kernel::WriteGuestU32(stats, 32);
  // Ordinal 181 checks the length word at the start of the structure: 32 is refused and 36 is
  // accepted.
  EXPECT_EQ(Run(181, {stats}), 0xC000000Du);
  kernel::WriteGuestU32(stats, 36);
  EXPECT_EQ(Run(181, {stats}), 0u);
  EXPECT_GT(kernel::ReadGuestU32(stats + 4), 0u);

  uint32_t base = scratch + 64, size = scratch + 68;
  kernel::WriteGuestU32(base, 0);
  kernel::WriteGuestU32(size, 0x3000);
  // Base and size are passed as pointers to guest words, and the call writes the chosen address
  // and rounded size back through them.
  EXPECT_EQ(Run(184, {base, 0, size, kernel::kMemReserve | kernel::kMemCommit, kernel::kPageReadWrite}), 0u);
  uint32_t allocated = kernel::ReadGuestU32(base);
  EXPECT_NE(allocated, 0u);
  EXPECT_GE(kernel::ReadGuestU32(size), 0x3000u);
  uint32_t info = scratch + 128;
  EXPECT_EQ(Run(217, {allocated, info}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(info), allocated);
  EXPECT_EQ(Run(199, {base, size, kernel::kMemRelease}), 0u);

  uint32_t pool = Run(15, {100, 0x656E6F4E});
  EXPECT_NE(pool, 0u);
  EXPECT_GE(Run(23, {pool}), 100u);
  EXPECT_EQ(Run(17, {pool}), 0u);
  uint32_t system = Run(167, {0x2000, 4});
  EXPECT_EQ(Run(172, {system, 0x1234}), 0x1234u);
  // Ordinal 179 reports the 4 that ordinal 167 was given at allocation.
  EXPECT_EQ(Run(179, {system}), 4u);
  uint32_t old_protect = scratch + 256;
  EXPECT_EQ(Run(204, {base, size, 2, old_protect}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(old_protect), 4u);
  uint32_t contiguous = Run(165, {0x1000});
  EXPECT_NE(contiguous, 0u);
  EXPECT_EQ(Run(171, {contiguous}), 0u);
  EXPECT_EQ(Run(180, {contiguous}), 0u);
}

}  // namespace
