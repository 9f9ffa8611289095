/*
 * Blocks guest threads on waitable objects and changes the states of those objects, all under one
 * dispatcher mutex. WaitForObjects first checks the objects. If none can be taken, it links a
 * WaitBlock on its own stack into each object's waiter list and into a global list, then sleeps on
 * the block's condition variable in slices of at most 50 ms, checking again on each wake. The
 * signal operations change signal_state and notify the linked blocks. SignalObject can instead
 * hand an auto-reset object straight to one wait-any block, so no other waiter takes it first.
 * Every way out of a wait unlinks the block before it goes out of scope.
 */
#include "kernel/waits.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "base/clock.h"
#include "kernel/scheduling.h"
#include "kernel/threads.h"
#include "platform/thread/thread.h"

namespace kernel {

// One per call of WaitForObjects, on the waiting thread's stack.
struct WaitBlock {
  // Points at the caller's vector, which outlives the block because both last for the whole call.
  const std::vector<std::shared_ptr<Object>>* objects = nullptr;
  std::condition_variable cv;
  bool wait_all = false;
  std::shared_ptr<Object> handoff;  // handed over by SignalObject to a wait-any
  // True while the block sits in the objects' waiter lists and in RegisteredWaits; Unlink checks
  // it so that a block that never slept is not searched for.
  bool registered = false;
};

namespace {

// The longest sleep between checks is 50 ms, so a change that notifies nobody, such as ResetObject
// or a newly queued APC, is still seen within one slice.
constexpr int64_t kSliceNs = 50'000'000;
// Added to 100 ns ticks counted from the Unix epoch to give the system time that the header
// describes.
constexpr int64_t kSystemTimeOf1970 = 0x19DB1DED53E8000ll;

// Guards signal_state, owner, recursion and waiters of every object, each WaitBlock's fields and
// the list of registered waits.
std::mutex dispatcher_mutex;

// Never destroyed: the timer thread wakes every wait until the process ends,
// past static destruction.
std::vector<WaitBlock*>& RegisteredWaits() {
  static auto* waits = new std::vector<WaitBlock*>;
  return *waits;
}

// A mutant the caller already owns counts as available, which lets its owner acquire it again
// recursively.
bool Satisfied(const Object& object, uint32_t caller) {
  if (object.kind == ObjectKind::Mutant) return object.signal_state > 0 || object.owner == caller;
  return object.signal_state > 0;
}

// Consumes what Satisfied found. A semaphore loses one count, a mutant gains an owner or one more
// level of recursion, and an auto-reset event or timer goes back to unsignalled; other kinds stay
// as they are.
void Acquire(Object& object, uint32_t caller) {
  switch (object.kind) {
    case ObjectKind::Semaphore:
      SetSignalState(object, object.signal_state - 1);
      break;
    case ObjectKind::Mutant:
      if (object.owner == caller) {
        ++object.recursion;
      } else {
        object.owner = caller;
        object.recursion = 1;
        SetSignalState(object, 0);
      }
      break;
    case ObjectKind::Event:
    case ObjectKind::Timer:
      if (!object.manual_reset) SetSignalState(object, 0);
      break;
    default:
      break;
  }
}

// Wakes every linked waiter; each one checks the objects again itself, and those that cannot
// acquire go back to sleep.
void NotifyWaiters(const Object& object) {
  for (WaitBlock* waiter : object.waiters) waiter->cv.notify_all();
}

// Null entries are skipped here and in Unlink alike, so the lists hold only real objects.
void Register(WaitBlock& block) {
  for (const auto& object : *block.objects) {
    if (object != nullptr) object->waiters.push_back(&block);
  }
  RegisteredWaits().push_back(&block);
  block.registered = true;
}

// Must run under the dispatcher mutex before the block leaves scope, since the lists hold raw
// pointers to it.
void Unlink(WaitBlock& block) {
  if (block.registered) {
    for (const auto& object : *block.objects) {
      if (object == nullptr) continue;
      auto& list = object->waiters;
      list.erase(std::remove(list.begin(), list.end(), &block), list.end());
    }
    std::vector<WaitBlock*>& waits = RegisteredWaits();
    waits.erase(std::remove(waits.begin(), waits.end(), &block), waits.end());
    block.registered = false;
  }
  if (block.handoff != nullptr) {
    // Handed over but not taken: the signal goes back to the object.
    std::shared_ptr<Object> object = std::move(block.handoff);
    SetSignalState(*object, 1);
    NotifyWaiters(*object);
  }
}

}  // namespace

std::mutex& DispatcherMutex() { return dispatcher_mutex; }

uint32_t CallerOwnerId() {
  Thread* thread = CurrentGuestThread();
  // All host threads share kHostOwner, so together they count as a single owner of a mutant.
  return thread != nullptr ? thread->kthread : kHostOwner;
}

int64_t QuerySystemTime() {
  auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // Integer division drops anything below 100 ns, so 1,234 ns becomes 12 ticks.
  return since_1970 / 100 + kSystemTimeOf1970;
}

int64_t TimeoutToDeadline(int64_t timeout) {
  constexpr int64_t kMaxWait = INT64_MAX / 200;  // keeps now + wait from overflowing
  int64_t now = SteadyNowNs();
  // INT64_MIN has no positive counterpart, so it maps to the longest possible wait.
  int64_t units = timeout < 0 ? (timeout == INT64_MIN ? INT64_MAX : -timeout)
                              : std::max<int64_t>(0, timeout - QuerySystemTime());
  // Units are 100 ns, so a time-out of -10,000,000 gives 10,000,000 units and a deadline 1 s after
  // now.
  return now + std::min(units, kMaxWait) * 100;
}

uint32_t WaitForObjects(const std::vector<std::shared_ptr<Object>>& objects, bool wait_all,
                        int64_t timeout, bool alertable) {
  // Called outside the dispatcher mutex, both here and after the mutex is released, so a thread
  // that blocks in it never holds the lock.
  WaitWhileSuspended();
  uint32_t caller = CallerOwnerId();
  Thread* thread = CurrentGuestThread();
  // A host caller has no APC queue, so only guest threads can be alerted.
  alertable = alertable && thread != nullptr;
  bool has_deadline = timeout != kNoTimeout;
  // Computed before the lock is taken, so time spent waiting for the lock counts against the
  // time-out.
  int64_t deadline = has_deadline ? TimeoutToDeadline(timeout) : 0;

  std::unique_lock lock(dispatcher_mutex);
  WaitBlock block;
  block.objects = &objects;
  block.wait_all = wait_all;
  uint32_t result = kStatusTimeout;
  for (;;) {
    if (wait_all) {
      // An empty wait-all succeeds at once with index 0.
      if (objects.empty()) {
        result = 0;
        break;
      }
      // Every object is checked before any is acquired, so a wait-all takes either all of them or
      // none.
      bool all = std::all_of(objects.begin(), objects.end(), [&](const auto& object) {
        return object != nullptr && Satisfied(*object, caller);
      });
      if (all) {
        for (const auto& object : objects) Acquire(*object, caller);
        result = 0;
        break;
      }
    } else {
      // SignalObject already consumed the signal for this block, so the handed object is reported
      // without calling Acquire.
      if (block.handoff != nullptr) {
        std::shared_ptr<Object> handed = std::move(block.handoff);
        auto it = std::find(objects.begin(), objects.end(), handed);
        if (it != objects.end()) {
          result = static_cast<uint32_t>(it - objects.begin());
          break;
        }
        // A handed object that is not among this wait's objects goes back to the object and its
        // waiters.
        SetSignalState(*handed, 1);
        NotifyWaiters(*handed);
      }
      bool acquired = false;
      // Objects are scanned in index order, so when several are ready the lowest index wins.
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i] != nullptr && Satisfied(*objects[i], caller)) {
          Acquire(*objects[i], caller);
          result = static_cast<uint32_t>(i);
          acquired = true;
          break;
        }
      }
      if (acquired) break;
    }
    // APCs are checked only after the objects, so an object that is ready takes priority over a
    // pending APC.
    if (alertable) {
      bool pending;
      {
        std::lock_guard thread_lock(thread->mutex);
        pending = !thread->apc_queue.empty();
      }
      if (pending) {
        // Unlink gives back any handoff not yet taken before the lock is dropped to run guest
        // code.
        Unlink(block);
        lock.unlock();
        DeliverGuestApcs(*thread);
        WaitWhileSuspended();
        return kStatusUserApc;
      }
    }
    // Registration waits until the first check fails, so a wait that succeeds at once never
    // touches the lists.
    if (!block.registered) Register(block);
    int64_t slice = kSliceNs;
    if (has_deadline) {
      int64_t now = SteadyNowNs();
      if (now >= deadline) {
        result = kStatusTimeout;
        break;
      }
      // The last slice is cut to the deadline: with 120 ms left the thread sleeps 50, 50 and then
      // 20 ms.
      slice = std::min(slice, deadline - now);
    }
    block.cv.wait_for(lock, std::chrono::nanoseconds(slice));
  }
  // Reached on success or time-out. A handoff that was taken has already been moved out of the
  // block, so Unlink does not give it back.
  Unlink(block);
  lock.unlock();
  WaitWhileSuspended();
  return result;
}

