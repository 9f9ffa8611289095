/*
 * A queue of completion entries paired with a counted signal state. PostIoCompletion appends an
 * entry, raises the count under the dispatcher lock, and wakes both dispatcher waiters and threads
 * blocked in RemoveIoCompletion. RemoveIoCompletion pops one entry and lowers the count. Entries
 * leave in posting order. Locks are always taken completion.mutex before DispatcherMutex, and Post
 * releases the first before taking the second, so the order never inverts.
 */
#include "kernel/io_completion.h"

#include <chrono>
#include <thread>

#include "kernel/scheduling.h"
#include "kernel/threads.h"
#include "kernel/waits.h"

namespace kernel {
namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(50);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void PostIoCompletion(IoCompletion& completion, uint32_t key, uint32_t apc_context, uint32_t status,
                      uint32_t information) {
  {
    std::lock_guard<std::mutex> hold(completion.mutex);
    completion.queue.push_back({key, apc_context, status, information});
  }
  {
    std::lock_guard<std::mutex> hold(DispatcherMutex());
    SetSignalState(completion, completion.signal_state + 1);
    WakeAllWaiters();
  }
  completion.queued.notify_all();
  if (SingleCoreGuestMode()) std::this_thread::yield();
}

uint32_t RemoveIoCompletion(IoCompletion& completion, CompletionEntry& out, int64_t timeout) {
  WaitWhileSuspended();
  const bool forever = timeout == kNoTimeout;
  const int64_t deadline = (forever || timeout == 0) ? 0 : TimeoutToDeadline(timeout);
  std::unique_lock<std::mutex> hold(completion.mutex);
  while (completion.queue.empty()) {
    if (forever) {
      // An unbounded wait still wakes every kWaitSlice and rechecks the queue.
      completion.queued.wait_for(hold, kWaitSlice);
      continue;
    }
    // A zero timeout is a poll: an empty queue returns kStatusTimeout at once.
    if (timeout == 0) return kStatusTimeout;
    int64_t left = deadline - NowNs();
    if (left <= 0) return kStatusTimeout;
    completion.queued.wait_for(hold, std::min<std::chrono::nanoseconds>(std::chrono::nanoseconds(left),
                                                                        kWaitSlice));
  }
  out = completion.queue.front();
  completion.queue.pop_front();
  std::lock_guard<std::mutex> dispatcher(DispatcherMutex());
  // The count is lowered by one but never drops below zero.
  SetSignalState(completion, completion.signal_state > 1 ? completion.signal_state - 1 : 0);
  return 0;
}

}  // namespace kernel
