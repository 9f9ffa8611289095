/*
 * Linux version of the process and thread CPU and memory figures. CPU times come from POSIX
 * CPU-time clocks and are turned into 100-ns ticks by To100ns. Memory figures come from
 * /proc/self/status, and fault counts from getrusage. A thread clock is taken on its own thread
 * with pthread_getcpuclockid, so any thread can read it later.
 */
#include "platform/process_stats/process_stats.h"

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

uint64_t To100ns(const timespec& ts) {
  // Example: 2 s and 350 ns give 20,000,000 + 3 = 20,000,003 ticks; any nanoseconds under 100 are
  // dropped.
  return static_cast<uint64_t>(ts.tv_sec) * 10'000'000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

// Reads "<key>: <n> kB" from /proc/self/status.
bool ReadStatusKb(const char* text, const char* key, uint64_t* bytes) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return false;
  unsigned long long kb = 0;
  if (std::sscanf(at + std::strlen(key), ": %llu", &kb) != 1) return false;
  *bytes = kb * 1024;
  return true;
}

}  // namespace

uint64_t ProcessCpuTime100ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
  return To100ns(ts);
}

bool QueryProcessMemory(ProcessMemoryCounters* out) {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return false;
  char text[8192];
  // One byte is kept free for the terminator; a status file longer than the buffer is cut off, and
  // keys past the cut are not found.
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;

  ProcessMemoryCounters c;
  // Private bytes: resident anonymous memory, the closest figure to the
  // committed private memory the counters stand for.
  if (!ReadStatusKb(text, "\nVmRSS", &c.working_set_bytes) ||
      !ReadStatusKb(text, "\nVmHWM", &c.peak_working_set_bytes) ||
      !ReadStatusKb(text, "\nRssAnon", &c.private_bytes)) {
    return false;
  }
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    // Minor and major faults are added together; if getrusage fails the count stays 0 and the call
    // still succeeds.
    c.page_faults = static_cast<uint64_t>(usage.ru_minflt) + static_cast<uint64_t>(usage.ru_majflt);
  }
  *out = c;
  return true;
}

uint32_t LogicalProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

ThreadCpuClock CurrentThreadCpuClock() {
  clockid_t id{};
  if (pthread_getcpuclockid(pthread_self(), &id) != 0) return {};
  return {true, static_cast<int64_t>(id)};
}

uint64_t ThreadCpuTime100ns(const ThreadCpuClock& clock) {
  if (!clock.valid) return 0;
  timespec ts{};
  if (clock_gettime(static_cast<clockid_t>(clock.id), &ts) != 0) return 0;
  return To100ns(ts);
}

}  // namespace platform
