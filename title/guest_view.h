#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "kernel/guest_memory.h"

// Guarded access to the game's own objects at the executable's fixed
// addresses. A range is usable when guest memory exists, it starts at or
// above 0x10000, does not wrap, and the pages of its first and last byte are
// committed. A failed guard means "not available", never a fault.
namespace title {

bool GuestRangeValid(uint32_t address, uint32_t length);

template <typename T>
std::optional<T> Peek(uint32_t address) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!GuestRangeValid(address, sizeof(T))) return std::nullopt;
  T value;
  std::memcpy(&value, kernel::GetGuestBase() + address, sizeof(T));
  return value;
}

// A float that is present and finite.
inline std::optional<float> PeekFloat(uint32_t address) {
  std::optional<float> v = Peek<float>(address);
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

template <typename T>
bool Poke(uint32_t address, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!GuestRangeValid(address, sizeof(T))) return false;
  std::memcpy(kernel::GetGuestBase() + address, &value, sizeof(T));
  return true;
}

// Fields of an object already checked as a whole: no further guard.
template <typename T>
T Field(uint32_t object, uint32_t offset) {
  T value;
  std::memcpy(&value, kernel::GetGuestBase() + object + offset, sizeof(T));
  return value;
}
template <typename T>
void SetField(uint32_t object, uint32_t offset, T value) {
  std::memcpy(kernel::GetGuestBase() + object + offset, &value, sizeof(T));
}

}  // namespace title
