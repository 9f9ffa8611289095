// The object exports that create named objects, reach objects by handle or
// name, and drive I/O completion ports, timers, DPCs and interrupts.
#include <atomic>
#include <thread>

#include "base/log.h"
#include "files/file_object.h"
#include "files/guest_paths.h"
#include "files/guest_strings.h"
#include "kernel/export_families.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/io_completion.h"
#include "kernel/objects.h"
#include "kernel/threads.h"
#include "kernel/timers.h"
#include "kernel/waits.h"
#include "runtime/dispatch.h"
#include "runtime/kernel_exports.h"
#include "runtime/stdcall.h"

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// The name-exists code is informational: CreateNamedObject still writes a handle to the existing
// object when it returns it.
constexpr uint32_t kStatusObjectNameExists = 0x40000000;
constexpr uint32_t kStatusInvalidHandle = 0xC0000008;
constexpr uint32_t kStatusObjectTypeMismatch = 0xC0000024;
constexpr uint32_t kStatusObjectNameInvalid = 0xC0000033;
constexpr uint32_t kStatusObjectNameNotFound = 0xC0000034;

// Debug log caps. ObReferenceObjectByName logs its first 8 calls and ObOpenObjectByName its first
// 16 misses. They are atomic so concurrent callers each take a distinct count.
std::atomic<int> reference_by_name_lines{0}, open_by_name_lines{0};

// Same timeout and BOOLEAN rules as in kernel/object_exports.cpp.
int64_t TimeoutAt(uint32_t pointer) { return pointer == 0 ? kNoTimeout : ReadGuest<int64_t>(pointer); }
bool ByteFlag(uint32_t value) { return (value & 0xFF) != 0; }

// Same header layout as kernel/object_exports.cpp writes: zeroed, type byte, word count at +2,
// state at +4, empty list at +8.
void InitializeHeader(uint32_t header, uint32_t bytes, uint8_t type, uint8_t size_in_words, int32_t state) {
  ZeroGuest(header, bytes);
  WriteGuest<uint8_t>(header, type);
  WriteGuest<uint8_t>(header + 2, size_in_words);
  WriteGuest<int32_t>(header + 4, state);
  WriteGuestU32(header + 8, header + 8);
  WriteGuestU32(header + 12, header + 8);
}

// Null attributes mean an unnamed object. Otherwise the name string's guest address is read from
// attributes + 4.
std::string ObjectAttributesName(uint32_t attributes) {
  return attributes == 0 ? std::string() : files::ReadGuestObjectString(ReadGuestU32(attributes + 4));
}

// Host object plus the shape of the guest header to build for it: total bytes, type byte and size
// in words.
struct NewObject {
  std::shared_ptr<Object> object;
  uint32_t header_bytes;
  uint8_t type;
  uint8_t size_in_words;
};

// Creates the object unless a live one holds the name; either way the caller
// gets a new handle.
uint32_t CreateNamedObject(uint32_t handle_out, uint32_t attributes, NewObject made) {
  const std::string name = ObjectAttributesName(attributes);
  if (!name.empty()) {
    // When the name already belongs to an object, the caller gets a handle to that object and the
    // freshly made one is dropped. Its kind and initial state are then ignored; NtCreateEvent on a
    // name held by a semaphore hands back the semaphore.
    if (std::shared_ptr<Object> existing = FindNamedObject(name)) {
      WriteGuestU32(handle_out, InsertHandle(existing));
      return kStatusObjectNameExists;
    }
  }
  // A guest copy of the header lets guest code pass this object's address to Ke* calls. If the
  // allocation returns 0, the object is still named and handed out, just without a guest header.
  uint32_t header = AllocateSystemMemory(made.header_bytes, 16);
  if (header != 0) {
    InitializeHeader(header, made.header_bytes, made.type, made.size_in_words, made.object->signal_state);
    // The semaphore limit sits at +16, the same place KeInitializeSemaphore puts it.
    if (made.object->kind == ObjectKind::Semaphore) WriteGuest<int32_t>(header + 16, made.object->limit);
    BindGuestObject(made.object, header);
  }
  if (!name.empty()) InsertNamedObject(name, made.object);
  WriteGuestU32(handle_out, InsertHandle(made.object));
  return 0;
}

