#pragma once

#include <cstdint>

// CPU time and memory figures of this process and its threads, in the units
// the telemetry keeps: CPU times in 100-ns ticks, memory in bytes.
namespace platform {

struct ProcessMemoryCounters {
  uint64_t working_set_bytes = 0;
  uint64_t peak_working_set_bytes = 0;
  uint64_t private_bytes = 0;
  uint64_t page_faults = 0;
};

// Kernel plus user time of the whole process; 0 when it cannot be read.
uint64_t ProcessCpuTime100ns();

// False (and `out` untouched) when the counters cannot be read.
bool QueryProcessMemory(ProcessMemoryCounters* out);

// Logical processors online; 0 when unknown.
uint32_t LogicalProcessorCount();

// A handle on one thread's CPU clock that another thread can read later.
struct ThreadCpuClock {
  bool valid = false;
  int64_t id = 0;
};

// The calling thread's clock; an invalid clock when it cannot be opened.
ThreadCpuClock CurrentThreadCpuClock();

// Kernel plus user time of the thread behind `clock`; 0 when the clock is
// invalid or the thread has ended.
uint64_t ThreadCpuTime100ns(const ThreadCpuClock& clock);

}  // namespace platform
