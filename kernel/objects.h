#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Kernel objects: the host side of every guest synchronisation object, bound
// to its guest dispatcher header, plus the handle and name tables. Objects
// are held by shared_ptr; the handle table, the binding table, waits and
// callers keep them alive.

namespace kernel {

enum class ObjectKind : uint8_t {
  Event = 0,
  Semaphore = 1,
  Mutant = 2,
  Timer = 3,
  Thread = 4,
  File = 5,
  Link = 6,
  IoCompletion = 8,
  ForeignThread = 9,
};

constexpr uint32_t kCurrentThreadHandle = 0xFFFFFFFE;
constexpr uint32_t kObjectMarker = 0x4A424F4B;  // "KOBJ"

struct WaitBlock;

class Object {
 public:
  explicit Object(ObjectKind object_kind) : kind(object_kind) {}
  virtual ~Object() = default;

  ObjectKind kind;
  uint32_t guest_header = 0;
  // Guarded by the dispatcher mutex; mirrored to guest_header + 4.
  int32_t signal_state = 0;
  int32_t limit = 0;  // semaphore maximum; 0 means none
  bool manual_reset = false;
  uint32_t owner = 0;  // mutant: KTHREAD of the owner, 1 for a host owner
  int32_t recursion = 0;
  std::vector<WaitBlock*> waiters;  // in order of registration
  std::string name;
};

// The object of a guest dispatcher header, made on first use from the
// header's type and state; null for address 0.
std::shared_ptr<Object> GetDispatcherObject(uint32_t header);
// Ties an object to a guest header (writes the binding id and "KOBJ" into
// the header, except for files).
void BindGuestObject(const std::shared_ptr<Object>& object, uint32_t header);

uint32_t InsertHandle(std::shared_ptr<Object> object);
// Null when the table does not hold the handle; kCurrentThreadHandle gives
// the calling guest thread (null on other host threads).
std::shared_ptr<Object> LookupHandle(uint32_t handle);
bool CloseObjectHandle(uint32_t handle);
// A new handle to the same object, or 0.
uint32_t DuplicateObjectHandle(uint32_t handle);

// Exact name first, then a case-insensitive match; only live objects.
std::shared_ptr<Object> FindNamedObject(const std::string& name);
void InsertNamedObject(const std::string& name, const std::shared_ptr<Object>& object);

// Stores the state and mirrors it to the guest header. The caller holds the
// dispatcher mutex.
void SetSignalState(Object& object, int32_t value);

// Every mutant the binding and handle tables hold (for thread exit).
std::vector<std::shared_ptr<Object>> CollectMutants();

}  // namespace kernel
