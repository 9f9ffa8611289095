/*
 * Routes fatal signals to one registered handler. OnFatalSignal fills a CrashInfo with a
 * Windows-style exception code, the fault address and the x86-64 registers from the signal
 * context, calls the handler, then restores the default action and re-raises so the process ends
 * by that signal. Handlers are registered with SA_ONSTACK, so they run on the alternate stack that
 * EnsureSignalStack gives each thread.
 */
#include "platform/crash/crash_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT};
constexpr size_t kSignalStackBytes = 64 * 1024;

// Read with one atomic load inside the signal handler; null leaves only the default action.
std::atomic<CrashHandler> crash_handler{nullptr};

uint32_t ExceptionCodeFor(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005;
    case SIGILL: return 0xC000001D;
    case SIGFPE: return 0xC0000094;
    case SIGTRAP: return 0x80000003;
    default: return 0;
  }
}

void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  // Restored only on the SIGABRT path, where control returns into abort().
  const int saved_errno = errno;
  CrashInfo crash;
  crash.signal = signal;
  if (signal != SIGABRT) {
    crash.has_exception = true;
    crash.exception_code = ExceptionCodeFor(signal);
    crash.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (context != nullptr) {
      const auto* uc = static_cast<const ucontext_t*>(context);
      const greg_t* g = uc->uc_mcontext.gregs;
      // Same order as kCrashRegisterNames, so registers[i] pairs with name i.
      const int order[18] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI,
                             REG_RBP, REG_RSP, REG_R8,  REG_R9,  REG_R10, REG_R11,
                             REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL};
      for (int i = 0; i < 18; ++i) crash.registers[i] = uint64_t(g[order[i]]);
      crash.instruction = uintptr_t(g[REG_RIP]);
      // Bit 1 of the error code marks a write fault; for example, error 6 gives is_write true.
      crash.is_write = (g[REG_ERR] & 2) != 0;  // page-fault error code: write access
    }
  }
  if (CrashHandler handler = crash_handler.load()) handler(crash);

  if (signal == SIGABRT) {
    errno = saved_errno;
    return;  // abort() goes on to end the process
  }
  // Default action: the process ends with the signal (and a core when enabled).
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The signal stays blocked while this handler runs, so raise leaves it pending; on return it is
  // delivered with SIG_DFL instead of re-entering here.
  sigaction(signal, &dfl, nullptr);
  raise(signal);
}

}  // namespace

const char* const kCrashRegisterNames[18] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi",
                                             "rbp", "rsp", "r8",  "r9",  "r10", "r11",
                                             "r12", "r13", "r14", "r15", "rip", "eflags"};

void EnsureSignalStack() {
  stack_t current{};
  // Keeps a stack the thread already has enabled.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  // Kept for the life of the thread; threads of this program are never joined.
  static thread_local char* stack_memory = nullptr;
  // Allocated once per thread and reused if the stack must be installed again; if allocation
  // fails, the thread goes without one.
  if (stack_memory == nullptr) stack_memory = static_cast<char*>(std::malloc(kSignalStackBytes));
  if (stack_memory == nullptr) return;
  stack_t stack{};
  stack.ss_sp = stack_memory;
  stack.ss_size = kSignalStackBytes;
  sigaltstack(&stack, nullptr);
}

void InstallCrashHandler(CrashHandler handler) {
  crash_handler.store(handler);
  EnsureSignalStack();
  for (int signal : kSignals) {
    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

size_t ReadMemorySafely(uintptr_t address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  // Reading through the kernel turns an unmapped address into an error instead of a fault; a
  // partial read returns fewer bytes.
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n > 0 ? size_t(n) : 0;
}

int CreateNewFile(const char* path) {
  // O_EXCL makes this return -1 when the path already exists, so no report overwrites another.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

void MakeFolder(const char* path) { mkdir(path, 0755); }

void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n <= 0) {
      // Interrupted writes retry; any other error or a zero-byte write drops the rest.
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    size -= size_t(n);
  }
}

void CloseFile(int fd) { close(fd); }

void CopyModuleMap(int fd) {
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(maps, buffer, sizeof buffer)) > 0) WriteAll(fd, buffer, size_t(n));
  close(maps);
}

int64_t WallClockSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

int64_t LocalUtcOffsetSeconds() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Seconds east of UTC, for example 7200 at UTC+2.
  return local.tm_gmtoff;
}

}  // namespace platform
