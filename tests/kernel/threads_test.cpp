/*
 * Tests the guest thread layer: creating guest threads with their stacks and guest-visible blocks,
 * starting them on named host threads, counting suspends and resumes, ending a thread from inside
 * nested guest calls, delivering APCs into alertable waits, launch failure, host worker threads
 * and the zero-length sleep. Guest code is played by host callbacks registered through
 * runtime::RegisterHostCallback. They read their arguments off the guest stack and record what
 * they saw in file-level atomics. ThreadsTest resets the run counter in SetUp and starts threads
 * through CreateGuestThread and then StartThread. It joins a thread by waiting on the thread
 * object through the dispatcher, so a thread must be started before it can be joined.
 */
#include "kernel/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/clock.h"
#include "kernel/waits.h"
#include "platform/thread/thread.h"
#include "runtime/dispatch.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace kernel;

// Guest routines standing in for translated code. Each pops its return
// address and its arguments like a stdcall routine.
std::atomic<int> runs{0};
// Stack pointer on entry to CountingStart and the two stack words above its return address,
// checked only after the thread has been joined.
std::atomic<uint32_t> seen_esp{0};
std::atomic<uint32_t> seen_args[2];
std::atomic<bool> reached_after_exit{false};
std::string seen_name;

// Records its entry state, counts one run and returns 0x77 in eax, which the test later finds as
// the thread's exit status.
void CountingStart(X86Context& ctx, unsigned char*) {
  seen_esp = ctx.esp;
  seen_args[0] = ReadGuestU32(ctx.esp + 4);
  seen_args[1] = ReadGuestU32(ctx.esp + 8);
  seen_name = platform::CurrentThreadName();
  ++runs;
  ctx.eax = 0x77;
  ctx.esp += 8;
}

// Counts before and after suspending itself, so runs reads 1 while it is stopped and reaches 2
// only after an outside ResumeGuestThread.
void SelfSuspendingStart(X86Context& ctx, unsigned char*) {
  ++runs;
  SuspendGuestThread(*CurrentGuestThread());
  ++runs;
  ctx.esp += 8;
}

// TerminateGuestThread is expected not to return: the flag after it must stay false, and 0x1234
// becomes the exit status.
void DeepExit(X86Context& ctx, unsigned char*) {
  TerminateGuestThread(0x1234);
  reached_after_exit = true;
}

// Calls a nested guest routine that ends the thread from inside.
void NestedStart(X86Context& ctx, unsigned char*) {
  // The termination inside DeepExit has to unwind out through this CallGuest as well; the flag
  // below staying false shows that it did.
  runtime::CallGuest(ctx, runtime::RegisterHostCallback(DeepExit), nullptr, 0);
  reached_after_exit = true;
  ctx.esp += 8;
}

// Shared between the alertable-wait test and its guest routines; waiting_thread lets OrderedApc
// check that each APC runs on the thread that was waiting.
std::shared_ptr<Object> apc_event;
std::atomic<uint32_t> alertable_result{0};
std::vector<uint32_t> apc_order;
std::atomic<bool> apcs_on_their_thread{true};
Thread* waiting_thread = nullptr;

void AlertableWaiter(X86Context& ctx, unsigned char*) {
  waiting_thread = CurrentGuestThread();
  ++runs;
  // An alertable wait on an event nobody signals, so it can end only through an APC; the result is
  // kept for the test.
  alertable_result = WaitForObjects({apc_event}, false, kNoTimeout, true);
  ctx.esp += 8;
}

// Logs its first argument so the test can check delivery order, and releases 16 bytes: the return
// address plus the three argument words given when queueing.
void OrderedApc(X86Context& ctx, unsigned char*) {
  apc_order.push_back(ReadGuestU32(ctx.esp + 4));
  if (CurrentGuestThread() != waiting_thread) apcs_on_their_thread = false;
  ctx.esp += 16;
}

class ThreadsTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    runs = 0;
    reached_after_exit = false;
  }

  // Uses the default stack size and registers start as the start routine; with suspended true the
  // host thread exists but the routine waits for resumes.
  std::shared_ptr<Thread> Start(TranslatedFunction start, uint32_t context, bool suspended,
                                uint32_t tls = 0, uint32_t system_routine = 0) {
    auto thread = CreateGuestThread(0, tls, system_routine, runtime::RegisterHostCallback(start),
                                    context, suspended);
    EXPECT_NE(thread, nullptr);
    EXPECT_TRUE(StartThread(thread));
    return thread;
  }

  // Waits for the thread's exit through the dispatcher, as a guest would.
  uint32_t Join(const std::shared_ptr<Thread>& thread) {
    // -50'000'000 is a relative timeout of 5 seconds in 100 ns units; a thread object counts as
    // signalled once the thread has exited, so 0, its index, means it ended in time.
    return WaitForObjects({thread}, false, -50'000'000, false);
  }

  static void WaitForRuns(int count) {
    while (runs.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(ThreadsTest, StacksAndGuestBlocks) {
  struct Case {
    uint32_t stack;
    uint32_t tls;
    uint32_t stack_size;
    uint32_t tls_reserved;
  };
  // Stack 0 takes the 0x10000 default, 0x8000 is raised to it and 0x10001 is kept as given; the
  // TLS size is rounded up to a multiple of 4, so 5 reserves 8 and 4 reserves 4.
  const Case cases[] = {{0, 0, 0x10000, 0}, {0x8000, 5, 0x10000, 8}, {0x10000, 4, 0x10000, 4},
                        {0x10001, 0, 0x10001, 0}};
  uint32_t previous_id = 0;
  for (const Case& c : cases) {
    auto thread = CreateGuestThread(c.stack, c.tls, 0, 0, 0, true);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->stack_size, c.stack_size) << c.stack;
    EXPECT_EQ(thread->stack_top - thread->tls_base, c.tls_reserved) << c.tls;
    // Ids of consecutive threads differ by 4; the first thread has nothing to compare with.
    if (previous_id != 0) {
      EXPECT_EQ(thread->id, previous_id + 4);
    }
    previous_id = thread->id;
    // The kpcr records the stack top and bottom, its own address and a pointer to kpcr+40, which
    // holds the kthread; the kthread holds the TLS base and the id, and GetDispatcherObject maps
    // it back to the same Thread.
    EXPECT_EQ(ReadGuestU32(thread->kpcr), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(thread->kpcr + 4), thread->stack_top);
    EXPECT_EQ(ReadGuestU32(thread->kpcr + 8), thread->stack_top - thread->stack_size);
    EXPECT_EQ(ReadGuestU32(thread->kpcr + 24), thread->kpcr);
    EXPECT_EQ(ReadGuestU32(thread->kpcr + 32), thread->kpcr + 40);
    EXPECT_EQ(ReadGuestU32(thread->kpcr + 40), thread->kthread);
    EXPECT_EQ(ReadGuest<uint8_t>(thread->kthread), 6);
    EXPECT_EQ(ReadGuest<uint8_t>(thread->kthread + 2), 128);
    EXPECT_EQ(ReadGuestU32(thread->kthread + 40), thread->tls_base);
    EXPECT_EQ(ReadGuestU32(thread->kthread + 300), thread->id);
    EXPECT_EQ(GetDispatcherObject(thread->kthread), thread);
  }
}

TEST_F(ThreadsTest, StartRoutineRunsOnItsOwnNamedThread) {
  // tls 8 gives the stack layout described below; context 0xC0DE is the start routine's argument.
  auto thread = Start(CountingStart, 0xC0DE, false, 8);
  EXPECT_EQ(Join(thread), 0u);
  EXPECT_EQ(runs, 1);
  // tls_base is 8 above a multiple of 16: esp starts 24 below it, and the
  // routine sees its argument and the sentinel pushed below that.
  EXPECT_EQ(seen_esp, thread->tls_base - 24 - 8);
  EXPECT_EQ(seen_args[0], 0xC0DEu);
  // The host thread is named "guest " plus the id in upper-case hex, e.g. id 0x1C gives "guest
  // 1C".
  EXPECT_EQ(seen_name, "guest " + [&] {
    char id[16];
    std::snprintf(id, sizeof(id), "%X", thread->id);
    return std::string(id);
  }());
  // The routine's eax becomes the exit status, both on the Thread and at kthread+288, and an
  // exited thread drops out of SnapshotGuestThreads.
  EXPECT_EQ(thread->exit_status, 0x77u);
  EXPECT_EQ(ReadGuestU32(thread->kthread + 288), 0x77u);
  EXPECT_EQ(ReadGuest<int32_t>(thread->kthread + 4), 1);
  for (const auto& listed : SnapshotGuestThreads()) EXPECT_NE(listed, thread);
}

TEST_F(ThreadsTest, SystemRoutineGetsStartRoutineAndContext) {
  // With a system routine, that routine is entered instead and receives the start routine and the
  // context as its two arguments; 0x5000 and 0x6000 serve only as values and are never called.
  uint32_t system = runtime::RegisterHostCallback(CountingStart);
  auto thread = CreateGuestThread(0, 0, system, 0x5000, 0x6000, false);
  ASSERT_TRUE(StartThread(thread));
  EXPECT_EQ(Join(thread), 0u);
  EXPECT_EQ(seen_args[0], 0x5000u);
  EXPECT_EQ(seen_args[1], 0x6000u);
}

TEST_F(ThreadsTest, SuspendedThreadsNeedOneResumePerSuspend) {
  auto thread = Start(CountingStart, 0, true);
  // Created suspended, the thread takes one more suspend here, and two resumes are then needed:
  // after the first the routine still has not run.
  EXPECT_EQ(SuspendGuestThread(*thread), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs, 0);
  ResumeGuestThread(*thread);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs, 0);
  ResumeGuestThread(*thread);
  EXPECT_EQ(Join(thread), 0u);
  EXPECT_EQ(runs, 1);
}

