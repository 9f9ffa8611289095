/*
 * Calls thread kernel exports by ordinal through KernelCallTest, with a host callback registered
 * as the guest start routine, so each thread start or APC that runs is counted in started. Output
 * words come from Scratch and are read back after each call. Tests that set the current guest
 * thread or the priority sink clear them again before returning.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "kernel/guest_access.h"
#include "kernel/scheduling.h"
#include "kernel/threads.h"
#include "kernel/waits.h"
#include "platform/thread/thread.h"
#include "runtime/dispatch.h"
#include "tests/support/kernel_call.h"

namespace {

using namespace kernel;

std::atomic<int> started{0};
// Stands in for guest code: each run raises started, whether reached as a thread start or as a
// queued APC.
void Started(X86Context& ctx, unsigned char*) {
  ++started;
  ctx.esp += 8;
}

class ThreadExportsTest : public test_support::KernelCallTest {
 protected:
  void SetUp() override {
    KernelCallTest::SetUp();
    started = 0;
    // The counter is reset and the callback registered in each SetUp, its guest address kept in
    // start.
    start = runtime::RegisterHostCallback(Started);
  }
  uint32_t start = 0;
};

TEST_F(ThreadExportsTest, CreateSuspendedThenResume) {
  uint32_t out = Scratch(16);
  // Argument 7 set to 1 creates the thread suspended; the handle goes to out and the thread id to
  // out + 4, and a stack size of 0 gives 0x10000.
  ASSERT_EQ(Call(255, {out, 0, 0, 0, out + 4, start, 0, 1, 0, 0}), 0u);
  uint32_t handle = ReadGuestU32(out);
  auto thread = std::static_pointer_cast<Thread>(LookupHandle(handle));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(ReadGuestU32(out + 4), thread->id);
  EXPECT_EQ(thread->stack_size, 0x10000u);
  // The 10 ms pause gives a thread started too early time to run.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(started, 0);
  // Resume writes the previous suspend count, 1, to out + 8.
  EXPECT_EQ(Call(224, {handle, out + 8}), 0u);
  EXPECT_EQ(ReadGuestU32(out + 8), 1u);
  // The wait on the thread object returns 0 within its timeout, and by then the routine has run
  // once.
  EXPECT_EQ(WaitForObjects({thread}, false, -50'000'000, false), 0u);
  EXPECT_EQ(started, 1);
  // Not suspended: resuming changes nothing and reports 0.
  EXPECT_EQ(Call(140, {thread->kthread}), 0u);
  // An unknown handle value yields a status and resumes nothing.
  EXPECT_EQ(Call(224, {0xBAD0, 0}), 0xC0000008u);
}

TEST_F(ThreadExportsTest, FailedCreationIsReportedWithoutAHandle) {
  uint32_t out = Scratch(16);
  WriteGuestU32(out, 0xAAAA);
  platform::SetLaunchFailureForTest(true);
  // With launch failure forced, both creation exports return 0xC000009A and the out word keeps
  // 0xAAAA, so no handle is issued.
  EXPECT_EQ(Call(255, {out, 0, 0, 0, 0, start, 0, 0, 0, 0}), 0xC000009Au);
  EXPECT_EQ(Call(254, {out, 0, start, 0, 0}), 0xC000009Au);
  platform::SetLaunchFailureForTest(false);
  EXPECT_EQ(ReadGuestU32(out), 0xAAAAu);
  // A stack the guest space cannot hold.
  EXPECT_EQ(Call(255, {out, 0, 0x20000000, 0, 0, start, 0, 0, 0, 0}), 0xC0000017u);
  EXPECT_EQ(ReadGuestU32(out), 0xAAAAu);
  // Neither failed path ran the start routine.
  EXPECT_EQ(started, 0);
}

TEST_F(ThreadExportsTest, PrioritiesAndCurrentThread) {
  std::map<uint32_t, int> applied;
  SetPrioritySinkForTest([&](uint32_t host, int priority) { applied[host] = priority; });
  auto thread = CreateGuestThread(0, 0, 0, 0, 0, true);
  thread->host_thread_id = 4242;
  // 148 returns the previous value: 8 is applied as host priority 0 and 9 as 1, and 124 reads back
  // 9.
  EXPECT_EQ(Call(148, {thread->kthread, 8}), 0u);
  EXPECT_EQ(applied[4242], 0);
  EXPECT_EQ(Call(148, {thread->kthread, 9}), 8u);
  EXPECT_EQ(applied[4242], 1);
  EXPECT_EQ(Call(124, {thread->kthread}), 9u);
  // 143 also returns the previous value and applies 2 unchanged.
  EXPECT_EQ(Call(143, {thread->kthread, 2}), 9u);
  EXPECT_EQ(applied[4242], 2);
  EXPECT_EQ(Call(124, {thread->kthread}), 2u);
  SetPrioritySinkForTest(nullptr);

  // With no current guest thread 104 returns 0, otherwise the thread's kthread address.
  EXPECT_EQ(Call(104, {}), 0u);
  SetCurrentGuestThreadForTest(thread);
  EXPECT_EQ(Call(104, {}), thread->kthread);
  SetCurrentGuestThreadForTest(nullptr);
  // A structure that is no thread.
  uint32_t event = Scratch(16);
  EXPECT_EQ(Call(152, {event}), 0u);
}

TEST_F(ThreadExportsTest, QueuedApcRunsAtTheNextAlertableWait) {
  auto thread = CreateGuestThread(0, 0, 0, 0, 0, true);
  // The APC runs on the fixture's context because it is set as the thread's context.
  thread->context = &ctx;
  uint32_t handle = InsertHandle(thread);
  // The APC is queued with start as its routine and three arguments, and it does not run at once.
  EXPECT_EQ(Call(206, {handle, start, 1, 2, 3}), 0u);
  EXPECT_EQ(started, 0);
  SetCurrentGuestThreadForTest(thread);
  uint32_t interval = Scratch(8);
  WriteGuest<int64_t>(interval, -10'000'000);
  // An alertable delay runs the APC before it waits.
  EXPECT_EQ(Call(99, {0, 1, interval}), 0xC0u);
  EXPECT_EQ(started, 1);
  SetCurrentGuestThreadForTest(nullptr);
}

}  // namespace
