/*
 * Tests the guest address space: guest addresses index a host mapping from GetGuestBase(), the
 * 0x80000000 and 0xF0000000 RAM windows alias one section, and several allocators sit on top of
 * it. These are a virtual allocator (reserve, commit, decommit, release, query), contiguous, pool
 * and kernel-stack allocators, page statistics, and bounds-checked accessors. The last tests race
 * host copies against guest frees on other threads. Every test resets the allocators first, so the
 * exact addresses the tests expect do not depend on which tests ran before.
 */
#include "kernel/guest_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel/guest_access.h"
#include "platform/memory/memory.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace kernel;

class GuestMemoryTest : public testing::Test {
 protected:
  // The reset after the reservation gives each test fresh allocator state; expected results such
  // as 0xB0000000, 0x83FFF000 and 0xD0020000 are first-allocation addresses that depend on it.
  void SetUp() override {
    ASSERT_TRUE(ReserveGuestSpace());
    ResetGuestMemoryForTest();
  }
};

// A write through one window is read back through the other, so both map the same physical bytes.
// Addresses outside RAM, such as 0x00401234, pass through GetPhysicalAddress unchanged, and
// PhysicalToVirtual moves only RAM offsets into the 0x80000000 window: 0x1234 becomes 0x80001234,
// while 0x4000000 stays as it is.
TEST_F(GuestMemoryTest, RamWindowsAliasOneSection) {
  WriteGuestU32(0x80001234, 0xCAFEF00D);
  EXPECT_EQ(ReadGuestU32(0xF0001234), 0xCAFEF00Du);
  EXPECT_TRUE(IsGuestPageCommitted(0x83FFF000));
  EXPECT_TRUE(IsGuestPageCommitted(0xF3FFF000));
  EXPECT_FALSE(IsGuestPageCommitted(0x00400000));
  EXPECT_EQ(GetPhysicalAddress(0xF0001234), 0x1234u);
  EXPECT_EQ(GetPhysicalAddress(0x00401234), 0x00401234u);
  EXPECT_EQ(PhysicalToVirtual(0x1234), 0x80001234u);
  EXPECT_EQ(PhysicalToVirtual(0x4000000), 0x4000000u);
}

// A reserve rounds out to 64 KiB granules: base 0x12345 becomes 0x10000, and size 0x100 becomes
// the whole granule, 0x10000. With kMemCommit in the same call, every page of that granule is
// committed.
TEST_F(GuestMemoryTest, VirtualReserveCommitsWholeGranuleAndLaterCommitsPages) {
  uint32_t base = 0x12345;
  uint32_t size = 0x100;
  ASSERT_EQ(AllocateVirtualMemory(base, size, kMemReserve | kMemCommit, kPageReadWrite), 0u);
  EXPECT_EQ(base, 0x10000u);
  EXPECT_EQ(size, 0x10000u);
  EXPECT_TRUE(IsGuestRangeCommitted(0x10000, 0x10000));
  EXPECT_TRUE(IsGuestRangeCommitted(0x1FFFF, 1));
  EXPECT_FALSE(IsGuestRangeCommitted(0x1FFFF, 2));  // one byte into the next, uncommitted page
  EXPECT_FALSE(IsGuestRangeCommitted(0xF000, 0x2000));
  WriteGuestU32(0x1FFFC, 7);  // committed host pages: no fault

  // A commit inside an existing reservation rounds only to 4 KiB pages: 0x12345 goes down to
  // 0x12000 and the end 0x12445 goes up to 0x13000, giving a size of 0x1000.
  base = 0x12345;
  size = 0x100;
  ASSERT_EQ(AllocateVirtualMemory(base, size, kMemCommit, kPageReadWrite), 0u);
  EXPECT_EQ(base, 0x12000u);
  EXPECT_EQ(size, 0x1000u);
}

