/*
 * Keeps a registry of started guest threads under one mutex, with each thread's last guest
 * priority value and a single focused thread whose host priority may be raised while a boost is
 * active. FocusGuestThread moves the focus and starts a boost, ExpireFocusBoost ends it after
 * kFocusBoostNs, and both reapply the host priority through ApplyHostThreadPriority, which maps
 * the value with HostPriorityFor and sends it to a test sink or the platform. In single-core guest
 * mode every guest thread is pinned to one logical processor chosen once from the process mask.
 * Locks are released before priorities are applied, so the registry and sink mutexes are never
 * held together.
 */
#include "kernel/scheduling.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <map>
#include <mutex>

#include "base/clock.h"
#include "app/gpu_enumeration.h"
#include "base/log.h"
#include "kernel/threads.h"

namespace kernel {
namespace {

// A boost lasts 25 ms after the latest focus call.
constexpr int64_t kFocusBoostNs = 25'000'000;

std::atomic<bool> single_core_guest{false};

// Guards thread_list, applied_priority and the focused_* fields; boost_active and focus_time are
// atomics also read outside it.
std::mutex registry_mutex;
std::vector<std::shared_ptr<Thread>> thread_list;
// Last guest value applied to each thread, keyed by address; a thread absent from the map falls
// back to its own priority field.
std::map<const Thread*, int32_t> applied_priority;
uint32_t focused_id = 0;
uint32_t focused_host_id = 0;
int32_t focused_priority = 0;
std::atomic<bool> boost_active{false};
// Steady-clock nanoseconds of the latest focus call; 0 means none, which ExpireFocusBoost treats
// as nothing to end.
std::atomic<int64_t> focus_time{0};

struct PrioritySinkSlot {
  std::mutex mutex;
  std::function<void(uint32_t, int)> sink;  // guarded by mutex
};

// Never destroyed: the kernel clock thread ends focus boosts until the
// process ends, past static destruction.
PrioritySinkSlot& SinkSlot() {
  static auto* slot = new PrioritySinkSlot;
  return *slot;
}

int32_t AppliedPriorityLocked(const Thread& thread) {
  auto it = applied_priority.find(&thread);
  return it == applied_priority.end() ? thread.priority : it->second;
}

}  // namespace

void SetSingleCoreGuestMode(bool on) { single_core_guest.store(on); }
bool SingleCoreGuestMode() { return single_core_guest.load(); }

GuestCpuChoice ChooseGuestProcessor(uint64_t process_mask, const std::vector<platform::CpuCore>& cores) {
  GuestCpuChoice choice;
  // An empty mask keeps the defaults: index 0, pin 1, source kFallback.
  if (process_mask == 0) return choice;
  if (std::popcount(process_mask) == 1) {
    choice.index = static_cast<uint32_t>(std::countr_zero(process_mask));
    choice.pin = process_mask;
    choice.source = GuestCpuChoice::kOnlyProcessor;
    return choice;
  }
  struct Candidate {
    uint32_t index;
    uint32_t efficiency;
    bool has_cpu0;
  };
  std::vector<Candidate> candidates;
  uint32_t best_class = 0;
  for (const platform::CpuCore& core : cores) {
    uint64_t allowed = core.mask & process_mask;
    if (allowed == 0) continue;
    // Each core contributes its lowest allowed processor; has_cpu0 checks the core's full mask, so
    // a core holding processor 0 is marked even when that processor lies outside the process mask.
    candidates.push_back({static_cast<uint32_t>(std::countr_zero(allowed)), core.efficiency_class,
                          (core.mask & 1) != 0});
    best_class = std::max(best_class, core.efficiency_class);
  }
  const Candidate* chosen = nullptr;
  // Only top-class cores qualify; if every one holds processor 0, the second pass takes the lowest
  // index among them.
  for (const Candidate& c : candidates) {
    if (c.efficiency != best_class || c.has_cpu0) continue;
    if (chosen == nullptr || c.index < chosen->index) chosen = &c;
  }
  if (chosen == nullptr) {
    for (const Candidate& c : candidates) {
      if (c.efficiency != best_class) continue;
      if (chosen == nullptr || c.index < chosen->index) chosen = &c;
    }
  }
  choice.source = GuestCpuChoice::kChosen;
  if (chosen != nullptr) {
    choice.index = chosen->index;
    choice.efficiency_class = chosen->efficiency;
  } else {
    // No usable core records: keep clear of processor 0 (and 1 on larger
    // machines), where the system's own work tends to land.
    uint64_t avoid = std::popcount(process_mask) < 4 ? 0x1 : 0x3;
    uint64_t preferred = process_mask & ~avoid;
    // Example: mask 0xF avoids 0x3 and picks 2; mask 0x3 avoids only 0x1 and picks 1; mask 0x1
    // leaves nothing preferred and picks 0.
    choice.index = static_cast<uint32_t>(std::countr_zero(preferred != 0 ? preferred : process_mask));
  }
  choice.pin = uint64_t{1} << choice.index;
  return choice;
}

uint64_t GuestProcessorPin() {
  // The choice, its log line and SetGuestCpuPin run on the first call only; later calls return the
  // same pin.
  static const uint64_t pin = [] {
    uint64_t mask = platform::ProcessAffinityMask();
    GuestCpuChoice choice = ChooseGuestProcessor(mask, platform::ReadCpuCores());
    switch (choice.source) {
      case GuestCpuChoice::kFallback:
        LogPrint(kLogInfo, "threads: single_core_guest pinned to fallback logical CPU 0 (mask 0x1)");
        break;
      case GuestCpuChoice::kOnlyProcessor:
        LogPrint(kLogInfo, "threads: single_core_guest pinned to logical CPU %u (mask 0x%llX, proc_mask=0x%llX)",
                 choice.index, static_cast<unsigned long long>(choice.pin),
                 static_cast<unsigned long long>(mask));
        break;
      case GuestCpuChoice::kChosen:
        LogPrint(kLogInfo,
                 "threads: single_core_guest pinned to logical CPU %u (mask 0x%llX, eff=%u, proc_mask=0x%llX)",
                 choice.index, static_cast<unsigned long long>(choice.pin), choice.efficiency_class,
                 static_cast<unsigned long long>(mask));
        break;
    }
    SetGuestCpuPin(static_cast<int32_t>(choice.index), choice.pin);
    return choice.pin;
  }();
  return pin;
}

int HostPriorityFor(int32_t value, bool single_core, bool boosted) {
  // Examples: 20 gives 15; 5 gives 15 in single-core mode, else 2; 0 gives 1 only for the boosted
  // thread in single-core mode; -5 gives -2; -20 gives -15.
  if (value > 14) return 15;
  if (value >= 2) return single_core ? 15 : 2;
  if (value == 1) return single_core ? 2 : 1;
  if (value == 0) return single_core && boosted ? 1 : 0;
  if (value == -1) return -1;
  if (value >= -14) return -2;
  return -15;
}

void ApplyHostThreadPriority(uint32_t host_thread_id, uint32_t guest_thread_id, int32_t value) {
  bool single_core = SingleCoreGuestMode();
  bool boosted;
  {
    std::lock_guard lock(registry_mutex);
    boosted = guest_thread_id != 0 && guest_thread_id == focused_id;
  }
  boosted = boosted && boost_active.load();
  int priority = HostPriorityFor(value, single_core, boosted);
  {
    PrioritySinkSlot& slot = SinkSlot();
    std::lock_guard lock(slot.mutex);
    // While a test sink is set, the platform call is skipped.
    if (slot.sink) {
      slot.sink(host_thread_id, priority);
      return;
    }
  }
  // Raising needs privileges an ordinary user may lack; the thread then
  // keeps its priority.
  platform::SetThreadPriorityLevel(host_thread_id, priority);
}

void SetGuestThreadPriority(Thread& thread, int32_t value) {
  {
    std::lock_guard lock(registry_mutex);
    applied_priority[&thread] = value;
    if (thread.id == focused_id) focused_priority = value;
  }
  if (thread.host_thread_id != 0) ApplyHostThreadPriority(thread.host_thread_id, thread.id, value);
}

void FocusGuestThread() {
  if (!SingleCoreGuestMode()) return;
  Thread* caller = CurrentGuestThread();
  if (caller == nullptr) return;
  focus_time.store(SteadyNowNs());
  std::shared_ptr<Thread> previous;
  int32_t caller_value = 0;
  int32_t previous_value = 0;
  {
    std::unique_lock lock(registry_mutex);
    // Same focused thread: only its host id is refreshed, and exchange makes a lapsed boost
    // restart with exactly one reapply.
    if (focused_id == caller->id) {
      if (caller->host_thread_id != 0 && caller->host_thread_id != focused_host_id) {
        focused_host_id = caller->host_thread_id;
      }
      uint32_t host = focused_host_id;
      uint32_t id = focused_id;
      int32_t value = focused_priority;
      lock.unlock();
      if (!boost_active.exchange(true) && host != 0 && id != 0) ApplyHostThreadPriority(host, id, value);
      return;
    }
    caller_value = AppliedPriorityLocked(*caller);
    for (const auto& thread : thread_list) {
      if (thread->id == focused_id) {
        previous = thread;
        previous_value = AppliedPriorityLocked(*thread);
      }
    }
    focused_id = caller->id;
    focused_host_id = caller->host_thread_id;
    focused_priority = caller_value;
    // The boost is marked active before reapplying, so the old thread is mapped unboosted and the
    // caller boosted.
    boost_active.store(true);
  }
  if (previous != nullptr) SetGuestThreadPriority(*previous, previous_value);
  SetGuestThreadPriority(*caller, caller_value);
}

void ExpireFocusBoost() {
  if (!SingleCoreGuestMode() || !boost_active.load()) return;
  int64_t since = focus_time.load();
  // A tick 30 ms after the focus call ends the boost; one at 20 ms does nothing.
  if (since == 0 || SteadyNowNs() - since <= kFocusBoostNs) return;
  // exchange lets only one caller end a given boost, even when ticks race.
  if (!boost_active.exchange(false)) return;
  uint32_t host;
  uint32_t id;
  int32_t value;
  {
    std::lock_guard lock(registry_mutex);
    host = focused_host_id;
    id = focused_id;
    value = focused_priority;
  }
  if (host != 0 && id != 0) ApplyHostThreadPriority(host, id, value);
}

void RegisterStartedThread(const std::shared_ptr<Thread>& thread) {
  std::lock_guard lock(registry_mutex);
  thread_list.push_back(thread);
  applied_priority[thread.get()] = thread->priority;
  // The first thread registered while nothing is focused takes the focus, without starting a
  // boost.
  if (focused_id == 0) {
    focused_id = thread->id;
    focused_priority = thread->priority;
  }
}

void RemoveStartedThread(const Thread& thread) {
  std::lock_guard lock(registry_mutex);
  thread_list.erase(std::remove_if(thread_list.begin(), thread_list.end(),
                                   [&](const auto& t) { return t.get() == &thread; }),
                    thread_list.end());
  applied_priority.erase(&thread);
  // Removing the focused thread clears the focus and any boost until another thread is registered
  // or calls FocusGuestThread.
  if (focused_id == thread.id) {
    focused_id = 0;
    focused_host_id = 0;
    focused_priority = 0;
    boost_active.store(false);
  }
}

std::vector<std::shared_ptr<Thread>> StartedThreads() {
  std::lock_guard lock(registry_mutex);
  return thread_list;
}

void PinGuestThread() {
  if (!SingleCoreGuestMode()) return;
  uint64_t pin = GuestProcessorPin();
  int error = 0;
  if (!platform::PinCurrentThread(pin, error)) {
    LogPrint(kLogWarning, "threads: SetThreadAffinityMask(0x%llX) failed (err=%d)",
             static_cast<unsigned long long>(pin), error);
  }
}

void ApplyStartPriority(Thread& thread) {
  int32_t value;
  {
    std::lock_guard lock(registry_mutex);
    if (focused_id == thread.id) focused_host_id = thread.host_thread_id;
    value = AppliedPriorityLocked(thread);
  }
  // Outside single-core mode a value of 0 maps to host 0, so the call is skipped; in single-core
  // mode it is always applied.
  if (SingleCoreGuestMode() || value != 0) SetGuestThreadPriority(thread, value);
}

void SetPrioritySinkForTest(std::function<void(uint32_t, int)> sink) {
  std::lock_guard lock(SinkSlot().mutex);
  SinkSlot().sink = std::move(sink);
}

}  // namespace kernel
