/*
 * Registers the kernel's thread exports as stdcall handlers. Each handler reads its guest
 * arguments, resolves a thread from a handle or a kernel thread record address, calls into the
 * guest thread or scheduling code, and returns a status or value with its argument count. Creation
 * goes through CreateAndStart, which writes the handle and id only after the host thread has
 * started. Priority setters store the new value on the thread and reapply its host priority
 * through SetGuestThreadPriority, while a few floating-point and boost exports just return 0.
 */
#include <algorithm>

#include "kernel/export_families.h"
#include "kernel/guest_access.h"
#include "kernel/scheduling.h"
#include "kernel/threads.h"
#include "platform/thread/thread.h"
#include "runtime/kernel_exports.h"
#include "runtime/stdcall.h"

// The thread exports: creation and end, suspension, APCs, yields and
// priorities, over the guest threads and their host scheduling.

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusNoMemoryForThread = 0xC0000017;
constexpr uint32_t kStatusInsufficientResources = 0xC000009A;

// Yields null for a missing object or one that is not a thread, so the handlers check for null
// before use.
std::shared_ptr<Thread> AsThread(std::shared_ptr<Object> object) {
  if (object == nullptr || object->kind != ObjectKind::Thread) return nullptr;
  return std::static_pointer_cast<Thread>(object);
}

std::shared_ptr<Thread> ThreadOfHandle(uint32_t handle) { return AsThread(LookupHandle(handle)); }
std::shared_ptr<Thread> ThreadOfRecord(uint32_t kthread) { return AsThread(GetDispatcherObject(kthread)); }

// Creates and starts a thread; a failure reaches the guest as a status and
// no handle, so nobody waits for a thread that never runs.
uint32_t CreateAndStart(uint32_t handle_out, uint32_t id_out, uint32_t stack, uint32_t tls,
                        uint32_t system_routine, uint32_t start_routine, uint32_t start_context,
                        bool suspended) {
  // A stack size of 0 becomes 0x10000 bytes.
  auto thread = CreateGuestThread(stack == 0 ? 0x10000 : stack, tls, system_routine, start_routine,
                                  start_context, suspended);
  if (thread == nullptr) return kStatusNoMemoryForThread;
  // The handle is inserted before the start and closed again if the start fails, leaving no handle
  // open and the out pointers unwritten.
  uint32_t handle = InsertHandle(thread);
  if (!StartThread(thread)) {
    CloseObjectHandle(handle);
    return kStatusInsufficientResources;
  }
  // Out pointers are optional; 0 skips the write.
  if (handle_out != 0) WriteGuestU32(handle_out, handle);
  if (id_out != 0) WriteGuestU32(id_out, thread->id);
  return 0;
}

void PsCreateSystemThreadEx(X86Context& ctx, unsigned char*) {
  // Ten arguments: 1 handle out, 3 stack, 4 tls, 5 id out, 6 start routine, 7 start context, 8
  // suspended flag (low byte only), 10 system routine.
  uint32_t status = CreateAndStart(StdcallArg(ctx, 1), StdcallArg(ctx, 5), StdcallArg(ctx, 3),
                                   StdcallArg(ctx, 4), StdcallArg(ctx, 10), StdcallArg(ctx, 6),
                                   StdcallArg(ctx, 7), (StdcallArg(ctx, 8) & 0xFF) != 0);
  StdcallReturn(ctx, 10, status);
}

void PsCreateSystemThread(X86Context& ctx, unsigned char*) {
  // Five arguments: handle and id outs are 1 and 2, routine and context 3 and 4, with a
  // 0x10000-byte stack, tls 0 and no system routine.
  uint32_t status = CreateAndStart(StdcallArg(ctx, 1), StdcallArg(ctx, 2), 0x10000, 0, 0,
                                   StdcallArg(ctx, 3), StdcallArg(ctx, 4), false);
  StdcallReturn(ctx, 5, status);
}

// Passes its only argument to TerminateGuestThread and makes no stdcall return of its own.
void PsTerminateSystemThread(X86Context& ctx, unsigned char*) { TerminateGuestThread(StdcallArg(ctx, 1)); }

void NtResumeThread(X86Context& ctx, unsigned char*) {
  auto thread = ThreadOfHandle(StdcallArg(ctx, 1));
  if (thread == nullptr) return StdcallReturn(ctx, 2, kStatusInvalidHandle);
  uint32_t previous = StdcallArg(ctx, 2);
  // The count is read before resuming, so the caller receives the value as it was before this
  // resume.
  if (previous != 0) WriteGuest<int32_t>(previous, thread->suspend_count.load());
  ResumeGuestThread(*thread);
  StdcallReturn(ctx, 2, 0);
}

void NtSuspendThread(X86Context& ctx, unsigned char*) {
  auto thread = ThreadOfHandle(StdcallArg(ctx, 1));
  if (thread == nullptr) return StdcallReturn(ctx, 2, kStatusInvalidHandle);
  uint32_t previous_out = StdcallArg(ctx, 2);
  int32_t previous = SuspendGuestThread(*thread);
  if (previous_out != 0) WriteGuest<int32_t>(previous_out, previous);
  StdcallReturn(ctx, 2, 0);
}

