#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "platform/process/held_process.h"
#include "platform/process/named_event.h"

namespace platform {
namespace {

// "Local\Name" becomes "/u<uid>.Name": POSIX names are machine-wide, so the
// user id keeps one user's events apart from another's.
std::string PosixName(std::string_view name) {
  constexpr std::string_view kLocal = "Local\\";
  if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
  std::string out = "/u" + std::to_string(getuid()) + ".";
  for (char c : name) out.push_back(c == '/' || c == '\\' ? '-' : c);
  return out;
}

sem_t* Semaphore(const NamedEvent& event) { return static_cast<sem_t*>(event.semaphore); }

timespec MonotonicAfter(int64_t ms) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000;
  if (t.tv_nsec >= 1000000000) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000;
  }
  return t;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool CreateNamedEvent(const std::string& name, NamedEvent& event) {
  event.name = PosixName(name);
  // A process id can come round again: an event left by a crashed run of an
  // earlier process with this id must not count as set.
  sem_unlink(event.name.c_str());
  sem_t* s = sem_open(event.name.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (s == SEM_FAILED) return false;
  event.semaphore = s;
  event.creator = true;
  return true;
}

bool OpenNamedEvent(const std::string& name, NamedEvent& event) {
  event.name = PosixName(name);
  sem_t* s = sem_open(event.name.c_str(), 0);
  if (s == SEM_FAILED) return false;
  event.semaphore = s;
  event.creator = false;
  return true;
}

void SetNamedEvent(NamedEvent& event) {
  if (event.semaphore == nullptr) return;
  int value = 0;
  // Manual reset: once set it stays set, and setting it again changes nothing.
  if (sem_getvalue(Semaphore(event), &value) == 0 && value == 0) sem_post(Semaphore(event));
}

bool WaitNamedEvent(NamedEvent& event, int64_t timeout_ms) {
  if (event.semaphore == nullptr) return false;
  timespec deadline = MonotonicAfter(timeout_ms);
  int r;
  while ((r = sem_clockwait(Semaphore(event), CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
  }
  if (r != 0) return false;
  sem_post(Semaphore(event));  // stays set for other waiters
  return true;
}

void CloseNamedEvent(NamedEvent& event) {
  if (event.semaphore != nullptr) sem_close(Semaphore(event));
  if (event.creator) sem_unlink(event.name.c_str());
  event.semaphore = nullptr;
  event.creator = false;
}

HandoverWait WaitForEventOrExit(NamedEvent& event, int pid, int64_t timeout_ms) {
  const timespec deadline = MonotonicAfter(timeout_ms);
  constexpr int64_t kSliceMs = 10;
  for (;;) {
    if (WaitNamedEvent(event, kSliceMs)) return HandoverWait::kSignalled;
    if (ProcessEnded(pid)) return HandoverWait::kProcessEnded;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!Before(now, deadline)) return HandoverWait::kTimedOut;
  }
}

}  // namespace platform
