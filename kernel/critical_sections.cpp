/*
 * Implements guest critical sections and the IRQL exports over guest memory. A section keeps its
 * lock count at offset 16 (-1 when free), its recursion at 20 and its owner at 24. Its start is
 * laid out as a synchronisation event that blocked enterers wait on. Enter adds 1 to the count: a
 * result of 0 takes the section, a matching owner nests, and anything else waits for the event.
 * Leave hands the section over through that event. Section addresses can be redirected by the game
 * descriptor's aliases. The IRQL lives in the current thread's processor block, or in a
 * thread-local for host threads.
 */
#include "kernel/critical_sections.h"

#include <thread>

#include "kernel/export_families.h"
#include "kernel/guest_access.h"
#include "kernel/guest_atomic.h"
#include "kernel/objects.h"
#include "kernel/threads.h"
#include "kernel/waits.h"
#include "runtime/kernel_exports.h"
#include "runtime/stdcall.h"
#include "title/game_descriptor.h"

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

constexpr uint32_t kLockCount = 16;
constexpr uint32_t kRecursion = 20;
constexpr uint32_t kOwner = 24;
constexpr uint32_t kIrqlOffset = 36;  // in the processor block

// Null means the section's address has no guest range, and each caller then does nothing.
int32_t* LockCount(uint32_t section) {
  return reinterpret_cast<int32_t*>(GuestRange(section + kLockCount, 4));
}

// The IRQL of host threads that are no guest threads (tests, workers).
thread_local uint8_t host_irql = 0;

// The section address itself names the event object; the wait has no timeout.
void WaitForSectionEvent(uint32_t section) {
  std::shared_ptr<Object> event = GetDispatcherObject(section);
  WaitForObjects({event}, false, kNoTimeout, false);
}

// Other threads read the owner word, without the section, to learn whether
// they hold it; the answer cannot be theirs unless they wrote it.
uint32_t Owner(uint32_t section) { return LoadGuestU32Relaxed(section + kOwner); }
// Relaxed access is enough: a thread compares the owner only with its own id, which only it can
// have written.
void SetOwner(uint32_t section, uint32_t owner) { StoreGuestU32Relaxed(section + kOwner, owner); }

// A fresh owner always starts at recursion 1, whatever an earlier holder left there.
void Take(uint32_t section, uint32_t me) {
  SetOwner(section, me);
  WriteGuest<int32_t>(section + kRecursion, 1);
}

// A section whose memory cannot be zeroed is left unset, yet the call still returns 0.
void RtlInitializeCriticalSection(X86Context& ctx, unsigned char*) {
  const uint32_t section = StdcallArg(ctx, 1);
  if (ZeroGuest(section, 28)) {
    WriteGuest<uint8_t>(section, 1);  // synchronisation event
    WriteGuest<uint8_t>(section + 2, 4);
    // The event's wait-list head points to itself at both words, which marks the list empty.
    WriteGuestU32(section + 8, section + 8);
    WriteGuestU32(section + 12, section + 8);
    // -1 marks a free section, so the first enter's increment gives exactly 0.
    WriteGuest<int32_t>(section + kLockCount, -1);
  }
  StdcallReturn(ctx, 1, 0);
}
void RtlEnterCriticalSection(X86Context& ctx, unsigned char*) {
  EnterCriticalSectionCore(AliasedCriticalSection(StdcallArg(ctx, 1)));
  StdcallReturn(ctx, 1, 0);
}
void RtlLeaveCriticalSection(X86Context& ctx, unsigned char*) {
  LeaveCriticalSectionCore(AliasedCriticalSection(StdcallArg(ctx, 1)));
  StdcallReturn(ctx, 1, 0);
}
void RtlTryEnterCriticalSection(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, TryEnterCriticalSectionCore(AliasedCriticalSection(StdcallArg(ctx, 1))) ? 1 : 0);
}
// Used for several exports that take no stack arguments and need no work.
void ReturnZero(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 0); }
// Fast-call: the new IRQL in cl; only the return address is popped.
void KfRaiseIrql(X86Context& ctx, unsigned char*) {
  uint8_t before = CurrentIrql();
  // Only the low byte of ecx is the new level; the previous level is returned.
  SetCurrentIrql(static_cast<uint8_t>(ctx.ecx));
  StdcallReturn(ctx, 0, before);
}
void KfLowerIrql(X86Context& ctx, unsigned char*) {
  SetCurrentIrql(static_cast<uint8_t>(ctx.ecx));
  StdcallReturn(ctx, 0, 0);
}
void KeRaiseIrqlToDpcLevel(X86Context& ctx, unsigned char*) {
  uint8_t before = CurrentIrql();
  // Registered for both the DPC-level and the synch-level raise, so both set level 2.
  SetCurrentIrql(2);
  StdcallReturn(ctx, 0, before);
}
void KeGetCurrentIrql(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, CurrentIrql()); }

}  // namespace

// Each alias packs two addresses into 64 bits: the low half is matched and the high half returned.
// An alias of (0x20 << 32) | 0x10 maps section 0x10 to 0x20; unmatched addresses pass through.
uint32_t AliasedCriticalSection(uint32_t section) {
  for (::CriticalSectionAlias alias : GetGameDescriptor().critical_section_aliases) {
    if (static_cast<uint32_t>(alias) == section) return static_cast<uint32_t>(alias >> 32);
  }
  return section;
}

