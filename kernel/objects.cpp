/*
 * Keeps three process-wide tables, each behind its own mutex: guest dispatcher header address to
 * host Object plus a binding id, handle number to Object, and name to a weak reference.
 * GetDispatcherObject returns the bound object while the header still carries the marker and
 * binding id written when it was bound. Otherwise it builds a fresh object from the header's type
 * byte and state word and binds that instead, so a header the guest has reinitialised gets a new
 * object. SetSignalState keeps the host state and the header's state word in step.
 */
#include "kernel/objects.h"

#include <cctype>
#include <mutex>
#include <unordered_map>

#include "base/log.h"
#include "kernel/guest_access.h"
#include "kernel/threads.h"
#include "runtime/dispatch.h"

namespace kernel {
namespace {

// The id is the value stamped at header + 8; lookup compares the two to tell a live binding from a
// header the guest has since rewritten.
struct Binding {
  std::shared_ptr<Object> object;
  uint32_t id;
};

std::mutex binding_mutex;
std::unordered_map<uint32_t, Binding> bindings;
// Each bind takes the next id, so rebinding a header stamps a value different from the stale one.
uint32_t next_binding_id = 1;

std::mutex handle_mutex;
std::unordered_map<uint32_t, std::shared_ptr<Object>> handles;
// Handles step by 4 from here: the first is 0x1000, the next 0x1004.
uint32_t next_handle = 0x1000;

std::mutex name_mutex;
// Weak references, so naming an object does not keep it alive; an entry whose object has died
// stays until the name is inserted again.
std::unordered_map<std::string, std::weak_ptr<Object>> names;

// Caller holds binding_mutex. Replaces any earlier binding for this header. File headers are never
// stamped, and lookup accepts a file binding without checking the stamp.
void BindLocked(const std::shared_ptr<Object>& object, uint32_t header) {
  object->guest_header = header;
  uint32_t id = next_binding_id++;
  bindings[header] = {object, id};
  if (object->kind != ObjectKind::File) {
    WriteGuestU32(header + 8, id);
    WriteGuestU32(header + 12, kObjectMarker);
  }
}

// Each byte goes through unsigned char before toupper, so bytes of 0x80 and above are valid
// arguments; strings of different lengths never match.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<Object> GetDispatcherObject(uint32_t header) {
  // Address 0 is never looked up or bound.
  if (header == 0) return nullptr;
  std::lock_guard lock(binding_mutex);
  auto it = bindings.find(header);
  if (it != bindings.end()) {
    const Binding& binding = it->second;
    // A binding counts only if it is a file, or if both the marker at +12 and the id at +8 still
    // match; otherwise a new object is built below.
    if (binding.object->kind == ObjectKind::File ||
        (ReadGuestU32(header + 12) == kObjectMarker && ReadGuestU32(header + 8) == binding.id)) {
      return binding.object;
    }
  }
  // The type byte sits at the header's start and the signed state word at +4.
  uint8_t type = ReadGuest<uint8_t>(header);
  int32_t state = ReadGuest<int32_t>(header + 4);
  std::shared_ptr<Object> object;
  switch (type) {
    case 0:
    case 1:
      object = std::make_shared<Object>(ObjectKind::Event);
      // Types 0 and 1 are events; type 0 is manual-reset.
      object->manual_reset = type == 0;
      object->signal_state = state;
      break;
    case 2:
      object = std::make_shared<Object>(ObjectKind::Mutant);
      object->signal_state = state;
      break;
    case 5:
      object = std::make_shared<Object>(ObjectKind::Semaphore);
      object->signal_state = state;
      // The semaphore maximum comes from header + 16.
      object->limit = ReadGuest<int32_t>(header + 16);
      break;
    case 6:
      // A thread's record keeps its thread even after the guest scribbled
      // over the marker.
      if (it != bindings.end()) return it->second.object;
      // A thread header that was never bound becomes a ForeignThread with no state copied.
      object = std::make_shared<Object>(ObjectKind::ForeignThread);
      break;
    case 8:
    case 9:
      object = std::make_shared<Object>(ObjectKind::Timer);
      object->manual_reset = type == 8;
      object->signal_state = state;
      break;
    // An unknown type is logged, and the current guest thread's registers are dumped if there is
    // one; the header then backs a manual-reset event carrying its state.
    default: {
      LogPrint(kLogWarning, "objects: unknown dispatcher type %u at %08X", type, header);
      if (Thread* thread = CurrentGuestThread(); thread != nullptr && thread->context != nullptr) {
        runtime::DumpGuestRegisters(*thread->context, 64);
      }
      object = std::make_shared<Object>(ObjectKind::Event);
      object->manual_reset = true;
      object->signal_state = state;
      break;
    }
  }
  // Rebinding overwrites the stale entry, so the table drops its reference to the old object.
  BindLocked(object, header);
  return object;
}

void BindGuestObject(const std::shared_ptr<Object>& object, uint32_t header) {
  std::lock_guard lock(binding_mutex);
  BindLocked(object, header);
}

uint32_t InsertHandle(std::shared_ptr<Object> object) {
  std::lock_guard lock(handle_mutex);
  uint32_t handle = next_handle;
  next_handle += 4;
  handles[handle] = std::move(object);
  return handle;
}

std::shared_ptr<Object> LookupHandle(uint32_t handle) {
  if (handle == kCurrentThreadHandle) return CurrentGuestThreadRef();
  std::lock_guard lock(handle_mutex);
  auto it = handles.find(handle);
  return it == handles.end() ? nullptr : it->second;
}

bool CloseObjectHandle(uint32_t handle) {
  std::shared_ptr<Object> released;  // destroyed outside the lock
  std::lock_guard lock(handle_mutex);
  auto it = handles.find(handle);
  if (it == handles.end()) return false;
  // Locals are destroyed in reverse order, so the lock is released before this reference goes and
  // any destructor runs unlocked.
  released = std::move(it->second);
  handles.erase(it);
  return true;
}

uint32_t DuplicateObjectHandle(uint32_t handle) {
  // LookupHandle releases handle_mutex before InsertHandle takes it again. kCurrentThreadHandle
  // yields a real handle to the calling thread.
  std::shared_ptr<Object> object = LookupHandle(handle);
  return object == nullptr ? 0 : InsertHandle(std::move(object));
}

std::shared_ptr<Object> FindNamedObject(const std::string& name) {
  std::lock_guard lock(name_mutex);
  auto exact = names.find(name);
  if (exact != names.end()) {
    // An exact entry whose object has died falls through to the case-insensitive scan.
    if (auto object = exact->second.lock()) return object;
  }
  // Linear scan of every name; with several case variants alive, which one is returned depends on
  // unordered_map order.
  for (auto& [key, weak] : names) {
    if (!SameNameIgnoringCase(key, name)) continue;
    if (auto object = weak.lock()) return object;
  }
  return nullptr;
}

void InsertNamedObject(const std::string& name, const std::shared_ptr<Object>& object) {
  std::lock_guard lock(name_mutex);
  // A later object under the same name replaces the earlier entry.
  object->name = name;
  names[name] = object;
}

void SetSignalState(Object& object, int32_t value) {
  object.signal_state = value;
  // An object with no header keeps its state on the host only.
  if (object.guest_header != 0) WriteGuest<int32_t>(object.guest_header + 4, value);
}

// An object that is both bound and held by a handle appears twice. The two locks are taken one
// after the other, never together.
std::vector<std::shared_ptr<Object>> CollectMutants() {
  std::vector<std::shared_ptr<Object>> mutants;
  {
    std::lock_guard lock(binding_mutex);
    for (auto& [header, binding] : bindings) {
      if (binding.object->kind == ObjectKind::Mutant) mutants.push_back(binding.object);
    }
  }
  std::lock_guard lock(handle_mutex);
  for (auto& [handle, object] : handles) {
    if (object->kind == ObjectKind::Mutant) mutants.push_back(object);
  }
  return mutants;
}

}  // namespace kernel
