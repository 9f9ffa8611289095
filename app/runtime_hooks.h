#pragma once

#include <cstdint>

// What the shell needs from the guest runtime, installed by the runtime when
// it starts. The runtime sits above the shell's libraries, so it hands these
// in rather than the shell calling up into it. Null members do nothing.

// The guest side of a crash, read inside the signal handler.
struct CrashGuestState {
  uint32_t thread_id = 0;  // guest thread id
  uint32_t regs[8] = {};   // eax, ecx, edx, ebx, esp, ebp, esi, edi
  uintptr_t memory_base = 0;
};

struct GuestRuntimeHooks {
  // True while RelaunchInto hands over to a new instance.
  bool (*relaunch_in_progress)() = nullptr;
  // Logs the registers and `stack_words` stack words of every guest thread
  // that has a CPU context (F3).
  void (*dump_guest_threads)(uint32_t stack_words) = nullptr;
  // Fills the calling thread's guest state; false on a host thread. Runs in a
  // signal handler: it may only read memory and must not lock or allocate.
  bool (*crash_guest_state)(CrashGuestState* out) = nullptr;
  // The presenting guest thread's focus boost after each paced frame.
  void (*focus_guest_thread)() = nullptr;
};

void SetGuestRuntimeHooks(const GuestRuntimeHooks& hooks);
const GuestRuntimeHooks& GetGuestRuntimeHooks();
