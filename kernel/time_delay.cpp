/*
 * Carries out the delay as a sequence of host sleeps, checking suspension and, when alertable,
 * pending APCs between them. Long non-alertable delays use slices of up to 50 ms; alertable ones
 * use slices of up to 2 ms.
 */
#include "kernel/time_delay.h"

#include <algorithm>

#include "base/clock.h"
#include "kernel/threads.h"
#include "kernel/waits.h"
#include "platform/thread/thread.h"

namespace kernel {
namespace {

// Rounds up, so 1,500 ns remaining gives 2 µs.
int64_t RemainingMicroseconds(int64_t deadline) { return (deadline - SteadyNowNs() + 999) / 1000; }

}  // namespace

uint32_t DelayExecution(bool alertable, int64_t interval) {
  Thread* thread = CurrentGuestThread();
  if (alertable && thread != nullptr && DeliverGuestApcs(*thread)) return kStatusUserApc;
  int64_t deadline = TimeoutToDeadline(interval);
  WaitWhileSuspended();
  if (interval == 0) {
    platform::YieldThread();
    return 0;
  }
  if (!alertable) {
    while (SteadyNowNs() < deadline) {
      // Over 20 ms remaining: sleep at most 50 ms and loop. Otherwise do one final sleep of at
      // least 1 µs, because SleepMicroseconds turns 0 into 500.
      if (deadline - SteadyNowNs() + 999 > 20'000'999) {
        SleepMicroseconds(std::min<int64_t>(RemainingMicroseconds(deadline), 50'000));
        WaitWhileSuspended();
      } else {
        SleepMicroseconds(std::max<int64_t>(RemainingMicroseconds(deadline), 1));
        break;
      }
    }
    return 0;
  }
  while (SteadyNowNs() < deadline) {
    SleepMicroseconds(std::max<int64_t>(std::min<int64_t>(RemainingMicroseconds(deadline), 2'000), 1));
    if (thread != nullptr && DeliverGuestApcs(*thread)) return kStatusUserApc;
    WaitWhileSuspended();
  }
  return 0;
}

}  // namespace kernel
