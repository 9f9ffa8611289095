/*
 * Implements the guest's event, mutant, semaphore, wait and handle exports. Ke* entry points
 * receive the guest address of a dispatcher structure and map it to a host object with
 * GetDispatcherObject. Nt* entry points receive handles and resolve them with LookupHandle. Both
 * kinds then call the shared helpers (SignalObject, ResetObject, PulseObject, ReleaseMutantObject,
 * ReleaseSemaphoreObject, WaitForObjects) that change the object's state. Each handler reads its
 * arguments with StdcallArg and ends with StdcallReturn, whose count must equal the guest
 * prototype's stack slots.
 */
#include "kernel/export_families.h"
#include "kernel/guest_access.h"
#include "kernel/objects.h"
#include "kernel/threads.h"
#include "kernel/waits.h"
#include "runtime/kernel_exports.h"
#include "runtime/stdcall.h"

// The object exports over guest dispatcher structures and handles: events,
// mutants, semaphores, waits, closing and duplicating handles.

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// Status codes returned by the Nt* handlers below for a handle that resolves to nothing or to the
// wrong kind of object.
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusObjectTypeMismatch = 0xC0000024;

// A null pointer means wait without limit (kNoTimeout). Otherwise the 64-bit value at that guest
// address is passed on as read.
int64_t TimeoutAt(uint32_t pointer) { return pointer == 0 ? kNoTimeout : ReadGuest<int64_t>(pointer); }
// Only the low byte of a BOOLEAN slot counts: 0x100 is false and 0x01 is true.
bool ByteFlag(uint32_t value) { return (value & 0xFF) != 0; }

// A dispatcher header with its wait-list head pointing at itself.
void InitializeHeader(uint32_t header, uint32_t bytes, uint8_t type, uint8_t size_in_words, int32_t state) {
  // Zeroing first clears every byte of the structure, including those past the 16-byte header.
  ZeroGuest(header, bytes);
  WriteGuest<uint8_t>(header, type);
  // Offset 2 takes the structure size in 4-byte words, e.g. 8 for the 32-byte mutant.
  WriteGuest<uint8_t>(header + 2, size_in_words);
  WriteGuest<int32_t>(header + 4, state);
  // Both list links at +8 and +12 point back at +8, which is the empty-list form. For example,
  // header 0x80001000 stores 0x80001008 in both.
  WriteGuestU32(header + 8, header + 8);
  WriteGuestU32(header + 12, header + 8);
}

// The event type is argument 2 cut to a byte. The initial state is the low byte of argument 3,
// stored as given rather than reduced to 0 or 1.
void KeInitializeEvent(X86Context& ctx, unsigned char*) {
  InitializeHeader(StdcallArg(ctx, 1), 16, static_cast<uint8_t>(StdcallArg(ctx, 2)), 4,
                   static_cast<int32_t>(StdcallArg(ctx, 3) & 0xFF));
  StdcallReturn(ctx, 3, 0);
}

void KeSetEvent(X86Context& ctx, unsigned char*) {
  auto object = GetDispatcherObject(StdcallArg(ctx, 1));
  // Returns the previous state from SignalObject. An address with no dispatcher object returns 0
  // and signals nothing.
  StdcallReturn(ctx, 3, object == nullptr ? 0 : static_cast<uint32_t>(SignalObject(object)));
}

// Signals like KeSetEvent but always returns 0.
void KeSetEventBoostPriority(X86Context& ctx, unsigned char*) {
  if (auto object = GetDispatcherObject(StdcallArg(ctx, 1))) SignalObject(object);
  StdcallReturn(ctx, 2, 0);
}

void KeResetEvent(X86Context& ctx, unsigned char*) {
  auto object = GetDispatcherObject(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 1, object == nullptr ? 0 : static_cast<uint32_t>(ResetObject(object)));
}

void KePulseEvent(X86Context& ctx, unsigned char*) {
  auto object = GetDispatcherObject(StdcallArg(ctx, 1));
  StdcallReturn(ctx, 3, object == nullptr ? 0 : static_cast<uint32_t>(PulseObject(object)));
}

