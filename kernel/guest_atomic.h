#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/guest_memory.h"

// A guest word that one host thread writes while another reads it: relaxed
// atomic loads and stores, so the two never race. The word is 4-byte
// aligned. Like the copies in guest_access.h they hold a HostGuestAccess and
// leave an uncommitted word alone: the load gives 0, the store false.

namespace kernel {

inline uint32_t LoadGuestU32Relaxed(uint32_t address) {
  HostGuestAccess access;
  if (!IsGuestRangeCommitted(address, 4)) return 0;
  return std::atomic_ref(*reinterpret_cast<uint32_t*>(GetGuestBase() + address)).load(std::memory_order_relaxed);
}

inline bool StoreGuestU32Relaxed(uint32_t address, uint32_t value) {
  HostGuestAccess access;
  if (!IsGuestRangeCommitted(address, 4)) return false;
  std::atomic_ref(*reinterpret_cast<uint32_t*>(GetGuestBase() + address)).store(value, std::memory_order_relaxed);
  return true;
}

}  // namespace kernel