TEST_F(ThreadsTest, SelfSuspensionStopsAtOnce) {
  auto thread = Start(SelfSuspendingStart, 0, false);
  // Once runs reaches 1 the thread is inside its own suspend; 20 ms later it must not have passed
  // it.
  WaitForRuns(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs, 1);
  ResumeGuestThread(*thread);
  EXPECT_EQ(Join(thread), 0u);
  EXPECT_EQ(runs, 2);
}

TEST_F(ThreadsTest, TerminateFromDeepInsideGuestCode) {
  auto thread = Start(NestedStart, 0, false);
  EXPECT_EQ(Join(thread), 0u);
  EXPECT_EQ(thread->exit_status, 0x1234u);
  EXPECT_FALSE(reached_after_exit);
  for (const auto& listed : SnapshotGuestThreads()) EXPECT_NE(listed, thread);
}

TEST_F(ThreadsTest, ApcsQueuedFromAnotherThreadEndAnAlertableWait) {
  apc_event = std::make_shared<Object>(ObjectKind::Event);
  apc_order.clear();
  auto thread = Start(AlertableWaiter, 0, false);
  WaitForRuns(1);
  // Let the wait block before the APCs arrive.
  for (;;) {
    {
      // The waiter is blocked once it has registered on the event; waiter lists are read under
      // DispatcherMutex.
      std::lock_guard lock(DispatcherMutex());
      if (!apc_event->waiters.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  uint32_t routine = runtime::RegisterHostCallback(OrderedApc);
  {
    // Both are queued before the waiter can take either.
    std::lock_guard lock(thread->mutex);
    // Pushed straight onto the queue under the thread's mutex, so it sits ahead of the one
    // QueueGuestApc adds next.
    thread->apc_queue.push_back({routine, 1, 0, 0});
  }
  QueueGuestApc(*thread, routine, 2, 0, 0);
  EXPECT_EQ(Join(thread), 0u);
  // The wait returns kStatusUserApc instead of an index, both APCs ran in queue order, and each
  // ran on the waiting thread.
  EXPECT_EQ(alertable_result, kStatusUserApc);
  EXPECT_EQ(apc_order, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(apcs_on_their_thread);
}

TEST_F(ThreadsTest, FailedHostThreadIsReported) {
  auto thread = CreateGuestThread(0, 0, 0, runtime::RegisterHostCallback(CountingStart), 0, false);
  // While this switch is on, host thread launches fail, so both StartThread and StartHostThread
  // report failure; it is cleared before the remaining checks.
  platform::SetLaunchFailureForTest(true);
  EXPECT_FALSE(StartThread(thread));
  EXPECT_EQ(StartHostThread("dpc", [](X86Context&) {}), nullptr);
  platform::SetLaunchFailureForTest(false);
  // A guest thread whose host thread never launched is not listed, and its routine never ran.
  for (const auto& listed : SnapshotGuestThreads()) EXPECT_NE(listed, thread);
  EXPECT_EQ(runs, 0);
}

TEST_F(ThreadsTest, HostWorkerRunsWithItsOwnContext) {
  std::promise<std::pair<std::string, bool>> done;
  // The checks run inside the worker and travel back through the promise: the worker has a Thread
  // of its own whose context is the one passed in, with tib at its kpcr, the expected x87 control
  // and MXCSR values, and host_thread_id 0.
  auto worker = StartHostThread("dpc", [&](X86Context& worker_ctx) {
    Thread* self = CurrentGuestThread();
    bool ok = self != nullptr && self->context == &worker_ctx && worker_ctx.tib == self->kpcr &&
              worker_ctx.x87_control == 0x27F && worker_ctx.mxcsr == 0x1F80 &&
              self->host_thread_id == 0;
    done.set_value({platform::CurrentThreadName(), ok});
  });
  ASSERT_NE(worker, nullptr);
  auto [name, ok] = done.get_future().get();
  EXPECT_EQ(name, "dpc");
  EXPECT_TRUE(ok);
  // Host workers get a 0x20000-byte stack and 256 bytes reserved for TLS.
  EXPECT_EQ(worker->stack_size, 0x20000u);
  EXPECT_EQ(worker->stack_top - worker->tls_base, 256u);
}

TEST_F(ThreadsTest, SleepOfZeroSleepsHalfAMillisecond) {
  int64_t start = SteadyNowNs();
  // A zero sleep still waits at least 500,000 ns, half a millisecond.
  SleepMicroseconds(0);
  EXPECT_GE(SteadyNowNs() - start, 500'000);
}

}  // namespace