// An owned mutant starts with state 0 and a free one with state 1. When it is owned, the object
// found for the header just written records the caller as owner with recursion 1, under
// DispatcherMutex.
void KeInitializeMutant(X86Context& ctx, unsigned char*) {
  uint32_t mutant = StdcallArg(ctx, 1);
  bool owned = ByteFlag(StdcallArg(ctx, 2));
  InitializeHeader(mutant, 32, 2, 8, owned ? 0 : 1);
  if (owned) {
    auto object = GetDispatcherObject(mutant);
    std::lock_guard lock(DispatcherMutex());
    object->owner = CallerOwnerId();
    object->recursion = 1;
  }
  StdcallReturn(ctx, 2, 0);
}

void KeReleaseMutant(X86Context& ctx, unsigned char*) {
  auto object = GetDispatcherObject(StdcallArg(ctx, 1));
  uint32_t status = 0;
  // The Ke form returns the previous state, so the status from ReleaseMutantObject is dropped.
  int32_t previous = object == nullptr ? 0 : ReleaseMutantObject(object, status);
  StdcallReturn(ctx, 4, static_cast<uint32_t>(previous));
}

// Initial count from argument 2 goes in the header state, and the limit from argument 3 goes to
// +16. Neither value is range-checked here, unlike NtCreateSemaphore.
void KeInitializeSemaphore(X86Context& ctx, unsigned char*) {
  uint32_t semaphore = StdcallArg(ctx, 1);
  InitializeHeader(semaphore, 20, 5, 5, static_cast<int32_t>(StdcallArg(ctx, 2)));
  WriteGuestU32(semaphore + 16, StdcallArg(ctx, 3));
  StdcallReturn(ctx, 3, 0);
}

void KeReleaseSemaphore(X86Context& ctx, unsigned char*) {
  auto object = GetDispatcherObject(StdcallArg(ctx, 1));
  uint32_t status = 0;
  // The release amount is argument 3; argument 2 is not read.
  int32_t previous =
      object == nullptr ? 0 : ReleaseSemaphoreObject(object, static_cast<int32_t>(StdcallArg(ctx, 3)), status);
  StdcallReturn(ctx, 4, static_cast<uint32_t>(previous));
}

void KeWaitForSingleObject(X86Context& ctx, unsigned char*) {
  auto object = GetDispatcherObject(StdcallArg(ctx, 1));
  // Low byte of argument 4 is the wait flag, and argument 5 points at the timeout. An unknown
  // address passes a null object to WaitForObjects.
  uint32_t result = WaitForObjects({object}, false, TimeoutAt(StdcallArg(ctx, 5)), ByteFlag(StdcallArg(ctx, 4)));
  StdcallReturn(ctx, 5, result);
}

void KeWaitForMultipleObjects(X86Context& ctx, unsigned char*) {
  uint32_t count = StdcallArg(ctx, 1);
  uint32_t array = StdcallArg(ctx, 2);
  std::vector<std::shared_ptr<Object>> objects;
  // The guest's count only reaches as far as its array does.
  if (IsGuestRange(array, uint64_t{count} * 4)) {
    // Slots that resolve to nothing stay in the list as null, so it always holds exactly count
    // entries.
    for (uint32_t i = 0; i < count; ++i) objects.push_back(GetDispatcherObject(ReadGuestU32(array + 4 * i)));
  }
  // WaitAll is 0 in the guest's wait-type enumeration, so a third argument of 0 asks for every
  // object. An array outside guest memory leaves the list empty.
  uint32_t result = WaitForObjects(objects, StdcallArg(ctx, 3) == 0, TimeoutAt(StdcallArg(ctx, 7)),
                                   ByteFlag(StdcallArg(ctx, 6)));
  StdcallReturn(ctx, 8, result);
}