// Trace: a free count of -1 becomes 0 and the caller takes the section. A second thread gets 1 and
// waits. When the owner leaves, the count drops to 0, which is not below 0, so the event is
// signalled.
void EnterCriticalSectionCore(uint32_t section) {
  int32_t* lock = LockCount(section);
  if (lock == nullptr) return;
  const uint32_t me = CallerOwnerId();
  if (__atomic_add_fetch(lock, 1, __ATOMIC_SEQ_CST) == 0) {
    Take(section, me);
  } else if (Owner(section) == me) {
    // Only the owner reaches this line, so the plain read and write of the recursion count cannot
    // race.
    WriteGuest<int32_t>(section + kRecursion, ReadGuest<int32_t>(section + kRecursion) + 1);
  } else {
    WaitForSectionEvent(section);
    Take(section, me);
  }
}

void LeaveCriticalSectionCore(uint32_t section) {
  int32_t* lock = LockCount(section);
  if (lock == nullptr) return;
  int32_t recursion = ReadGuest<int32_t>(section + kRecursion) - 1;
  WriteGuest<int32_t>(section + kRecursion, recursion);
  // A nested leave keeps the owner and only undoes that level's increment of the lock count.
  if (recursion != 0) {
    __atomic_sub_fetch(lock, 1, __ATOMIC_SEQ_CST);
    return;
  }
  // The owner is cleared before the count drops, so a thread entering next never sees a stale
  // match.
  SetOwner(section, 0);
  // Below 0 means the count is back to -1 and nobody is waiting, so there is no event to signal.
  if (__atomic_sub_fetch(lock, 1, __ATOMIC_SEQ_CST) < 0) return;
  // A thread waits or is about to: the event hands the section over.
  SignalObject(GetDispatcherObject(section));
  // Gives the woken waiter a chance to run before this thread tries to enter again.
  std::this_thread::yield();
}

// Takes a free section by swapping -1 for 0 and never waits. The nested path also raises the lock
// count so Leave's decrement stays balanced.
bool TryEnterCriticalSectionCore(uint32_t section) {
  int32_t* lock = LockCount(section);
  if (lock == nullptr) return false;
  const uint32_t me = CallerOwnerId();
  int32_t expected = -1;
  if (__atomic_compare_exchange_n(lock, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    Take(section, me);
    return true;
  }
  if (Owner(section) == me) {
    __atomic_add_fetch(lock, 1, __ATOMIC_SEQ_CST);
    WriteGuest<int32_t>(section + kRecursion, ReadGuest<int32_t>(section + kRecursion) + 1);
    return true;
  }
  return false;
}

uint8_t CurrentIrql() {
  Thread* thread = CurrentGuestThread();
  // Host threads, and guest threads without a processor block, use the thread-local level instead
  // of guest memory.
  if (thread == nullptr || thread->kpcr == 0) return host_irql;
  return ReadGuest<uint8_t>(thread->kpcr + kIrqlOffset);
}

void SetCurrentIrql(uint8_t irql) {
  Thread* thread = CurrentGuestThread();
  if (thread == nullptr || thread->kpcr == 0) {
    host_irql = irql;
    return;
  }
  WriteGuest<uint8_t>(thread->kpcr + kIrqlOffset, irql);
}

// The region variants of enter and leave share the plain handlers, and entering or leaving a
// critical region does nothing.
void RegisterCriticalSectionExports() {
  using runtime::RegisterKernelExport;
  RegisterKernelExport(291, "RtlInitializeCriticalSection", RtlInitializeCriticalSection);
  RegisterKernelExport(277, "RtlEnterCriticalSection", RtlEnterCriticalSection);
  RegisterKernelExport(278, "RtlEnterCriticalSectionAndRegion", RtlEnterCriticalSection);
  RegisterKernelExport(294, "RtlLeaveCriticalSection", RtlLeaveCriticalSection);
  RegisterKernelExport(295, "RtlLeaveCriticalSectionAndRegion", RtlLeaveCriticalSection);
  RegisterKernelExport(306, "RtlTryEnterCriticalSection", RtlTryEnterCriticalSection);
  RegisterKernelExport(101, "KeEnterCriticalRegion", ReturnZero);
  RegisterKernelExport(122, "KeLeaveCriticalRegion", ReturnZero);
  RegisterKernelExport(160, "KfRaiseIrql", KfRaiseIrql);
  RegisterKernelExport(161, "KfLowerIrql", KfLowerIrql);
  RegisterKernelExport(129, "KeRaiseIrqlToDpcLevel", KeRaiseIrqlToDpcLevel);
  RegisterKernelExport(130, "KeRaiseIrqlToSynchLevel", KeRaiseIrqlToDpcLevel);
  RegisterKernelExport(103, "KeGetCurrentIrql", KeGetCurrentIrql);
  RegisterKernelExport(121, "KeIsExecutingDpc", ReturnZero);
}

}  // namespace kernel
