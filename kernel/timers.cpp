/*
 * Runs kernel timers and DPCs on two background host threads, each started on first use.
 * SetTimerObject pushes a deadline entry onto a min-heap and records a fresh generation for the
 * timer. The timer thread fires entries whose generation still matches: it signals the timer,
 * queues the DPC and/or an APC, and re-pushes periodic entries. Resetting or cancelling a timer
 * only changes the generation map, and stale heap entries are discarded when popped. DPCs run in
 * FIFO order on a host worker with its own guest context.
 */
#include "kernel/timers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>

#include "kernel/guest_access.h"
#include "kernel/waits.h"
#include "runtime/dispatch.h"

namespace kernel {
namespace {

struct TimerEntry {
  int64_t deadline = 0;  // steady-clock nanoseconds
  // Matches the timer's value in generations only while this entry is current; a later set or
  // cancel makes it stale.
  uint64_t generation = 0;
  std::shared_ptr<Object> timer;
  int32_t period = 0;
  uint32_t dpc = 0;
  std::weak_ptr<Thread> thread;
  uint32_t apc_routine = 0;
  uint32_t apc_context = 0;
};

struct LaterDeadline {
  // Inverts the comparison so the priority_queue keeps the earliest deadline on top.
  bool operator()(const TimerEntry& a, const TimerEntry& b) const { return a.deadline > b.deadline; }
};

// Both queues live until the process ends and are never destroyed: their
// threads still wait on them while static destructors run.
struct DpcQueueState {
  std::mutex mutex;  // guards queue and worker_started
  std::condition_variable queued;
  std::deque<DpcEntry> queue;
  bool worker_started = false;
};

struct TimerQueueState {
  std::mutex mutex;  // guards the heap, the generations and the counter
  std::condition_variable changed;
  std::priority_queue<TimerEntry, std::vector<TimerEntry>, LaterDeadline> heap;
  std::unordered_map<Object*, uint64_t> generations;
  uint64_t next_generation = 1;
  bool thread_started = false;
};

DpcQueueState& Dpcs() {
  // Allocated on first call and never deleted.
  static DpcQueueState* state = new DpcQueueState;
  return *state;
}

TimerQueueState& Timers() {
  static TimerQueueState* state = new TimerQueueState;
  return *state;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void RunDpcQueue(X86Context& ctx) {
  while (true) {
    DpcQueueState& dpcs = Dpcs();
    DpcEntry entry;
    {
      std::unique_lock<std::mutex> hold(dpcs.mutex);
      dpcs.queued.wait(hold, [&] { return !dpcs.queue.empty(); });
      entry = dpcs.queue.front();
      dpcs.queue.pop_front();
    }
    // Cleared before the routine runs, so the routine can queue the same DPC again.
    WriteGuest<uint8_t>(entry.dpc + kDpcInserted, 0);
    const uint32_t routine = ReadGuestU32(entry.dpc + kDpcRoutine);
    // A DPC with no routine is dropped after being dequeued.
    if (routine == 0) continue;
    const uint32_t args[4] = {entry.dpc, ReadGuestU32(entry.dpc + kDpcContext), entry.argument1, entry.argument2};
    runtime::CallGuest(ctx, routine, args, 4);
  }
}

void SetTimerSignal(Object& timer, int32_t state) {
  std::lock_guard<std::mutex> hold(DispatcherMutex());
  SetSignalState(timer, state);
  // Clearing to 0 wakes no one; only a positive state wakes the waiters.
  if (state > 0) WakeAllWaiters();
}

// Runs with the timer mutex held except while it waits.
void RunTimerQueue() {
  SetHostThreadName("timer");
  TimerQueueState& t = Timers();
  std::unique_lock<std::mutex> hold(t.mutex);
  while (true) {
    if (t.heap.empty()) {
      t.changed.wait(hold);
      continue;
    }
    const int64_t ahead = t.heap.top().deadline - NowNs();
    if (ahead > 0) {
      // Whole milliseconds, a fraction counting as one, at most a day.
      int64_t ms = std::min<int64_t>((ahead + 999999) / 1000000, 86400000);
      t.changed.wait_for(hold, std::chrono::milliseconds(ms));
      continue;
    }
    TimerEntry entry = t.heap.top();
    t.heap.pop();
    auto live = t.generations.find(entry.timer.get());
    // Entries superseded by a later SetTimerObject, or whose timer was cancelled, are skipped
    // here.
    if (live == t.generations.end() || live->second != entry.generation) continue;

    // Timer, dispatcher and DPC locks nest in this order here and in SetTimerObject, with the
    // timer mutex held throughout.
    SetTimerSignal(*entry.timer, 1);
    const int64_t now = QuerySystemTime();
    // Both the DPC and the APC receive the 64-bit system time, split into low and high halves.
    if (entry.dpc != 0) QueueDpc(entry.dpc, static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32));
    if (entry.apc_routine != 0) {
      if (std::shared_ptr<Thread> thread = entry.thread.lock()) {
        QueueGuestApc(*thread, entry.apc_routine, entry.apc_context, static_cast<uint32_t>(now),
                      static_cast<uint32_t>(now >> 32));
      }
    }
    if (entry.period < 1) {
      // A one-shot timer drops its generation, so a later CancelTimerObject returns false.
      t.generations.erase(live);
    } else {
      // From the previous deadline, so a late firing does not shift the rest.
      entry.deadline += int64_t{entry.period & 0x7FFFFFFF} * 1000000;
      // The period is in milliseconds: with period 16, the next deadline is the previous one plus
      // 16,000,000 ns.
      t.heap.push(std::move(entry));
    }
  }
}

}  // namespace

void QueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2) {
  DpcQueueState& dpcs = Dpcs();
  std::lock_guard<std::mutex> hold(dpcs.mutex);
  // The arguments are also written into the guest DPC record before the entry is queued.
  WriteGuestU32(dpc + 20, argument1);
  WriteGuestU32(dpc + 24, argument2);
  dpcs.queue.push_back({dpc, argument1, argument2});
  dpcs.queued.notify_one();
  // The worker is started after its first entry is already queued, so it finds that entry
  // immediately. Each call queues a new entry, even for a DPC that is already pending.
  if (!dpcs.worker_started) {
    dpcs.worker_started = true;
    StartHostThread("dpc", RunDpcQueue);
  }
}