void NtClose(X86Context& ctx, unsigned char*) {
  // Returns 0 when CloseObjectHandle succeeds and kStatusInvalidHandle otherwise.
  StdcallReturn(ctx, 1, CloseObjectHandle(StdcallArg(ctx, 1)) ? 0 : kStatusInvalidHandle);
}

// Bit 0 of argument 3 closes the source handle. This happens only after the duplicate is made and
// written out, so a failed duplicate never loses the source.
void NtDuplicateObject(X86Context& ctx, unsigned char*) {
  uint32_t source = StdcallArg(ctx, 1);
  uint32_t handle = DuplicateObjectHandle(source);
  if (handle == 0) return StdcallReturn(ctx, 3, kStatusInvalidHandle);
  WriteGuestU32(StdcallArg(ctx, 2), handle);
  if ((StdcallArg(ctx, 3) & 1) != 0) CloseObjectHandle(source);
  StdcallReturn(ctx, 3, 0);
}

void NtSetEvent(X86Context& ctx, unsigned char*) {
  auto object = LookupHandle(StdcallArg(ctx, 1));
  if (object == nullptr) return StdcallReturn(ctx, 2, kStatusInvalidHandle);
  int32_t previous = SignalObject(object);
  // The previous state is written only when the second argument is non-null.
  if (uint32_t out = StdcallArg(ctx, 2); out != 0) WriteGuest<int32_t>(out, previous);
  StdcallReturn(ctx, 2, 0);
}

void NtClearEvent(X86Context& ctx, unsigned char*) {
  auto object = LookupHandle(StdcallArg(ctx, 1));
  if (object == nullptr) return StdcallReturn(ctx, 1, kStatusInvalidHandle);
  ResetObject(object);
  StdcallReturn(ctx, 1, 0);
}

void NtPulseEvent(X86Context& ctx, unsigned char*) {
  auto object = LookupHandle(StdcallArg(ctx, 1));
  if (object == nullptr) return StdcallReturn(ctx, 2, kStatusInvalidHandle);
  int32_t previous = PulseObject(object);
  if (uint32_t out = StdcallArg(ctx, 2); out != 0) WriteGuest<int32_t>(out, previous);
  StdcallReturn(ctx, 2, 0);
}

// The previous state is written even when ReleaseMutantObject reports a failure status, which is
// then returned.
void NtReleaseMutant(X86Context& ctx, unsigned char*) {
  auto object = LookupHandle(StdcallArg(ctx, 1));
  if (object == nullptr) return StdcallReturn(ctx, 2, kStatusInvalidHandle);
  uint32_t status = 0;
  int32_t previous = ReleaseMutantObject(object, status);
  if (uint32_t out = StdcallArg(ctx, 2); out != 0) WriteGuest<int32_t>(out, previous);
  StdcallReturn(ctx, 2, status);
}

// Unlike KeReleaseSemaphore, this checks the object kind. The previous count is written only when
// the release succeeds.
void NtReleaseSemaphore(X86Context& ctx, unsigned char*) {
  auto object = LookupHandle(StdcallArg(ctx, 1));
  if (object == nullptr) return StdcallReturn(ctx, 3, kStatusInvalidHandle);
  if (object->kind != ObjectKind::Semaphore) return StdcallReturn(ctx, 3, kStatusObjectTypeMismatch);
  uint32_t status = 0;
  int32_t previous = ReleaseSemaphoreObject(object, static_cast<int32_t>(StdcallArg(ctx, 2)), status);
  if (uint32_t out = StdcallArg(ctx, 3); status == 0 && out != 0) WriteGuest<int32_t>(out, previous);
  StdcallReturn(ctx, 3, status);
}

// Non-Ex layout: handle, alertable byte, timeout pointer.
void NtWaitForSingleObject(X86Context& ctx, unsigned char*) {
  auto object = LookupHandle(StdcallArg(ctx, 1));
  if (object == nullptr) return StdcallReturn(ctx, 3, kStatusInvalidHandle);
  uint32_t result = WaitForObjects({object}, false, TimeoutAt(StdcallArg(ctx, 3)), ByteFlag(StdcallArg(ctx, 2)));
  StdcallReturn(ctx, 3, result);
}