TEST_F(GuestMemoryTest, VirtualErrorsAndQueries) {
  uint32_t base = 0x500000;
  uint32_t size = 0x1000;
  // A commit with no reservation at that address is refused, and a zero-size reserve is rejected
  // as a bad parameter.
  EXPECT_EQ(AllocateVirtualMemory(base, size, kMemCommit, kPageReadWrite), kStatusInvalidPageProtection);
  size = 0;
  EXPECT_EQ(AllocateVirtualMemory(base, size, kMemReserve, kPageReadWrite), kStatusInvalidParameter);

  base = 0x500000;
  size = 0x30000;
  ASSERT_EQ(AllocateVirtualMemory(base, size, kMemReserve, kPageReadWrite), 0u);
  uint32_t again = 0x510000;
  uint32_t again_size = 0x1000;
  // 0x510000 lies inside the reservation 0x500000..0x530000 made just above, so the overlap is
  // refused.
  EXPECT_EQ(AllocateVirtualMemory(again, again_size, kMemReserve, kPageReadWrite),
            kStatusConflictingAddresses);
  uint32_t commit = 0x501000;
  uint32_t commit_size = 0x2000;
  ASSERT_EQ(AllocateVirtualMemory(commit, commit_size, kMemCommit, kPageReadWrite), 0u);

  BasicMemoryInformation info;
  // A query describes the run of pages that share one state, starting at the queried page. Here
  // that is the single reserved page 0x500000, because committed pages start at 0x501000; reserved
  // pages report protection 0.
  ASSERT_TRUE(QueryVirtualMemory(0x500800, info));
  EXPECT_EQ(info.base_address, 0x500000u);
  EXPECT_EQ(info.allocation_base, 0x500000u);
  EXPECT_EQ(info.region_size, 0x1000u);
  EXPECT_EQ(info.state, kMemReserve);
  EXPECT_EQ(info.protect, 0u);
  ASSERT_TRUE(QueryVirtualMemory(0x501000, info));
  EXPECT_EQ(info.region_size, 0x2000u);
  EXPECT_EQ(info.state, kMemCommit);
  EXPECT_EQ(info.protect, kPageReadWrite);
  EXPECT_EQ(info.type, kMemPrivate);
  // The free run runs from 0x400000 up to the reservation at 0x500000, which makes 0x100000 bytes.
  ASSERT_TRUE(QueryVirtualMemory(0x400000, info));
  EXPECT_EQ(info.state, kMemFree);
  EXPECT_EQ(info.region_size, 0x100000u);
  // An address this high is refused instead of being described.
  EXPECT_FALSE(QueryVirtualMemory(0x7FFE0000, info));

  // A release through an inner address frees the whole region.
  uint32_t free_base = 0x512345;
  uint32_t free_size = 0;
  // A size of 0 with kMemRelease frees the whole allocation. The inner base is written back as the
  // allocation base, and the size as the full 0x30000.
  ASSERT_EQ(FreeVirtualMemory(free_base, free_size, kMemRelease), 0u);
  EXPECT_EQ(free_base, 0x500000u);
  EXPECT_EQ(free_size, 0x30000u);
  EXPECT_FALSE(IsGuestPageCommitted(0x501000));
  // Releasing the same region a second time reports it as not allocated.
  EXPECT_EQ(FreeVirtualMemory(free_base, free_size, kMemRelease), kStatusMemoryNotAllocated);
}

TEST_F(GuestMemoryTest, DecommitStaysInsideItsRegion) {
  uint32_t a = 0x600000, a_size = 0x10000;
  uint32_t b = 0x610000, b_size = 0x10000;
  ASSERT_EQ(AllocateVirtualMemory(a, a_size, kMemReserve | kMemCommit, kPageReadWrite), 0u);
  ASSERT_EQ(AllocateVirtualMemory(b, b_size, kMemReserve | kMemCommit, kPageReadWrite), 0u);
  uint32_t base = 0x60F000;
  uint32_t size = 0x5000;  // reaches into the neighbour
  // The range 0x60F000..0x614000 would cross into region b at 0x610000, so the decommit is clipped
  // to a's last page; the size written back is 0x1000, and b stays committed.
  ASSERT_EQ(FreeVirtualMemory(base, size, kMemDecommit), 0u);
  EXPECT_EQ(size, 0x1000u);
  EXPECT_FALSE(IsGuestPageCommitted(0x60F000));
  EXPECT_TRUE(IsGuestPageCommitted(0x610000));
}

TEST_F(GuestMemoryTest, RefusedCommitIsReportedAndUndone) {
  // While host commits are made to fail, each allocator reports failure in its own way: a status
  // code, or 0 as the address.
  platform::SetCommitFailureForTest(true);
  uint32_t base = 0;
  uint32_t size = 0x2000;
  EXPECT_EQ(AllocateVirtualMemory(base, size, kMemCommit, kPageReadWrite), kStatusNoMemory);
  EXPECT_EQ(AllocateSystemMemory(0x2000, 0), 0u);
  EXPECT_EQ(CreateKernelStack(0x3000), 0u);
  platform::SetCommitFailureForTest(false);
  // Nothing was left claimed: the first fits exactly where it would have.
  EXPECT_EQ(CreateKernelStack(0x3000), 0xD0020000u);
  BasicMemoryInformation info;
  // The failed virtual allocation must leave no reservation behind; this query checks that
  // 0x7FFD0000 reads as free.
  ASSERT_TRUE(QueryVirtualMemory(0x7FFD0000, info));
  EXPECT_EQ(info.state, kMemFree);
}

