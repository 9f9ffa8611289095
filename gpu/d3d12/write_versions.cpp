/*
 * Keeps one relaxed-atomic version per slot of WriteVersionSlot. Both marking functions draw a
 * fresh number from a shared counter and stamp it, and WriteVersion reads a slot back.
 */
#include "gpu/d3d12/write_versions.h"

#include <algorithm>
#include <atomic>

#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

// Relaxed atomics: stamps and reads race by design, but never tear.
std::atomic<uint64_t> g_versions[65536];
std::atomic<uint64_t> g_version_counter{0};

void Stamp(uint32_t address, uint64_t version) {
  g_versions[WriteVersionSlot(address)].store(version, std::memory_order_relaxed);
}

}  // namespace

void MarkWritten(uint32_t header) {
  if (header == 0) return;
  // Versions start at 1, so 0 means a slot was never stamped.
  const uint64_t version = g_version_counter.fetch_add(1) + 1;
  const uint32_t common = kernel::ReadGuestU32(header);
  Stamp(kernel::PhysicalToVirtual(kernel::ReadGuestU32(header + 4)), version);
  const uint32_t parent = kernel::ReadGuestU32(header + 20);
  // Only headers whose first word has 5 in bits 16 to 18 also stamp the parent's data, with the
  // same version.
  if (((common >> 16) & 7) == 5 && parent != 0) {
    Stamp(kernel::PhysicalToVirtual(kernel::ReadGuestU32(parent + 4)), version);
  }
}

void MarkRangeWritten(uint32_t address, uint32_t count) {
  if (address == 0 || count == 0) return;
  // The address goes through its physical address and back, then is stamped every 64 bytes up to 4
  // MiB.
  const uint32_t base = kernel::PhysicalToVirtual(kernel::GetPhysicalAddress(address));
  const uint64_t version = g_version_counter.fetch_add(1) + 1;
  const uint32_t limit = std::min<uint32_t>(count, 4u << 20);
  for (uint32_t offset = 0; offset < limit; offset += 64) Stamp(base + offset, version);
}

uint64_t WriteVersion(uint32_t address) {
  return g_versions[WriteVersionSlot(address)].load(std::memory_order_relaxed);
}

}  // namespace gpu