// Ex layout has a slot before the alertable byte: handle, argument 2 (not read), alertable byte in
// 3, timeout pointer in 4.
void NtWaitForSingleObjectEx(X86Context& ctx, unsigned char*) {
  auto object = LookupHandle(StdcallArg(ctx, 1));
  if (object == nullptr) return StdcallReturn(ctx, 4, kStatusInvalidHandle);
  uint32_t result = WaitForObjects({object}, false, TimeoutAt(StdcallArg(ctx, 4)), ByteFlag(StdcallArg(ctx, 3)));
  StdcallReturn(ctx, 4, result);
}

// Any handle that fails to resolve fails the whole call before waiting, with nothing signalled or
// waited on. A count of 0 passes an empty list. Argument 3 selects WaitAll when 0, argument 5
// holds the alertable byte and argument 6 the timeout pointer.
void NtWaitForMultipleObjectsEx(X86Context& ctx, unsigned char*) {
  uint32_t count = StdcallArg(ctx, 1);
  uint32_t handles = StdcallArg(ctx, 2);
  std::vector<std::shared_ptr<Object>> objects;
  for (uint32_t i = 0; i < count; ++i) {
    // Reads past the guest space give handle 0, which resolves to nothing.
    auto object = LookupHandle(ReadGuestU32(handles + 4 * i));
    if (object == nullptr) return StdcallReturn(ctx, 6, kStatusInvalidHandle);
    objects.push_back(std::move(object));
  }
  uint32_t result = WaitForObjects(objects, StdcallArg(ctx, 3) == 0, TimeoutAt(StdcallArg(ctx, 6)),
                                   ByteFlag(StdcallArg(ctx, 5)));
  StdcallReturn(ctx, 6, result);
}

}  // namespace

void RegisterObjectExports() {
  using runtime::RegisterKernelExport;
  RegisterKernelExport(108, "KeInitializeEvent", KeInitializeEvent);
  RegisterKernelExport(110, "KeInitializeMutant", KeInitializeMutant);
  RegisterKernelExport(112, "KeInitializeSemaphore", KeInitializeSemaphore);
  RegisterKernelExport(123, "KePulseEvent", KePulseEvent);
  RegisterKernelExport(131, "KeReleaseMutant", KeReleaseMutant);
  RegisterKernelExport(132, "KeReleaseSemaphore", KeReleaseSemaphore);
  RegisterKernelExport(138, "KeResetEvent", KeResetEvent);
  RegisterKernelExport(145, "KeSetEvent", KeSetEvent);
  RegisterKernelExport(146, "KeSetEventBoostPriority", KeSetEventBoostPriority);
  RegisterKernelExport(158, "KeWaitForMultipleObjects", KeWaitForMultipleObjects);
  RegisterKernelExport(159, "KeWaitForSingleObject", KeWaitForSingleObject);
  RegisterKernelExport(186, "NtClearEvent", NtClearEvent);
  RegisterKernelExport(187, "NtClose", NtClose);
  RegisterKernelExport(197, "NtDuplicateObject", NtDuplicateObject);
  RegisterKernelExport(205, "NtPulseEvent", NtPulseEvent);
  RegisterKernelExport(221, "NtReleaseMutant", NtReleaseMutant);
  RegisterKernelExport(222, "NtReleaseSemaphore", NtReleaseSemaphore);
  RegisterKernelExport(225, "NtSetEvent", NtSetEvent);
  RegisterKernelExport(233, "NtWaitForSingleObject", NtWaitForSingleObject);
  RegisterKernelExport(234, "NtWaitForSingleObjectEx", NtWaitForSingleObjectEx);
  RegisterKernelExport(235, "NtWaitForMultipleObjectsEx", NtWaitForMultipleObjectsEx);
}

}  // namespace kernel