int32_t SignalObject(const std::shared_ptr<Object>& object) {
  if (object == nullptr) return 0;
  bool woke = false;
  int32_t previous;
  {
    std::lock_guard lock(dispatcher_mutex);
    previous = object->signal_state;
    bool handed = false;
    // Only an auto-reset object is handed over; a manual-reset object stays signalled for every
    // waiter anyway.
    if (!object->manual_reset) {
      auto& waiters = object->waiters;
      for (auto it = waiters.begin(); it != waiters.end(); ++it) {
        WaitBlock* waiter = *it;
        // Wait-all blocks are skipped because they need every object at once, and a block that
        // already holds a handoff cannot take a second one.
        if (waiter->wait_all || waiter->handoff != nullptr) continue;
        waiter->handoff = object;
        // Removing the block here keeps a later signal from handing it another object before it
        // wakes.
        waiters.erase(it);
        SetSignalState(*object, 0);
        waiter->cv.notify_all();
        handed = true;
        break;
      }
    }
    if (!handed) {
      SetSignalState(*object, 1);
      NotifyWaiters(*object);
    }
    // Decides whether to yield below, which is done only when someone may be waiting and only
    // after the lock is released.
    woke = handed || !object->waiters.empty();
  }
  // The woken guest thread shares the one guest processor.
  if (woke && SingleCoreGuestMode()) platform::YieldThread();
  return previous;
}

