#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/thread/thread.h"

// Where guest threads run and at which host priority: the single-core guest
// mode (every guest thread pinned to one chosen logical processor), the
// mapping of guest priority values to host priorities, and the focus boost of
// the presenting thread.

namespace kernel {

class Thread;

// Set at boot from the title's descriptor.
void SetSingleCoreGuestMode(bool on);
bool SingleCoreGuestMode();

struct GuestCpuChoice {
  uint32_t index = 0;
  uint64_t pin = 1;
  uint32_t efficiency_class = 0;
  enum Source { kFallback, kOnlyProcessor, kChosen } source = kFallback;
};
// The processor choice for a process mask and the machine's cores.
GuestCpuChoice ChooseGuestProcessor(uint64_t process_mask, const std::vector<platform::CpuCore>& cores);
// The pin of this process, chosen (and logged) once.
uint64_t GuestProcessorPin();

// Windows thread priority (15, 2, 1, 0, -1, -2, -15) for a guest priority
// value; `boosted` is the focused thread while its boost is active.
int HostPriorityFor(int32_t value, bool single_core, bool boosted);

void SetGuestThreadPriority(Thread& thread, int32_t value);
void ApplyHostThreadPriority(uint32_t host_thread_id, uint32_t guest_thread_id, int32_t value);
// Called by the presenting guest thread once per frame.
void FocusGuestThread();
// Called by the kernel clock on every tick.
void ExpireFocusBoost();

// The thread list and registry, shared with the thread code.
void RegisterStartedThread(const std::shared_ptr<Thread>& thread);
void RemoveStartedThread(const Thread& thread);
std::vector<std::shared_ptr<Thread>> StartedThreads();
// Steps of a guest thread's start on its own host thread: the pin, then the
// focus record and the start priority.
void PinGuestThread();
void ApplyStartPriority(Thread& thread);

// Test hook: priorities go to `sink` instead of the system while set.
void SetPrioritySinkForTest(std::function<void(uint32_t host_thread_id, int priority)> sink);

}  // namespace kernel