TEST_F(GuestMemoryTest, ContiguousPoolAndStackAllocators) {
  // Contiguous memory is handed out from the top of RAM: the first block is at 0x83FFF000, and the
  // 64 KiB-aligned 0x2000 block takes the highest aligned start below it, 0x83FF0000.
  EXPECT_EQ(AllocateContiguousMemory(0, 0, 0xFFFFFFFF, 0), 0x83FFF000u);
  uint32_t block = AllocateContiguousMemory(0x2000, 0, 0xFFFFFFFF, 0x10000);
  EXPECT_EQ(block, 0x83FF0000u);
  // Size lookup and free accept the 0xF0000000 alias of the block (block + 0x70000000) as well as
  // its 0x80000000 address.
  EXPECT_EQ(QueryAllocationSize(block + 0x70000000), 0x2000u);
  FreeContiguousMemory(block + 0x70000000);
  EXPECT_EQ(QueryAllocationSize(block), 0u);
  // 0x5000000 bytes is more than the RAM window holds, so the request gets 0.
  EXPECT_EQ(AllocateContiguousMemory(0x5000000, 0, 0xFFFFFFFF, 0), 0u);

  EXPECT_EQ(AllocateSystemMemory(1, 0), 0xB0000000u);
  uint32_t aligned = AllocateSystemMemory(100, 64);
  // The first pool block starts at 0xB0000000, so a 64-byte alignment puts the next one at
  // 0xB0000040. Its size of 100 rounds up to the next multiple of 16, which is 112, and new pool
  // memory reads as zero.
  EXPECT_EQ(aligned, 0xB0000040u);
  EXPECT_EQ(QueryAllocationSize(aligned), 112u);
  EXPECT_EQ(ReadGuestU32(aligned), 0u);

  // The returned value is the stack top. The pages from 0xD0010000 up to it are committed, while
  // 0xD0000000 below them is not. Deleting the stack uncommits it, and the same slot is handed out
  // again.
  EXPECT_EQ(CreateKernelStack(0x3000), 0xD0020000u);
  EXPECT_FALSE(IsGuestPageCommitted(0xD0000000));
  EXPECT_TRUE(IsGuestPageCommitted(0xD0010000));
  EXPECT_TRUE(IsGuestPageCommitted(0xD001F000));
  DeleteKernelStack(0xD0020000);
  EXPECT_FALSE(IsGuestPageCommitted(0xD0010000));
  EXPECT_EQ(CreateKernelStack(0x3000), 0xD0020000u);
}

TEST_F(GuestMemoryTest, StatisticsCountPagesInUse) {
  uint32_t base = 0;
  uint32_t size = 0x3000;
  ASSERT_EQ(AllocateVirtualMemory(base, size, kMemReserve, kPageReadWrite), 0u);
  // The reserve call wrote back its rounded size, so size is reset; only three pages must be
  // committed for the counts below.
  size = 0x3000;
  ASSERT_EQ(AllocateVirtualMemory(base, size, kMemCommit, kPageReadWrite), 0u);
  AllocateContiguousMemory(0x2000, 0, 0xFFFFFFFF, 0);
  AllocateSystemMemory(0x1000, 0);
  MemoryStatistics stats = QueryMemoryStatistics();
  EXPECT_EQ(stats.total_pages, 0x4000u);
  EXPECT_EQ(stats.committed_virtual_pages, 3u);
  EXPECT_EQ(stats.contiguous_pages, 2u);
  EXPECT_EQ(stats.pool_pages, 1u);
  // Available pages are the total minus all three kinds in use: 3 virtual, 2 contiguous and 1 pool
  // page, so 6.
  EXPECT_EQ(stats.available_pages, 0x4000u - 6);
}

