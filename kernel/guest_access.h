#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel/guest_memory.h"

// Range-checked access to guest memory for host code that reads or writes
// where the guest says. The copies below check that the pages are committed
// and hold a HostGuestAccess while they copy, so they are safe on any thread
// against the guest freeing the memory: an uncommitted page makes them fail.
// GuestRange only checks the 4 GB bounds; what its pointer touches is the
// caller's business.

namespace kernel {

inline bool IsGuestRange(uint32_t address, uint64_t length) {
  return GetGuestBase() != nullptr && uint64_t{address} + length <= 0x100000000ull;
}

// Host pointer for [address, address + length), or null when out of range.
inline unsigned char* GuestRange(uint32_t address, uint64_t length) {
  return IsGuestRange(address, length) ? GetGuestBase() + address : nullptr;
}

inline bool CopyFromGuest(void* to, uint32_t address, uint64_t length) {
  if (length == 0) return IsGuestRange(address, 0);
  HostGuestAccess access;
  if (!IsGuestRangeCommitted(address, length)) return false;
  std::memcpy(to, GetGuestBase() + address, length);
  return true;
}

inline bool CopyToGuest(uint32_t address, const void* from, uint64_t length) {
  if (length == 0) return IsGuestRange(address, 0);
  HostGuestAccess access;
  if (!IsGuestRangeCommitted(address, length)) return false;
  std::memcpy(GetGuestBase() + address, from, length);
  return true;
}

inline bool ZeroGuest(uint32_t address, uint64_t length) {
  if (length == 0) return IsGuestRange(address, 0);
  HostGuestAccess access;
  if (!IsGuestRangeCommitted(address, length)) return false;
  std::memset(GetGuestBase() + address, 0, length);
  return true;
}

// A value of trivially copyable T at a guest address; T{} when out of range.
template <typename T>
T ReadGuest(uint32_t address) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value{};
  CopyFromGuest(&value, address, sizeof(T));
  return value;
}

template <typename T>
bool WriteGuest(uint32_t address, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  return CopyToGuest(address, &value, sizeof(T));
}

inline uint32_t ReadGuestU32(uint32_t address) { return ReadGuest<uint32_t>(address); }
inline bool WriteGuestU32(uint32_t address, uint32_t value) { return WriteGuest(address, value); }

}  // namespace kernel
