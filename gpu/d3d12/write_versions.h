#pragma once

#include <cstdint>

// The write-version table: title threads stamp guest ranges the CPU wrote,
// and the render thread's caches compare the stamp of a resource's first
// 64-byte granule with the one they saw. Distant granules share slots, so a
// changed version only means "look again".

namespace gpu {

// Stamps the granule of the header's data (and of its parent texture's data
// for a surface with a parent). Nothing for header 0.
void MarkWritten(uint32_t header);

// Stamps every granule of the first 4 MiB of the range. Nothing for 0.
void MarkRangeWritten(uint32_t address, uint32_t count);

// The version in the slot of an address, untranslated.
uint64_t WriteVersion(uint32_t address);

// The slot of a guest address: one per 64-byte granule, folded to 65536.
inline uint32_t WriteVersionSlot(uint32_t address) { return ((address >> 6) & 0xFFFF) ^ (address >> 18); }

}  // namespace gpu
