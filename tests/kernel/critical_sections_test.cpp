/*
 * Tests the guest critical-section and IRQL kernel exports, each called by ordinal through the
 * runtime's export table. Host threads become guest threads via BecomeGuest, and each gets its own
 * kthread value, processor block and stack. Run builds a stdcall frame on that stack with a zeroed
 * return slot, then returns eax. The section is a 32-byte system allocation that ordinal 291
 * prepares in SetUp, which leaves its lock count at -1. The tests read the lock count (+16),
 * recursion (+20) and owner (+24) fields directly to follow each enter and leave.
 */
#include "kernel/critical_sections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/threads.h"
#include "runtime/kernel_exports.h"
#include "kernel/export_families.h"
#include "tests/support/guest_fixture.h"
#include "title/game_descriptor.h"

namespace {

class CriticalSectionTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kernel::RegisterCriticalSectionExports();
    section = kernel::AllocateSystemMemory(32, 16);
    Run(291, {section});
  }
  // The fixture's thread stops being a guest thread, so the next test starts with none.
  void TearDown() override { kernel::SetCurrentGuestThreadForTest(nullptr); }

  // Makes the calling host thread a guest thread with its own KTHREAD, KPCR
  // and stack.
  static std::shared_ptr<kernel::Thread> BecomeGuest(uint32_t kthread) {
    auto thread = std::make_shared<kernel::Thread>();
    thread->kthread = kthread;
    thread->kpcr = kernel::AllocateSystemMemory(1024, 64);
    thread->stack_top = kernel::CreateKernelStack(0x4000);
    kernel::SetCurrentGuestThreadForTest(thread);
    return thread;
  }

  uint32_t Run(uint32_t ordinal, std::initializer_list<uint32_t> args, uint32_t ecx = 0) {
    X86Context c{};
    const kernel::Thread* thread = kernel::CurrentGuestThread();
    // SetUp runs before any guest thread exists, so that frame falls back to the base fixture's
    // ctx.esp. Guest threads each build below their own stack top and never share frames.
    c.esp = thread != nullptr && thread->stack_top != 0 ? thread->stack_top - 0x100 : ctx.esp;
    c.ecx = ecx;
    kernel::WriteGuestU32(c.esp - 4 * (args.size() + 1), 0);
    c.esp -= 4 * static_cast<uint32_t>(args.size() + 1);
    uint32_t at = c.esp + 4;
    for (uint32_t a : args) {
      kernel::WriteGuestU32(at, a);
      at += 4;
    }
    runtime::KernelExportHandler(ordinal)(c, mem());
    return c.eax;
  }

  // Atomic: another thread may be counting itself in.
  int32_t LockCount() {
    return std::atomic_ref(*reinterpret_cast<int32_t*>(kernel::GuestRange(section + 16, 4))).load();
  }
  int32_t Recursion() { return kernel::ReadGuest<int32_t>(section + 20); }
  uint32_t Owner() { return kernel::ReadGuestU32(section + 24); }

  uint32_t section = 0;
};

TEST_F(CriticalSectionTest, RecursiveEnterAndLeave) {
  auto me = BecomeGuest(0x80010000);
  // The lock count is -1 when free and rises by one per entry. After two enters it reads 1, and
  // recursion reads 2.
  EXPECT_EQ(LockCount(), -1);
  Run(277, {section});
  EXPECT_EQ(LockCount(), 0);
  EXPECT_EQ(Recursion(), 1);
  EXPECT_EQ(Owner(), 0x80010000u);
  Run(277, {section});
  EXPECT_EQ(LockCount(), 1);
  EXPECT_EQ(Recursion(), 2);
  // The owner's successful try-enter counts as another entry: three leaves (294, 294, 295) are
  // needed to bring the count back to -1 and clear the owner.
  EXPECT_EQ(Run(306, {section}), 1u);  // try-enter by the owner
  Run(294, {section});
  Run(294, {section});
  Run(295, {section});
  EXPECT_EQ(LockCount(), -1);
  EXPECT_EQ(Recursion(), 0);
  EXPECT_EQ(Owner(), 0u);
}

