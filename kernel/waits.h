#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/objects.h"

// Dispatcher waits and signals. Every blocking wait of the guest ends in
// WaitForObjects, every state change of a waitable object goes through the
// signal operations, and both meet under the one dispatcher mutex. No guest
// code runs while it is held.

namespace kernel {

constexpr int64_t kNoTimeout = 0x7FFFFFFFFFFFFFFFll;
constexpr uint32_t kStatusTimeout = 0x102;
constexpr uint32_t kStatusUserApc = 0xC0;
constexpr uint32_t kStatusMutantNotOwned = 0xC0000046;
constexpr uint32_t kStatusSemaphoreLimitExceeded = 0xC0000047;
// Owner identity of a caller that is no guest thread.
constexpr uint32_t kHostOwner = 1;

// Waits for one (wait-any) or all (wait-all) of `objects`. Null entries are
// passed over by wait-any and keep wait-all unsatisfied. `timeout` in the
// guest's units: negative relative 100 ns, zero or positive an absolute
// system time, kNoTimeout for none. Returns the index acquired (0 for
// wait-all), kStatusTimeout or kStatusUserApc.
uint32_t WaitForObjects(const std::vector<std::shared_ptr<Object>>& objects, bool wait_all,
                        int64_t timeout, bool alertable);

// Sets an event (or any object the host signals as one); returns the previous
// state. Callable from any host thread. Signal, reset and pulse of a null
// object do nothing and return 0.
int32_t SignalObject(const std::shared_ptr<Object>& object);
int32_t ResetObject(const std::shared_ptr<Object>& object);
// Sets and wakes every waiter; the object stays signalled.
int32_t PulseObject(const std::shared_ptr<Object>& object);
// Returns the previous count; `status` 0 or kStatusSemaphoreLimitExceeded.
int32_t ReleaseSemaphoreObject(const std::shared_ptr<Object>& object, int32_t count,
                               uint32_t& status);
// Returns the previous state; `status` 0 or kStatusMutantNotOwned.
int32_t ReleaseMutantObject(const std::shared_ptr<Object>& object, uint32_t& status);

// Notifies every registered wait; the caller holds the dispatcher mutex.
void WakeAllWaiters();
std::mutex& DispatcherMutex();

// Releases every mutant owned by `owner` (a KTHREAD address) so that waiters
// are not blocked forever by a thread that has ended. Called at thread exit.
void AbandonMutantsOf(uint32_t owner);

// The owner identity of the calling thread: its KTHREAD, or kHostOwner.
uint32_t CallerOwnerId();

// The current system time in 100 ns units since 1601-01-01 UTC.
int64_t QuerySystemTime();
// Steady-clock nanoseconds at which a guest time-out expires.
int64_t TimeoutToDeadline(int64_t timeout);

}  // namespace kernel