// Arguments: handle out, attributes, type, initial-state byte. Type 0 makes a manual-reset event,
// and the type also becomes the header's type byte.
void NtCreateEvent(X86Context& ctx, unsigned char*) {
  const uint32_t type = StdcallArg(ctx, 3);
  auto event = std::make_shared<Object>(ObjectKind::Event);
  event->manual_reset = type == 0;
  event->signal_state = ByteFlag(StdcallArg(ctx, 4)) ? 1 : 0;
  StdcallReturn(ctx, 4, CreateNamedObject(StdcallArg(ctx, 1), StdcallArg(ctx, 2),
                                          {event, 16, static_cast<uint8_t>(type), 4}));
}

void NtCreateMutant(X86Context& ctx, unsigned char*) {
  auto mutant = std::make_shared<Object>(ObjectKind::Mutant);
  // Initial ownership gives the caller recursion 1 and state 0; an unowned mutant starts with
  // state 1.
  if (ByteFlag(StdcallArg(ctx, 3))) {
    mutant->owner = CallerOwnerId();
    mutant->recursion = 1;
    mutant->signal_state = 0;
  } else {
    mutant->signal_state = 1;
  }
  StdcallReturn(ctx, 3, CreateNamedObject(StdcallArg(ctx, 1), StdcallArg(ctx, 2), {mutant, 32, 2, 8}));
}

void NtCreateSemaphore(X86Context& ctx, unsigned char*) {
  const int32_t initial = static_cast<int32_t>(StdcallArg(ctx, 3));
  const int32_t maximum = static_cast<int32_t>(StdcallArg(ctx, 4));
  // Rejects a negative initial count, a maximum of 0 or less, and an initial count above the
  // maximum. Initial 3 with maximum 2 fails, while initial 0 with maximum 1 passes.
  if (maximum < initial || initial < 0 || maximum <= 0) return StdcallReturn(ctx, 4, kStatusInvalidParameter);
  auto semaphore = std::make_shared<Object>(ObjectKind::Semaphore);
  semaphore->signal_state = initial;
  semaphore->limit = maximum;
  StdcallReturn(ctx, 4, CreateNamedObject(StdcallArg(ctx, 1), StdcallArg(ctx, 2), {semaphore, 20, 5, 5}));
}

// Type 0 means manual reset. Bit 0 of the type picks the header type byte, the same mapping
// KeInitializeTimerEx uses for its argument.
void NtCreateTimer(X86Context& ctx, unsigned char*) {
  const uint32_t type = StdcallArg(ctx, 3);
  auto timer = std::make_shared<Object>(ObjectKind::Timer);
  timer->manual_reset = type == 0;
  StdcallReturn(ctx, 3, CreateNamedObject(StdcallArg(ctx, 1), StdcallArg(ctx, 2),
                                          {timer, 40, static_cast<uint8_t>((type & 1) + 8), 10}));
}

// The attributes are argument 3 and the concurrency is argument 4. Concurrency is only stored.
void NtCreateIoCompletion(X86Context& ctx, unsigned char*) {
  auto port = std::make_shared<IoCompletion>();
  port->concurrency = StdcallArg(ctx, 4);
  StdcallReturn(ctx, 4, CreateNamedObject(StdcallArg(ctx, 1), StdcallArg(ctx, 3), {port, 40, 4, 10}));
}

// Returns null for a null object or any kind other than IoCompletion, so callers can tell a bad
// handle from a type mismatch.
std::shared_ptr<IoCompletion> PortOf(const std::shared_ptr<Object>& object) {
  if (!object || object->kind != ObjectKind::IoCompletion) return nullptr;
  return std::static_pointer_cast<IoCompletion>(object);
}

