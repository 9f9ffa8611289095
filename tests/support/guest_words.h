#pragma once

#include <cstdint>
#include <initializer_list>

#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace test_support {

// Guest system memory holding `words` in order; returns its address.
inline uint32_t GuestWords(std::initializer_list<uint32_t> words) {
  const uint32_t address = kernel::AllocateSystemMemory(static_cast<uint32_t>(4 * words.size()), 16);
  uint32_t at = address;
  for (uint32_t w : words) {
    kernel::WriteGuestU32(at, w);
    at += 4;
  }
  return address;
}

}  // namespace test_support
