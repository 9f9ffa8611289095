#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Host threads: creation with a chosen stack size, names, identity, exit,
// processor pinning, priorities and precise sleeps.

namespace platform {

// Starts a detached thread with a stack of `stack_size` bytes (reserved and
// committed on demand) running `body`. False when no thread was created.
bool LaunchThread(std::function<void()> body, uint64_t stack_size);
// Ends the calling thread, unwinding its frames (destructors run).
[[noreturn]] void ExitCurrentThread();
// The kernel's id of the calling thread.
uint32_t CurrentThreadId();
// Names the calling thread; the platform keeps at most 15 bytes.
void SetCurrentThreadName(const char* name);
std::string CurrentThreadName();
// Names the calling thread `name` while it lives and gives the old name back
// after. A new thread takes its creator's name here: a library that starts
// threads without naming them (a Vulkan driver) gives them this one.
class ScopedThreadName {
 public:
  explicit ScopedThreadName(const char* name);
  ~ScopedThreadName();
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

 private:
  std::string previous_;
};
void YieldThread();
// Sleeps at least `ns` nanoseconds on the monotonic clock.
void SleepNanoseconds(int64_t ns);
// Sleeps until the monotonic clock (the one behind std::chrono::steady_clock)
// reads at least `deadline_ns`; an absolute deadline, so time lost before the
// call is not slept again.
void SleepUntilNanoseconds(int64_t deadline_ns);
// Makes the calling thread's timed waits end as close to their wake time as
// the system allows (true), or with the system's default slack (false).
// False when the system refused.
bool SetPreciseTimedWaits(bool precise);

// Processors the process may run on (bit n = logical processor n, group 0
// only); 0 when the query fails.
uint64_t ProcessAffinityMask();
// One physical core: its logical processors and its efficiency class
// (higher is faster; 0 on processors that are not hybrid).
struct CpuCore {
  uint64_t mask;
  uint32_t efficiency_class;
};
std::vector<CpuCore> ReadCpuCores();
// Pins the calling thread; on failure `error` holds the system error.
bool PinCurrentThread(uint64_t mask, int& error);
// Gives the calling thread the processors the process started with (read
// before any thread was pinned). A new thread inherits its creator's pin
// here, so every thread the program starts calls this first: threads a
// library starts from it then run free too.
void UnpinCurrentThread();
// The calling thread's processors (bit n = logical processor n).
uint64_t CurrentThreadAffinityMask();
// A new process starts on its creator thread's processors here, on the
// process's own on Windows: a program a pinned guest thread starts (the
// relaunched instance) must not be held to the guest's one processor.
// In a forked child before exec (async-signal-safe): the process's processors.
void UnpinForkedChild();
// Runs `start` (a posix_spawn) with the calling thread on the process's
// processors, then gives the thread its own back.
void RunUnpinned(const std::function<void()>& start);
// Sets a thread's scheduling priority from a Windows thread priority value
// (15, 2, 1, 0, -1, -2, -15). False when the system refused.
bool SetThreadPriorityLevel(uint32_t thread_id, int windows_priority);

// Raises a breakpoint trap for the crash handler; never returns.
[[noreturn]] void RaiseBreakpoint();

// Test hook: LaunchThread fails while set.
void SetLaunchFailureForTest(bool fail);

}  // namespace platform