// Arguments: handle, key out, APC-context out, status-block out, timeout pointer. The outputs are
// written only when RemoveIoCompletion returns 0; a timeout leaves them untouched. The status
// block gets status at +0 and information at +4.
void NtRemoveIoCompletion(X86Context& ctx, unsigned char*) {
  std::shared_ptr<Object> object = LookupHandle(StdcallArg(ctx, 1));
  if (!object) return StdcallReturn(ctx, 5, kStatusInvalidHandle);
  std::shared_ptr<IoCompletion> port = PortOf(object);
  if (!port) return StdcallReturn(ctx, 5, kStatusObjectTypeMismatch);
  CompletionEntry entry;
  uint32_t status = RemoveIoCompletion(*port, entry, TimeoutAt(StdcallArg(ctx, 5)));
  if (status == 0) {
    if (uint32_t key = StdcallArg(ctx, 2)) WriteGuestU32(key, entry.key);
    if (uint32_t context = StdcallArg(ctx, 3)) WriteGuestU32(context, entry.apc_context);
    if (uint32_t block = StdcallArg(ctx, 4)) {
      WriteGuestU32(block, entry.status);
      WriteGuestU32(block + 4, entry.information);
    }
  }
  StdcallReturn(ctx, 5, status);
}

// Arguments 2 to 5 become the entry's key, APC context, status and information, in that order.
void NtSetIoCompletion(X86Context& ctx, unsigned char*) {
  std::shared_ptr<Object> object = LookupHandle(StdcallArg(ctx, 1));
  if (!object) return StdcallReturn(ctx, 5, kStatusInvalidHandle);
  std::shared_ptr<IoCompletion> port = PortOf(object);
  if (!port) return StdcallReturn(ctx, 5, kStatusObjectTypeMismatch);
  PostIoCompletion(*port, StdcallArg(ctx, 2), StdcallArg(ctx, 3), StdcallArg(ctx, 4), StdcallArg(ctx, 5));
  StdcallReturn(ctx, 5, 0);
}

// An object with no guest header gets a 96-byte block for files, filled by FillGuestFileObject, or
// 32 bytes otherwise. Once bound, later calls return the same address. If the allocation fails, 0
// is written.
void ObReferenceObjectByHandle(X86Context& ctx, unsigned char*) {
  std::shared_ptr<Object> object = LookupHandle(StdcallArg(ctx, 1));
  if (!object) return StdcallReturn(ctx, 3, kStatusInvalidHandle);
  if (object->guest_header == 0) {
    const bool file = object->kind == ObjectKind::File;
    uint32_t block = AllocateSystemMemory(file ? 96 : 32, 16);
    if (block != 0) {
      BindGuestObject(object, block);
      if (file) FillGuestFileObject(object, block);
    }
  }
  if (uint32_t out = StdcallArg(ctx, 3)) WriteGuestU32(out, object->guest_header);
  StdcallReturn(ctx, 3, 0);
}

// The type argument is the guest address of a kernel type-object export, so each ordinal is
// resolved through KernelDataAddress on every call. An address not in the table matches any kind.
bool KindMatchesType(ObjectKind kind, uint32_t type) {
  struct Row {
    uint32_t ordinal;
    ObjectKind kind;
  };
  static const Row kTypes[] = {
      {16, ObjectKind::Event},        {22, ObjectKind::Mutant}, {30, ObjectKind::Semaphore},
      {31, ObjectKind::Timer},        {64, ObjectKind::IoCompletion}, {71, ObjectKind::File},
      {249, ObjectKind::Link},
  };
  for (const Row& row : kTypes) {
    if (runtime::KernelDataAddress(row.ordinal) == type) return kind == row.kind;
  }
  return true;
}

// Arguments: attributes, type, argument 3 (not read), handle out. Lookup order is named objects
// first, then guest symbolic links, then not found. A name that exists with the wrong kind fails
// without falling through to links.
void ObOpenObjectByName(X86Context& ctx, unsigned char*) {
  const uint32_t attributes = StdcallArg(ctx, 1);
  const uint32_t type = StdcallArg(ctx, 2);
  const uint32_t handle_out = StdcallArg(ctx, 4);
  if (handle_out == 0 || attributes == 0) return StdcallReturn(ctx, 4, kStatusInvalidParameter);
  const std::string name = ObjectAttributesName(attributes);
  if (name.empty()) return StdcallReturn(ctx, 4, kStatusObjectNameInvalid);
  if (std::shared_ptr<Object> object = FindNamedObject(name)) {
    if (type != 0 && !KindMatchesType(object->kind, type)) return StdcallReturn(ctx, 4, kStatusObjectTypeMismatch);
    WriteGuestU32(handle_out, InsertHandle(object));
    return StdcallReturn(ctx, 4, 0);
  }
  // Links are tried only for type 0 or the link type, and each successful open makes a new link
  // object.
  if (type == 0 || type == runtime::KernelDataAddress(249)) {
    std::string target = files::QueryGuestLink(name);
    if (!target.empty()) {
      WriteGuestU32(handle_out, InsertHandle(MakeLinkObject(target)));
      return StdcallReturn(ctx, 4, 0);
    }
  }
  // Logs only the first 16 misses.
  if (open_by_name_lines.fetch_add(1) < 16)
    LogPrint(kLogDebug, "ObOpenObjectByName: not found %s (type=%08X)", name.c_str(), type);
  StdcallReturn(ctx, 4, kStatusObjectNameNotFound);
}

