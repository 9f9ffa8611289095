#include "platform/process/exit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/thread/thread.h"

namespace platform {
namespace {

constexpr int kExitSignals[] = {SIGTERM, SIGINT, SIGHUP};

int signal_pipe[2] = {-1, -1};

// Async-signal-safe: one byte into the pipe, errno kept for the
// interrupted code.
void OnExitSignal(int signal) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

[[noreturn]] void EndWithDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Waits up to `timeout_ms` (-1: for ever) for a signal; 0 when none came.
int NextSignal(int timeout_ms) {
  pollfd entry{signal_pipe[0], POLLIN, 0};
  for (;;) {
    const int ready = poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    unsigned char byte = 0;
    const ssize_t got = read(signal_pipe[0], &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

void WatchSignals(ExitSignalHandler handler, int grace_ms) {
  UnpinCurrentThread();
  SetCurrentThreadName("exit signals");
  int signal = NextSignal(-1);
  while (signal == 0) signal = NextSignal(-1);
  if (!handler(signal)) EndWithDefaultAction(signal);
  // The clean end exits the process from another thread; this one only
  // cuts it short.
  const int again = NextSignal(grace_ms);
  EndWithDefaultAction(again != 0 ? again : signal);
}

}  // namespace

void WatchExitSignals(ExitSignalHandler handler, int grace_ms) {
  static std::once_flag installed;
  std::call_once(installed, [&] {
    if (pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread(WatchSignals, handler, grace_ms).detach();
    struct sigaction action {};
    action.sa_handler = OnExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kExitSignals) {
      // A signal the starter chose to ignore (nohup) stays ignored.
      struct sigaction previous {};
      sigaction(signal, &action, &previous);
      if (previous.sa_handler == SIG_IGN) sigaction(signal, &previous, nullptr);
    }
  });
}

const char* ExitSignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}

}  // namespace platform