void KeSuspendThread(X86Context& ctx, unsigned char*) {
  auto thread = ThreadOfRecord(StdcallArg(ctx, 1));
  // An unknown record reports 0 as the previous count.
  StdcallReturn(ctx, 1, thread == nullptr ? 0 : static_cast<uint32_t>(SuspendGuestThread(*thread)));
}

void KeResumeThread(X86Context& ctx, unsigned char*) {
  auto thread = ThreadOfRecord(StdcallArg(ctx, 1));
  int32_t previous = 0;
  if (thread != nullptr) {
    // A negative count is reported as 0, read before ResumeGuestThread runs.
    previous = std::max(thread->suspend_count.load(), 0);
    ResumeGuestThread(*thread);
  }
  StdcallReturn(ctx, 1, static_cast<uint32_t>(previous));
}

void NtYieldExecution(X86Context& ctx, unsigned char*) {
  // A suspended caller blocks here first, so every yield is also a suspension point.
  WaitWhileSuspended();
  platform::YieldThread();
  StdcallReturn(ctx, 0, 0);
}

void KeGetCurrentThread(X86Context& ctx, unsigned char*) {
  Thread* thread = CurrentGuestThread();
  // Returns the guest address of the current thread's kernel record, or 0 when no guest thread is
  // current.
  StdcallReturn(ctx, 0, thread == nullptr ? 0 : thread->kthread);
}

void NtQueueApcThread(X86Context& ctx, unsigned char*) {
  auto thread = ThreadOfHandle(StdcallArg(ctx, 1));
  if (thread == nullptr) return StdcallReturn(ctx, 5, kStatusInvalidHandle);
  // The four arguments after the handle go to QueueGuestApc unchanged.
  QueueGuestApc(*thread, StdcallArg(ctx, 2), StdcallArg(ctx, 3), StdcallArg(ctx, 4), StdcallArg(ctx, 5));
  StdcallReturn(ctx, 5, 0);
}

void KeSetPriorityThread(X86Context& ctx, unsigned char*) {
  auto thread = ThreadOfRecord(StdcallArg(ctx, 1));
  if (thread == nullptr) return StdcallReturn(ctx, 2, 0);
  int32_t previous = thread->priority;
  int32_t priority = static_cast<int32_t>(StdcallArg(ctx, 2));
  thread->priority = priority;
  // The thread keeps the raw value, but the scheduler gets it offset by 8: priority 8 gives value
  // 0, priority 12 gives 4.
  SetGuestThreadPriority(*thread, priority - 8);
  StdcallReturn(ctx, 2, static_cast<uint32_t>(previous));
}

void KeQueryBasePriorityThread(X86Context& ctx, unsigned char*) {
  auto thread = ThreadOfRecord(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 1, thread == nullptr ? 0 : static_cast<uint32_t>(thread->priority));
}

void KeSetBasePriorityThread(X86Context& ctx, unsigned char*) {
  auto thread = ThreadOfRecord(StdcallArg(ctx, 1));
  if (thread == nullptr) return StdcallReturn(ctx, 2, 0);
  int32_t previous = thread->priority;
  int32_t increment = static_cast<int32_t>(StdcallArg(ctx, 2));
  // Unlike KeSetPriorityThread, the argument is stored and applied without any offset.
  thread->priority = increment;
  SetGuestThreadPriority(*thread, increment);
  StdcallReturn(ctx, 2, static_cast<uint32_t>(previous));
}

// Stubs that return 0 with an argument count of 1 or 2.
void ReturnZeroOf1(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 1, 0); }
void ReturnZeroOf2(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 2, 0); }

}  // namespace

void RegisterThreadExports() {
  using runtime::RegisterKernelExport;
  // KeAlertResumeThread shares the KeResumeThread handler.
  RegisterKernelExport(92, "KeAlertResumeThread", KeResumeThread);
  RegisterKernelExport(104, "KeGetCurrentThread", KeGetCurrentThread);
  RegisterKernelExport(124, "KeQueryBasePriorityThread", KeQueryBasePriorityThread);
  RegisterKernelExport(139, "KeRestoreFloatingPointState", ReturnZeroOf1);
  RegisterKernelExport(140, "KeResumeThread", KeResumeThread);
  RegisterKernelExport(142, "KeSaveFloatingPointState", ReturnZeroOf1);
  RegisterKernelExport(143, "KeSetBasePriorityThread", KeSetBasePriorityThread);
  RegisterKernelExport(144, "KeSetDisableBoostThread", ReturnZeroOf2);
  RegisterKernelExport(148, "KeSetPriorityThread", KeSetPriorityThread);
  RegisterKernelExport(152, "KeSuspendThread", KeSuspendThread);
  RegisterKernelExport(206, "NtQueueApcThread", NtQueueApcThread);
  RegisterKernelExport(224, "NtResumeThread", NtResumeThread);
  RegisterKernelExport(231, "NtSuspendThread", NtSuspendThread);
  RegisterKernelExport(238, "NtYieldExecution", NtYieldExecution);
  RegisterKernelExport(254, "PsCreateSystemThread", PsCreateSystemThread);
  RegisterKernelExport(255, "PsCreateSystemThreadEx", PsCreateSystemThreadEx);
  RegisterKernelExport(258, "PsTerminateSystemThread", PsTerminateSystemThread);
}

}  // namespace kernel