// Always reports not found; only the first 8 calls are logged.
void ObReferenceObjectByName(X86Context& ctx, unsigned char*) {
  if (reference_by_name_lines.fetch_add(1) < 8) {
    LogPrint(kLogDebug, "ObReferenceObjectByName %s", files::ReadGuestObjectString(StdcallArg(ctx, 1)).c_str());
  }
  StdcallReturn(ctx, 5, kStatusObjectNameNotFound);
}

// Fast-call: the object in ecx; only the return address is popped.
void ObfDereferenceObject(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 0, 0); }

// Arguments: signal handle, wait handle, argument 3 (not read), alertable byte, timeout pointer.
// Both handles are checked and the signal kind is vetted before anything changes. A semaphore is
// released by 1, and a failed release returns its status without waiting.
void NtSignalAndWaitForSingleObjectEx(X86Context& ctx, unsigned char*) {
  std::shared_ptr<Object> signal = LookupHandle(StdcallArg(ctx, 1));
  std::shared_ptr<Object> wait = LookupHandle(StdcallArg(ctx, 2));
  if (!signal || !wait) return StdcallReturn(ctx, 5, kStatusInvalidHandle);
  uint32_t status = 0;
  switch (signal->kind) {
    case ObjectKind::Mutant: ReleaseMutantObject(signal, status); break;
    case ObjectKind::Semaphore: ReleaseSemaphoreObject(signal, 1, status); break;
    case ObjectKind::Event: SignalObject(signal); break;
    default: return StdcallReturn(ctx, 5, kStatusObjectTypeMismatch);
  }
  if (status != 0) return StdcallReturn(ctx, 5, status);
  StdcallReturn(ctx, 5, WaitForObjects({wait}, false, TimeoutAt(StdcallArg(ctx, 5)), ByteFlag(StdcallArg(ctx, 4))));
}

void KeInitializeTimerEx(X86Context& ctx, unsigned char*) {
  // Header type is argument 2 plus 8; the timer starts with state 0 in a 40-byte, 10-word header.
  InitializeHeader(StdcallArg(ctx, 1), 40, static_cast<uint8_t>(StdcallArg(ctx, 2) + 8), 10, 0);
  StdcallReturn(ctx, 2, 0);
}

// DueTime arrives by value in two stack slots.
int64_t DueByValue(const X86Context& ctx, int low_slot) {
  // Low slot first, then the high slot shifted up 32. Slots 0x89680000 and 0xFFFFFFFF give
  // 0xFFFFFFFF89680000, a negative value.
  return static_cast<int64_t>(uint64_t{StdcallArg(ctx, low_slot)} | (uint64_t{StdcallArg(ctx, low_slot + 1)} << 32));
}

// Arguments: timer, due time in slots 2 and 3, period, DPC. Cancelling first lets the return value
// report whether the timer was already armed (1) or not (0). The DPC and period are also stored at
// +32 and +36 of the guest timer.
void KeSetTimerEx(X86Context& ctx, unsigned char*) {
  const uint32_t timer_address = StdcallArg(ctx, 1);
  const int64_t due = DueByValue(ctx, 2);
  const int32_t period = static_cast<int32_t>(StdcallArg(ctx, 4));
  const uint32_t dpc = StdcallArg(ctx, 5);
  std::shared_ptr<Object> timer = GetDispatcherObject(timer_address);
  if (!timer) return StdcallReturn(ctx, 5, 0);
  bool was_armed = CancelTimerObject(timer);
  WriteGuestU32(timer_address + 32, dpc);
  WriteGuest<int32_t>(timer_address + 36, period);
  SetTimerObject(timer, due, period, dpc, {}, 0, 0);
  StdcallReturn(ctx, 5, was_armed ? 1 : 0);
}

