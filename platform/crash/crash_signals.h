#pragma once

#include <cstddef>
#include <cstdint>

// Fatal signals routed to one crash handler, run on an alternate stack, plus
// the async-signal-safe pieces that handler may use.
namespace platform {

struct CrashInfo {
  int signal = 0;
  bool has_exception = false;   // false on the abort path
  uint32_t exception_code = 0;  // Windows code: 0xC0000005 access violation, ...
  uintptr_t instruction = 0;    // faulting instruction
  uintptr_t fault_address = 0;  // the address touched (access violations)
  bool is_write = false;        // access violations: write rather than read
  uint64_t registers[18] = {};  // rax rbx rcx rdx rsi rdi rbp rsp r8..r15 rip eflags
};
extern const char* const kCrashRegisterNames[18];

using CrashHandler = void (*)(const CrashInfo& info);

// Installs `handler` for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP and SIGABRT
// and gives the calling thread an alternate signal stack. After the handler
// the signal takes its default action (for SIGABRT, abort finishes it).
void InstallCrashHandler(CrashHandler handler);
// Every thread the program starts calls this so a stack overflow still
// reaches the handler.
void EnsureSignalStack();

// Async-signal-safe helpers.
// Copies readable memory; returns the bytes copied (0 when unmapped).
size_t ReadMemorySafely(uintptr_t address, void* out, size_t size);
// Creates the file only when it does not exist yet (-1 otherwise).
int CreateNewFile(const char* path);
void MakeFolder(const char* path);
void WriteAll(int fd, const char* text, size_t size);
void CloseFile(int fd);
// Copies /proc/self/maps (the loaded modules) to `fd`.
void CopyModuleMap(int fd);
// Wall-clock seconds since 1970.
int64_t WallClockSeconds();
// Local time offset from UTC in seconds, read now (not signal-safe).
int64_t LocalUtcOffsetSeconds();

}  // namespace platform