TEST_F(GuestMemoryTest, AccessorsRefuseRangesPastTheSpace) {
  // A range may end exactly at 2^32 (0xFFFFFFFC + 4), but not one byte past it. Accessors refuse
  // such ranges: writes return false and reads return 0.
  EXPECT_TRUE(IsGuestRange(0xFFFFFFFC, 4));
  EXPECT_FALSE(IsGuestRange(0xFFFFFFFD, 4));
  EXPECT_FALSE(WriteGuestU32(0xFFFFFFFE, 1));
  EXPECT_EQ(ReadGuestU32(0xFFFFFFFE), 0u);
  char buffer[16];
  EXPECT_FALSE(CopyFromGuest(buffer, 0xFFFFFFF8, sizeof(buffer)));
  EXPECT_FALSE(ZeroGuest(0x80000000, 0x100000000ull));
  EXPECT_FALSE(IsGuestRangeCommitted(0x00400000, 4));
  EXPECT_TRUE(IsGuestRangeCommitted(0x80000000, kRamSize));
}

// The host bytes just past the 4 GiB guest space are a guard that faults, so a host overrun dies
// instead of touching other memory. The empty pattern accepts any death message.
TEST_F(GuestMemoryTest, OverrunPastTheSpaceFaultsInTheGuard) {
  unsigned char* end = GetGuestBase() + 0x100000000ull;
  EXPECT_DEATH({ end[0x1000] = 1; }, "");
}

// A host thread (network receive, file I/O, the mixer) copies while the
// guest frees the same memory on another thread.
TEST_F(GuestMemoryTest, FreeingWaitsForAHostCopyInFlight) {
  uint32_t base = 0, size = 0x10000;
  ASSERT_EQ(AllocateVirtualMemory(base, size, kMemReserve | kMemCommit, kPageReadWrite), 0u);
  std::atomic<bool> freed{false};
  std::thread freer;
  {
    // While a HostGuestAccess is alive, a release on another thread hides the pages from new
    // checks at once, but it does not finish. The memset below still lands on mapped memory.
    HostGuestAccess access;  // the host copy has checked the range
    ASSERT_TRUE(IsGuestRangeCommitted(base, size));
    freer = std::thread([&] {
      uint32_t b = base, s = 0;
      FreeVirtualMemory(b, s, kMemRelease);
      freed = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (IsGuestPageCommitted(base) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(IsGuestPageCommitted(base)) << "new checks see the free at once";
    // After 50 ms the free is still blocked, which shows it waits for the access scope to end
    // rather than for time to pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(freed.load());
    std::memset(GetGuestBase() + base, 0x5A, size);  // still mapped: no fault
  }
  freer.join();
  EXPECT_TRUE(freed.load());
  // Once the release completes, the range checks reject the copy, and it returns false instead of
  // faulting.
  EXPECT_FALSE(CopyToGuest(base, "x", 1)) << "a copy after the free fails instead of faulting";
}

TEST_F(GuestMemoryTest, HostCopiesSurviveTheGuestFreeingUnderThem) {
  uint32_t base = 0, size = 0x40000;
  ASSERT_EQ(AllocateVirtualMemory(base, size, kMemReserve | kMemCommit, kPageReadWrite), 0u);
  std::atomic<bool> stop{false};
  // The copier ignores its return values, because copies that fall between a release and the next
  // allocation are expected to fail. The test passes if 300 release and reallocate cycles cause no
  // fault.
  std::thread copier([&] {
    std::vector<unsigned char> bytes(size, 0x33);
    while (!stop.load()) {
      CopyToGuest(base, bytes.data(), bytes.size());
      CopyFromGuest(bytes.data(), base, bytes.size());
    }
  });
  for (int i = 0; i < 300; ++i) {
    uint32_t b = base, s = 0;
    ASSERT_EQ(FreeVirtualMemory(b, s, kMemRelease), 0u);
    b = base;
    s = size;
    ASSERT_EQ(AllocateVirtualMemory(b, s, kMemReserve | kMemCommit, kPageReadWrite), 0u);
  }
  stop = true;
  copier.join();
}

TEST_F(GuestMemoryTest, EmptyCopiesTouchNothing) {
  // A zero length with a null host pointer is a no-op, not a memcpy(null).
  EXPECT_TRUE(CopyToGuest(0x00400000, nullptr, 0));
  EXPECT_TRUE(CopyFromGuest(nullptr, 0x00400000, 0));
  EXPECT_TRUE(ZeroGuest(0x00400000, 0));
  EXPECT_FALSE(CopyToGuest(0xFFFFFFFF, "ab", 2));
}

}  // namespace