// Same as KeSetTimerEx with period 0 and the DPC in slot 4, but the guest timer's DPC and period
// fields are left as they were.
void KeSetTimer(X86Context& ctx, unsigned char*) {
  std::shared_ptr<Object> timer = GetDispatcherObject(StdcallArg(ctx, 1));
  if (!timer) return StdcallReturn(ctx, 4, 0);
  bool was_armed = CancelTimerObject(timer);
  SetTimerObject(timer, DueByValue(ctx, 2), 0, StdcallArg(ctx, 4), {}, 0, 0);
  StdcallReturn(ctx, 4, was_armed ? 1 : 0);
}

void KeCancelTimer(X86Context& ctx, unsigned char*) {
  std::shared_ptr<Object> timer = GetDispatcherObject(StdcallArg(ctx, 1));
  // Returns 1 only when a timer exists and CancelTimerObject reports it was armed.
  StdcallReturn(ctx, 1, timer && CancelTimerObject(timer) ? 1 : 0);
}

// Arguments: handle, due-time pointer, APC routine, argument 4 (not read), APC context, argument 6
// (not read), period, previous-state out. The previous state is read under DispatcherMutex before
// the cancel. A null due pointer becomes kNoTimeout through TimeoutAt. The APC targets the calling
// thread, and only when a routine is given.
void NtSetTimerEx(X86Context& ctx, unsigned char*) {
  std::shared_ptr<Object> timer = LookupHandle(StdcallArg(ctx, 1));
  if (!timer) return StdcallReturn(ctx, 8, kStatusInvalidHandle);
  if (timer->kind != ObjectKind::Timer) return StdcallReturn(ctx, 8, kStatusObjectTypeMismatch);
  const uint32_t apc_routine = StdcallArg(ctx, 3);
  if (uint32_t previous = StdcallArg(ctx, 8)) {
    std::lock_guard<std::mutex> hold(DispatcherMutex());
    WriteGuest<uint8_t>(previous, timer->signal_state > 0 ? 1 : 0);
  }
  CancelTimerObject(timer);
  std::weak_ptr<Thread> target;
  if (apc_routine != 0) target = CurrentGuestThreadRef();
  SetTimerObject(timer, TimeoutAt(StdcallArg(ctx, 2)), static_cast<int32_t>(StdcallArg(ctx, 7)), 0, target,
                 apc_routine, StdcallArg(ctx, 5));
  StdcallReturn(ctx, 8, 0);
}

// Writes the state seen before cancelling, read under DispatcherMutex, when the second argument is
// non-null.
void NtCancelTimer(X86Context& ctx, unsigned char*) {
  std::shared_ptr<Object> timer = LookupHandle(StdcallArg(ctx, 1));
  if (!timer) return StdcallReturn(ctx, 2, kStatusInvalidHandle);
  if (uint32_t current = StdcallArg(ctx, 2)) {
    std::lock_guard<std::mutex> hold(DispatcherMutex());
    WriteGuest<uint8_t>(current, timer->signal_state > 0 ? 1 : 0);
  }
  CancelTimerObject(timer);
  StdcallReturn(ctx, 2, 0);
}

// Zeroing the 28 bytes also clears the inserted flag that KeInsertQueueDpc tests. Routine and
// context go to their fixed offsets.
void KeInitializeDpc(X86Context& ctx, unsigned char*) {
  const uint32_t dpc = StdcallArg(ctx, 1);
  ZeroGuest(dpc, 28);
  WriteGuest<uint16_t>(dpc, 19);
  WriteGuestU32(dpc + kDpcRoutine, StdcallArg(ctx, 2));
  WriteGuestU32(dpc + kDpcContext, StdcallArg(ctx, 3));
  StdcallReturn(ctx, 3, 0);
}

