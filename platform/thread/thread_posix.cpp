/*
 * POSIX version of host threads. LaunchThread hands a heap copy of the body to ThreadEntry, which
 * owns it, installs the signal stack and unpins the thread before running it. The affinity calls
 * share startup_affinity, the process's processor set taken during static initialisation, so
 * unpinning restores that set however the creator was pinned. Sleeps wait for absolute deadlines
 * on CLOCK_MONOTONIC and retry after signals. Windows-style priorities map onto per-thread nice
 * values.
 */
#include "platform/thread/thread.h"

#include "platform/crash/crash_signals.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace platform {
namespace {

std::atomic<bool> launch_fails{false};

struct StartupAffinity {
  cpu_set_t set;
  // False when sched_getaffinity failed; the unpin calls then do nothing and ProcessAffinityMask
  // reports 0.
  bool known;
};

// Read at static initialisation, on the main thread, before anything pins.
const StartupAffinity startup_affinity = [] {
  StartupAffinity affinity{};
  CPU_ZERO(&affinity.set);
  affinity.known = sched_getaffinity(0, sizeof(affinity.set), &affinity.set) == 0;
  return affinity;
}();

uint64_t MaskOf(const cpu_set_t& set) {
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu) {
    if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
  }
  return mask;
}

void* ThreadEntry(void* arg) {
  // Takes ownership of the function LaunchThread allocated, so it is freed once the body returns.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  EnsureSignalStack();  // a stack overflow must still reach the crash handler
  // Runs before the body, so threads that the body or its libraries start inherit the startup
  // processors rather than a pin.
  UnpinCurrentThread();
  (*body)();
  return nullptr;
}

// Parses a sysfs processor list such as "0-3,8".
uint64_t ParseCpuList(const std::string& text) {
  uint64_t mask = 0;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (part.empty()) continue;
    size_t dash = part.find('-');
    unsigned long first = std::strtoul(part.c_str(), nullptr, 10);
    unsigned long last = dash == std::string::npos ? first
                                                   : std::strtoul(part.c_str() + dash + 1, nullptr, 10);
    // Example: "0-3,8" sets bits 0 to 3 and 8, giving mask 0x10F; a single number sets one bit,
    // and processors from 64 up are ignored.
    for (unsigned long cpu = first; cpu <= last && cpu < 64; ++cpu) mask |= uint64_t{1} << cpu;
  }
  return mask;
}

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Example: 2 gives nice -5, -2 gives 5, and anything below -2, such as -15, gives 19; values 3 to
// 14 are treated like 2.
int NiceFor(int windows_priority) {
  if (windows_priority >= 15) return -10;
  if (windows_priority >= 2) return -5;
  if (windows_priority == 1) return -2;
  if (windows_priority == 0) return 0;
  if (windows_priority == -1) return 2;
  if (windows_priority >= -2) return 5;
  return 19;
}

}  // namespace

bool LaunchThread(std::function<void()> body, uint64_t stack_size) {
  if (launch_fails.load()) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, stack_size);
  // A heap copy, because the new thread may outlive this call; it is deleted here only when
  // pthread_create fails, and otherwise ThreadEntry owns it.
  auto* arg = new std::function<void()>(std::move(body));
  pthread_t thread;
  int result = pthread_create(&thread, &attr, ThreadEntry, arg);
  pthread_attr_destroy(&attr);
  if (result != 0) {
    delete arg;
    return false;
  }
  return true;
}

