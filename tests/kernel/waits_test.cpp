/*
 * Tests the dispatcher waits: WaitForObjects over events, semaphores and mutants in wait-any and
 * wait-all modes, with polls, relative and absolute timeouts, and alertable waits that run APCs.
 * It also covers SignalObject, PulseObject, ResetObject and the semaphore and mutant releases.
 * Objects are built directly, and blocking waits run on std::async threads. AwaitWaiters polls the
 * object's waiter list under DispatcherMutex, so a signal is sent only after the wait is
 * registered. Mutant ownership and APCs need a guest thread identity, which MakeIdentity creates
 * and SetCurrentGuestThreadForTest attaches to the calling host thread; the tests clear it again
 * afterwards.
 */
#include "kernel/waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/clock.h"
#include "kernel/threads.h"
#include "runtime/dispatch.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace kernel;
using Objects = std::vector<std::shared_ptr<Object>>;

std::shared_ptr<Object> MakeEvent(bool manual_reset, int32_t state) {
  auto event = std::make_shared<Object>(ObjectKind::Event);
  event->manual_reset = manual_reset;
  event->signal_state = state;
  return event;
}

// A limit of 0 leaves the count unbounded, as SemaphoreLimits shows.
std::shared_ptr<Object> MakeSemaphore(int32_t count, int32_t limit) {
  auto semaphore = std::make_shared<Object>(ObjectKind::Semaphore);
  semaphore->signal_state = count;
  semaphore->limit = limit;
  return semaphore;
}