// Returns 1 when this call queued the DPC, and 0 when it was already inserted or its flag byte is
// outside guest memory. Arguments 2 and 3 are passed to QueueDpc.
void KeInsertQueueDpc(X86Context& ctx, unsigned char*) {
  const uint32_t dpc = StdcallArg(ctx, 1);
  unsigned char* inserted = GuestRange(dpc + kDpcInserted, 1);
  // Test and set in one step: two threads inserting one DPC queue it once.
  if (inserted == nullptr || __atomic_exchange_n(inserted, 1, __ATOMIC_SEQ_CST) != 0) {
    return StdcallReturn(ctx, 3, 0);
  }
  QueueDpc(dpc, StdcallArg(ctx, 2), StdcallArg(ctx, 3));
  StdcallReturn(ctx, 3, 1);
}

// Clears the inserted flag and returns its value before the clear, 0 when the address is outside
// guest memory.
void KeRemoveQueueDpc(X86Context& ctx, unsigned char*) {
  unsigned char* inserted = GuestRange(StdcallArg(ctx, 1) + kDpcInserted, 1);
  uint32_t before = inserted == nullptr ? 0 : __atomic_exchange_n(inserted, 0, __ATOMIC_SEQ_CST);
  StdcallReturn(ctx, 1, before);
}

// Body for exports with a constant answer, e.g. Fixed<1, 1> pops one slot and returns 1.
template <int kArgs, uint32_t kResult>
void Fixed(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, kArgs, kResult);
}

// The vector is the level plus 48, so level 3 gives 51. A non-null second argument receives the
// level as a byte.
void HalGetInterruptVector(X86Context& ctx, unsigned char*) {
  const uint32_t level = StdcallArg(ctx, 1);
  if (uint32_t irql = StdcallArg(ctx, 2)) WriteGuest<uint8_t>(irql, static_cast<uint8_t>(level));
  StdcallReturn(ctx, 2, level + 48);
}

// Runs the guest routine on the calling thread with the context as its single argument. Only the
// low byte of its result is returned, as a BOOLEAN.
void KeSynchronizeExecution(X86Context& ctx, unsigned char*) {
  const uint32_t routine = StdcallArg(ctx, 2);
  const uint32_t context = StdcallArg(ctx, 3);
  uint32_t result = runtime::CallGuest(ctx, routine, &context, 1);
  StdcallReturn(ctx, 3, result & 0xFF);
}

}  // namespace

void RegisterObjectServiceExports() {
  struct Row {
    uint32_t ordinal;
    const char* name;
    TranslatedFunction handler;
  };
  static const Row kRows[] = {
      {189, "NtCreateEvent", NtCreateEvent},
      {192, "NtCreateMutant", NtCreateMutant},
      {193, "NtCreateSemaphore", NtCreateSemaphore},
      {194, "NtCreateTimer", NtCreateTimer},
      {191, "NtCreateIoCompletion", NtCreateIoCompletion},
      {223, "NtRemoveIoCompletion", NtRemoveIoCompletion},
      {227, "NtSetIoCompletion", NtSetIoCompletion},
      {246, "ObReferenceObjectByHandle", ObReferenceObjectByHandle},
      {243, "ObOpenObjectByName", ObOpenObjectByName},
      {247, "ObReferenceObjectByName", ObReferenceObjectByName},
      {250, "ObfDereferenceObject", ObfDereferenceObject},
      {230, "NtSignalAndWaitForSingleObjectEx", NtSignalAndWaitForSingleObjectEx},
      {113, "KeInitializeTimerEx", KeInitializeTimerEx},
      {150, "KeSetTimerEx", KeSetTimerEx},
      {149, "KeSetTimer", KeSetTimer},
      {97, "KeCancelTimer", KeCancelTimer},
      {229, "NtSetTimerEx", NtSetTimerEx},
      {185, "NtCancelTimer", NtCancelTimer},
      {107, "KeInitializeDpc", KeInitializeDpc},
      {119, "KeInsertQueueDpc", KeInsertQueueDpc},
      {137, "KeRemoveQueueDpc", KeRemoveQueueDpc},
      {109, "KeInitializeInterrupt", Fixed<7, 0>},
      {98, "KeConnectInterrupt", Fixed<1, 1>},
      {100, "KeDisconnectInterrupt", Fixed<1, 1>},
      {44, "HalGetInterruptVector", HalGetInterruptVector},
      {153, "KeSynchronizeExecution", KeSynchronizeExecution},
  };
  for (const Row& row : kRows) runtime::RegisterKernelExport(row.ordinal, row.name, row.handler);
}

}  // namespace kernel