int32_t ResetObject(const std::shared_ptr<Object>& object) {
  if (object == nullptr) return 0;
  std::lock_guard lock(dispatcher_mutex);
  int32_t previous = object->signal_state;
  SetSignalState(*object, 0);
  return previous;
}

int32_t PulseObject(const std::shared_ptr<Object>& object) {
  if (object == nullptr) return 0;
  std::lock_guard lock(dispatcher_mutex);
  int32_t previous = object->signal_state;
  SetSignalState(*object, 1);
  NotifyWaiters(*object);
  return previous;
}

int32_t ReleaseSemaphoreObject(const std::shared_ptr<Object>& object, int32_t count,
                               uint32_t& status) {
  std::lock_guard lock(dispatcher_mutex);
  int32_t previous = object->signal_state;
  // A limit of 0 turns the check off. The sum is widened to 64 bits so it cannot overflow: with
  // limit 5 and count 4, releasing 2 gives 6, which is above 5, so the count is left unchanged.
  if (object->limit != 0 && int64_t{object->limit} < int64_t{previous} + count) {
    status = kStatusSemaphoreLimitExceeded;
    return previous;
  }
  SetSignalState(*object, previous + count);
  NotifyWaiters(*object);
  status = 0;
  return previous;
}

int32_t ReleaseMutantObject(const std::shared_ptr<Object>& object, uint32_t& status) {
  uint32_t caller = CallerOwnerId();
  std::lock_guard lock(dispatcher_mutex);
  int32_t previous = object->signal_state;
  if (object->owner != caller) {
    status = kStatusMutantNotOwned;
    return previous;
  }
  // Each recursive acquisition needs its own release: a recursion of 2 takes two releases before
  // the mutant is signalled.
  if (--object->recursion <= 0) {
    object->owner = 0;
    object->recursion = 0;
    SetSignalState(*object, 1);
    NotifyWaiters(*object);
  }
  status = 0;
  return previous;
}

void WakeAllWaiters() {
  for (WaitBlock* block : RegisteredWaits()) block->cv.notify_all();
}

void AbandonMutantsOf(uint32_t owner) {
  // The mutants are gathered before the dispatcher mutex is taken.
  std::vector<std::shared_ptr<Object>> mutants = CollectMutants();
  std::lock_guard lock(dispatcher_mutex);
  for (const auto& mutant : mutants) {
    if (mutant->owner != owner) continue;
    mutant->owner = 0;
    mutant->recursion = 0;
    SetSignalState(*mutant, 1);
    NotifyWaiters(*mutant);
  }
}

}  // namespace kernel
