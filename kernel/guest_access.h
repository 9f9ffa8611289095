#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel/guest_memory.h"

// Range-checked access to guest memory for host code that reads or writes
// where the guest says. A range is valid when it lies inside the 4 GB guest
// space; whether its pages are committed is the guest's business (touching an
// uncommitted page is a guest fault, as on the console).

namespace kernel {

inline bool IsGuestRange(uint32_t address, uint64_t length) {
  return GetGuestBase() != nullptr && uint64_t{address} + length <= 0x100000000ull;
}

// Host pointer for [address, address + length), or null when out of range.
inline unsigned char* GuestRange(uint32_t address, uint64_t length) {
  return IsGuestRange(address, length) ? GetGuestBase() + address : nullptr;
}

inline bool CopyFromGuest(void* to, uint32_t address, uint64_t length) {
  unsigned char* p = GuestRange(address, length);
  if (p == nullptr) return false;
  std::memcpy(to, p, length);
  return true;
}

inline bool CopyToGuest(uint32_t address, const void* from, uint64_t length) {
  unsigned char* p = GuestRange(address, length);
  if (p == nullptr) return false;
  std::memcpy(p, from, length);
  return true;
}

inline bool ZeroGuest(uint32_t address, uint64_t length) {
  unsigned char* p = GuestRange(address, length);
  if (p == nullptr) return false;
  std::memset(p, 0, length);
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