// Blocks until `count` waits are registered on the object.
void AwaitWaiters(const std::shared_ptr<Object>& object, size_t count) {
  for (;;) {
    {
      std::lock_guard lock(DispatcherMutex());
      if (object->waiters.size() >= count) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int32_t StateOf(const std::shared_ptr<Object>& object) {
  // Read under the dispatcher mutex because waiter threads may change the state.
  std::lock_guard lock(DispatcherMutex());
  return object->signal_state;
}

class WaitsTest : public test_support::GuestTest {
 protected:
  // A guest thread identity for a host thread (mutant ownership, APCs).
  std::shared_ptr<Thread> MakeIdentity() { return CreateGuestThread(0, 0, 0, 0, 0, false); }
};

TEST_F(WaitsTest, EmptyListsAndNullEntries) {
  // An empty wait-all is satisfied at once with 0, while an empty wait-any can only time out, here
  // after 1 ms (-10,000).
  EXPECT_EQ(WaitForObjects({}, true, kNoTimeout, false), 0u);
  EXPECT_EQ(WaitForObjects({}, false, -10'000, false), kStatusTimeout);
  auto event = MakeEvent(false, 1);
  // Null entries are skipped but keep their positions, so the event is reported as index 1 and its
  // auto-reset state is consumed.
  EXPECT_EQ(WaitForObjects({nullptr, event}, false, kNoTimeout, false), 1u);
  event->signal_state = 1;
  // In wait-all a null entry keeps the list from being satisfied, and the signalled event is left
  // untouched.
  EXPECT_EQ(WaitForObjects({event, nullptr}, true, -10'000, false), kStatusTimeout);
  EXPECT_EQ(event->signal_state, 1);
}

TEST_F(WaitsTest, TimeoutsArePollsOrRelativeIntervals) {
  auto event = MakeEvent(false, 0);
  int64_t start = SteadyNowNs();
  // A zero timeout and an absolute time already past both poll once and return kStatusTimeout.
  EXPECT_EQ(WaitForObjects({event}, false, 0, false), kStatusTimeout);
  EXPECT_EQ(WaitForObjects({event}, false, QuerySystemTime() - 1000, false), kStatusTimeout);
  EXPECT_LT(SteadyNowNs() - start, 1'000'000'000);  // no wait of its own

  start = SteadyNowNs();
  // -1,000,000 units of 100 ns is 100 ms.
  EXPECT_EQ(WaitForObjects({event}, false, -1'000'000, false), kStatusTimeout);
  EXPECT_GE(SteadyNowNs() - start, 100'000'000);

  // A signalled object wins over an expired deadline.
  event->signal_state = 1;
  EXPECT_EQ(WaitForObjects({event}, false, 0, false), 0u);
}

TEST_F(WaitsTest, AutoResetSignalReleasesTheEarliestWaiterOnly) {
  auto event = MakeEvent(false, 0);
  // first registers before second starts, so it is the earliest waiter; second waits on {other,
  // event}, so event is its index 1.
  auto first = std::async(std::launch::async, [&] { return WaitForObjects({event}, false, kNoTimeout, false); });
  AwaitWaiters(event, 1);
  auto other = MakeEvent(false, 0);
  auto second = std::async(std::launch::async, [&] {
    return WaitForObjects({other, event}, false, kNoTimeout, false);
  });
  AwaitWaiters(event, 2);

  // One signal wakes only first and is consumed by it; second is still blocked 100 ms later, and
  // the next signal frees it.
  EXPECT_EQ(SignalObject(event), 0);
  EXPECT_EQ(first.get(), 0u);
  EXPECT_EQ(StateOf(event), 0);
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  SignalObject(event);
  EXPECT_EQ(second.get(), 1u);
  EXPECT_EQ(StateOf(event), 0);

  // Without a waiter the event stays set for the next wait.
  SignalObject(event);
  EXPECT_EQ(StateOf(event), 1);
  EXPECT_EQ(WaitForObjects({event}, false, 0, false), 0u);
  EXPECT_EQ(StateOf(event), 0);
}

TEST_F(WaitsTest, ManualResetAndPulseReleaseEveryWaiter) {
  // The loop runs once with SignalObject and once with PulseObject; both must free the wait-any
  // waiter and the wait-all waiter, and the event then reads 1 until ResetObject, which returns 1
  // here and clears it.
  for (bool pulse : {false, true}) {
    auto event = MakeEvent(true, 0);
    auto a = std::async(std::launch::async, [&] { return WaitForObjects({event}, false, kNoTimeout, false); });
    auto b = std::async(std::launch::async, [&] { return WaitForObjects({event}, true, kNoTimeout, false); });
    AwaitWaiters(event, 2);
    if (pulse) {
      PulseObject(event);
    } else {
      SignalObject(event);
    }
    EXPECT_EQ(a.get(), 0u);
    EXPECT_EQ(b.get(), 0u);
    EXPECT_EQ(StateOf(event), 1) << pulse;
    EXPECT_EQ(ResetObject(event), 1);
    EXPECT_EQ(StateOf(event), 0);
  }
}

TEST_F(WaitsTest, WaitAnyAcquiresTheFirstSatisfied) {
  auto event = MakeEvent(false, 0);
  // The event is clear, so the wait-any takes the semaphore at index 1 and lowers its count from 2
  // to 1.
  auto semaphore = MakeSemaphore(2, 0);
  EXPECT_EQ(WaitForObjects({event, semaphore}, false, kNoTimeout, false), 1u);
  EXPECT_EQ(semaphore->signal_state, 1);

  // Wait-all takes everything at once, or nothing.
  auto ready = MakeEvent(false, 1);
  EXPECT_EQ(WaitForObjects({ready, event}, true, 0, false), kStatusTimeout);
  EXPECT_EQ(ready->signal_state, 1);
  event->signal_state = 1;
  // With all three ready the result is 0 and each is consumed: ready drops to 0 and the semaphore
  // from 1 to 0.
  EXPECT_EQ(WaitForObjects({ready, event, semaphore}, true, 0, false), 0u);
  EXPECT_EQ(ready->signal_state, 0);
  EXPECT_EQ(semaphore->signal_state, 0);
}

TEST_F(WaitsTest, SemaphoreLimits) {
  auto semaphore = MakeSemaphore(2, 2);
  uint32_t status = 0;
  // Releasing 1 on a count of 2 with limit 2 returns 2, sets kStatusSemaphoreLimitExceeded and
  // leaves the count as it was.
  EXPECT_EQ(ReleaseSemaphoreObject(semaphore, 1, status), 2);
  EXPECT_EQ(status, kStatusSemaphoreLimitExceeded);
  EXPECT_EQ(semaphore->signal_state, 2);
  auto unlimited = MakeSemaphore(5, 0);
  // With limit 0 the count of 5 grows by 1000 to 1005, and 5 is returned.
  EXPECT_EQ(ReleaseSemaphoreObject(unlimited, 1000, status), 5);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(unlimited->signal_state, 1005);
}

TEST_F(WaitsTest, MutantOwnershipAndRecursion) {
  auto mutant = std::make_shared<Object>(ObjectKind::Mutant);
  mutant->signal_state = 1;
  auto me = MakeIdentity();
  SetCurrentGuestThreadForTest(me);
  // The first wait takes the mutant; a second wait by the same owner succeeds at once and raises
  // recursion to 2.
  EXPECT_EQ(WaitForObjects({mutant}, false, kNoTimeout, false), 0u);
  EXPECT_EQ(WaitForObjects({mutant}, false, kNoTimeout, false), 0u);
  EXPECT_EQ(mutant->owner, me->kthread);
  EXPECT_EQ(mutant->recursion, 2);

  auto other = MakeIdentity();
  auto waiter = std::async(std::launch::async, [&] {
    SetCurrentGuestThreadForTest(other);
    uint32_t status = 0;
    // A release from a thread that is not the owner reports kStatusMutantNotOwned, after which
    // that thread blocks on the mutant.
    ReleaseMutantObject(mutant, status);  // not the owner
    uint32_t result = WaitForObjects({mutant}, false, kNoTimeout, false);
    SetCurrentGuestThreadForTest(nullptr);
    return std::make_pair(status, result);
  });
  AwaitWaiters(mutant, 1);
  // status starts at 1 so the 0 written by the release is visible; with recursion 2, one release
  // leaves the mutant held and the waiter blocked, and the second hands it to other.
  uint32_t status = 1;
  EXPECT_EQ(ReleaseMutantObject(mutant, status), 0);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ReleaseMutantObject(mutant, status);
  auto [other_status, result] = waiter.get();
  EXPECT_EQ(other_status, kStatusMutantNotOwned);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(mutant->owner, other->kthread);
  // The test thread no longer owns the mutant, so a further release reports kStatusMutantNotOwned.
  EXPECT_EQ(ReleaseMutantObject(mutant, status), 0);
  EXPECT_EQ(status, kStatusMutantNotOwned);
  SetCurrentGuestThreadForTest(nullptr);
}

TEST_F(WaitsTest, MutantOfAnEndedThreadIsReleasedToItsWaiter) {
  // A header written into system memory becomes a dispatcher object through GetDispatcherObject;
  // with 1 written at offset 4, the owner's first wait succeeds at once.
  uint32_t header = AllocateSystemMemory(32, 16);
  WriteGuest<uint8_t>(header, 2);
  WriteGuest<int32_t>(header + 4, 1);
  auto mutant = GetDispatcherObject(header);
  auto owner = MakeIdentity();
  SetCurrentGuestThreadForTest(owner);
  ASSERT_EQ(WaitForObjects({mutant}, false, kNoTimeout, false), 0u);
  SetCurrentGuestThreadForTest(nullptr);

  auto waiter = std::async(std::launch::async, [&] { return WaitForObjects({mutant}, false, kNoTimeout, false); });
  AwaitWaiters(mutant, 1);
  // When the owner's exit is signalled the mutant passes to the waiter, which runs on a std::async
  // thread with no guest identity, so the owner then reads kHostOwner.
  SignalThreadExit(*owner, 0);
  EXPECT_EQ(waiter.get(), 0u);
  EXPECT_EQ(mutant->owner, kHostOwner);
}

uint32_t apc_log[4];
std::atomic<int> apc_count{0};
// Logs each APC's first argument in order of delivery and releases 16 bytes of stack.
void RecordApc(X86Context& ctx, unsigned char*) {
  apc_log[apc_count++] = kernel::ReadGuestU32(ctx.esp + 4);
  ctx.esp += 16;
}

TEST_F(WaitsTest, AlertableWaitsRunApcsUnlessAnObjectIsSignalled) {
  auto me = MakeIdentity();
  // APCs run on the fixture's context, so the identity is given that context before any wait.
  me->context = &ctx;
  SetCurrentGuestThreadForTest(me);
  uint32_t routine = runtime::RegisterHostCallback(RecordApc);
  apc_count = 0;
  QueueGuestApc(*me, routine, 11, 0, 0);
  QueueGuestApc(*me, routine, 22, 0, 0);

  auto signalled = MakeEvent(false, 1);
  // With an object already signalled the alertable wait returns its index and runs no APC.
  EXPECT_EQ(WaitForObjects({signalled}, false, kNoTimeout, true), 0u);
  EXPECT_EQ(apc_count, 0);

  auto event = MakeEvent(false, 0);
  // With nothing signalled both queued APCs run in queue order, and the wait returns
  // kStatusUserApc.
  EXPECT_EQ(WaitForObjects({event}, false, kNoTimeout, true), kStatusUserApc);
  EXPECT_EQ(apc_count, 2);
  EXPECT_EQ(apc_log[0], 11u);
  EXPECT_EQ(apc_log[1], 22u);
  // Not alertable: APCs stay queued.
  QueueGuestApc(*me, routine, 33, 0, 0);
  EXPECT_EQ(WaitForObjects({event}, false, 0, false), kStatusTimeout);
  EXPECT_EQ(apc_count, 2);
  SetCurrentGuestThreadForTest(nullptr);
}

}  // namespace