TEST_F(CriticalSectionTest, SecondThreadWaitsUntilTheOwnerLeaves) {
  auto me = BecomeGuest(0x80010000);
  Run(277, {section});
  std::atomic<bool> entered{false};
  uint32_t owner_seen = 0;
  std::thread other([&] {
    auto them = BecomeGuest(0x80020000);
    EXPECT_EQ(Run(306, {section}), 0u);  // try-enter: owned by another thread
    Run(277, {section});
    owner_seen = Owner();
    entered = true;
    Run(294, {section});
    kernel::SetCurrentGuestThreadForTest(nullptr);
  });
  // The waiter has counted itself in before it blocks.
  while (LockCount() < 1) std::this_thread::yield();
  EXPECT_FALSE(entered.load());
  Run(294, {section});
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(owner_seen, 0x80020000u);
  EXPECT_EQ(LockCount(), -1);
}

// Two threads taking the section in turns, each also asking whether it
// already holds it: the count it guards loses no step.
TEST_F(CriticalSectionTest, ContendingThreadsKeepEachOtherOut) {
  constexpr int kRounds = 2000;
  int guarded = 0;
  auto work = [&](uint32_t kthread) {
    auto me = BecomeGuest(kthread);
    for (int i = 0; i < kRounds; ++i) {
      // Try-enter returns 0 when the other thread owns the section, and the blocking enter
      // follows. Either path takes exactly one entry, so one leave balances it.
      if (Run(306, {section}) == 0) Run(277, {section});
      // guarded is a plain int. If both threads were ever inside at once, increments could be lost
      // and the total would fall short of 2 * kRounds.
      ++guarded;
      Run(294, {section});
    }
    kernel::SetCurrentGuestThreadForTest(nullptr);
  };
  std::thread other(work, 0x80020000);
  work(0x80010000);
  other.join();
  EXPECT_EQ(guarded, 2 * kRounds);
  EXPECT_EQ(LockCount(), -1);
  EXPECT_EQ(Owner(), 0u);
}

TEST_F(CriticalSectionTest, AliasReplacesTheSection) {
  uint32_t other = kernel::AllocateSystemMemory(32, 16);
  Run(291, {other});
  GameDescriptor descriptor = GetGameDescriptor();
  descriptor.critical_section_aliases = {uint64_t{section} | (uint64_t{other} << 32)};
  SetGameDescriptorForTest(&descriptor);
  auto me = BecomeGuest(0x80010000);
  Run(277, {section});
  EXPECT_EQ(LockCount(), -1);
  EXPECT_EQ(kernel::ReadGuest<int32_t>(other + 16), 0);
  Run(294, {section});
  SetGameDescriptorForTest(nullptr);
}

TEST_F(CriticalSectionTest, IrqlIsPerThread) {
  auto me = BecomeGuest(0x80010000);
  // The level is passed in ecx, not on the stack. Ordinal 103 then reads back this thread's level.
  EXPECT_EQ(Run(160, {}, 2), 0u);  // KfRaiseIrql(2)
  EXPECT_EQ(Run(103, {}), 2u);
  uint32_t elsewhere = 99;
  std::thread([&] {
    BecomeGuest(0x80020000);
    elsewhere = Run(103, {});
    kernel::SetCurrentGuestThreadForTest(nullptr);
  }).join();
  // A thread that never raised its level reads 0, even while the first thread is at 2.
  EXPECT_EQ(elsewhere, 0u);
  EXPECT_EQ(Run(129, {}), 2u);  // KeRaiseIrqlToDpcLevel returns the level before
  Run(161, {}, 0);              // KfLowerIrql(0)
  EXPECT_EQ(Run(103, {}), 0u);
}

}  // namespace