void SetTimerObject(const std::shared_ptr<Object>& timer, int64_t due, int32_t period, uint32_t dpc,
                    std::weak_ptr<Thread> thread, uint32_t apc_routine, uint32_t apc_context) {
  TimerQueueState& t = Timers();
  std::lock_guard<std::mutex> hold(t.mutex);
  if (!t.thread_started) {
    t.thread_started = true;
    LaunchHostThread(RunTimerQueue);
  }
  // Setting a timer always clears its signal first.
  SetTimerSignal(*timer, 0);
  // The new generation supersedes any earlier entry for this timer still in the heap.
  const uint64_t generation = t.next_generation++;
  t.generations[timer.get()] = generation;
  TimerEntry entry;
  entry.deadline = TimeoutToDeadline(due);
  entry.generation = generation;
  entry.timer = timer;
  entry.period = period;
  entry.dpc = dpc;
  entry.thread = std::move(thread);
  entry.apc_routine = apc_routine;
  entry.apc_context = apc_context;
  t.heap.push(std::move(entry));
  // Wakes the timer thread so it recomputes its wait against the new top deadline.
  t.changed.notify_all();
}

bool CancelTimerObject(const std::shared_ptr<Object>& timer) {
  TimerQueueState& t = Timers();
  std::lock_guard<std::mutex> hold(t.mutex);
  // True only while an entry was pending; the heap entry stays until it is popped, and the signal
  // state is left as it is.
  return t.generations.erase(timer.get()) > 0;
}

}  // namespace kernel