void ExitCurrentThread() { pthread_exit(nullptr); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void SetCurrentThreadName(const char* name) {
  char shortened[16] = {};
  std::strncpy(shortened, name, sizeof(shortened) - 1);
  pthread_setname_np(pthread_self(), shortened);
}

std::string CurrentThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

ScopedThreadName::ScopedThreadName(const char* name) : previous_(CurrentThreadName()) {
  SetCurrentThreadName(name);
}

ScopedThreadName::~ScopedThreadName() { SetCurrentThreadName(previous_.c_str()); }

void YieldThread() { sched_yield(); }

void SleepNanoseconds(int64_t ns) {
  if (ns <= 0) return;
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Example: tv_nsec 900,000,000 plus 200,000,000 gives 1,100,000,000, so one second is carried
  // and 100,000,000 ns remain.
  int64_t total = deadline.tv_nsec + ns;
  deadline.tv_sec += total / 1000000000;
  deadline.tv_nsec = total % 1000000000;
  // Because the deadline is absolute, retrying after a signal does not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void SleepUntilNanoseconds(int64_t deadline_ns) {
  if (deadline_ns <= 0) return;
  timespec deadline{static_cast<time_t>(deadline_ns / 1000000000), static_cast<long>(deadline_ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

bool SetPreciseTimedWaits(bool precise) {
  // The default slack lets the kernel end a timed wait up to 50 us late to
  // batch wake-ups; 1 ns asks for the earliest wake-up. 0 restores the default.
  return prctl(PR_SET_TIMERSLACK, precise ? 1UL : 0UL, 0UL, 0UL, 0UL) == 0;
}

uint64_t ProcessAffinityMask() {
  // The calling thread may be pinned already: the process's mask is the one
  // it started with.
  return startup_affinity.known ? MaskOf(startup_affinity.set) : 0;
}

uint64_t CurrentThreadAffinityMask() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) return 0;
  return MaskOf(set);
}

void UnpinCurrentThread() {
  if (!startup_affinity.known) return;
  pthread_setaffinity_np(pthread_self(), sizeof(startup_affinity.set), &startup_affinity.set);
}

void UnpinForkedChild() {
  // Works on the calling process (id 0) with a set filled at startup, so nothing is read or
  // allocated between fork and exec.
  if (startup_affinity.known) sched_setaffinity(0, sizeof(startup_affinity.set), &startup_affinity.set);
}

void RunUnpinned(const std::function<void()>& start) {
  cpu_set_t own;
  CPU_ZERO(&own);
  // The thread's own pin is saved so it can be put back afterwards; if it cannot be read, the
  // thread stays on the startup processors.
  const bool known = pthread_getaffinity_np(pthread_self(), sizeof(own), &own) == 0;
  UnpinCurrentThread();
  start();
  if (known) pthread_setaffinity_np(pthread_self(), sizeof(own), &own);
}

std::vector<CpuCore> ReadCpuCores() {
  // Processors listed for the performance-core device mark a core as class 1; if that file is
  // missing the mask is 0 and every core gets class 0.
  uint64_t performance = ParseCpuList(ReadLine("/sys/devices/cpu_core/cpus"));
  std::map<uint64_t, uint32_t> cores;
  for (int cpu = 0; cpu < 64; ++cpu) {
    std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::string list = ReadLine(base + "core_cpus_list");
    if (list.empty()) list = ReadLine(base + "thread_siblings_list");
    if (list.empty()) continue;
    uint64_t mask = ParseCpuList(list);
    // Keyed by sibling mask: every logical processor of a core lists the same siblings, so each
    // core gives one entry.
    if (mask != 0) cores[mask] = (performance & mask) != 0 ? 1 : 0;
  }
  std::vector<CpuCore> result;
  for (auto [mask, efficiency] : cores) result.push_back({mask, efficiency});
  return result;
}

bool PinCurrentThread(uint64_t mask, int& error) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
  }
  error = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  return error == 0;
}

bool SetThreadPriorityLevel(uint32_t thread_id, int windows_priority) {
  // On Linux, PRIO_PROCESS with a thread id sets the nice value of that one thread.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), NiceFor(windows_priority)) == 0;
}

void RaiseBreakpoint() {
  raise(SIGTRAP);
  // abort ends the process if a SIGTRAP handler returns, which keeps the noreturn promise.
  std::abort();
}

void SetLaunchFailureForTest(bool fail) { launch_fails.store(fail); }

}  // namespace platform
