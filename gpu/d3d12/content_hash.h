#pragma once

#include <cstdint>

// The renderer's hash of guest memory: tells apart what the CPU changed under
// a render target or texture since the renderer last looked.

namespace gpu {

// 64-bit hash of n bytes (words read little-endian).
uint64_t ContentHash(const uint8_t* data, uint64_t n, uint64_t seed);

// Hash of [address, address + size) of guest memory. Ranges above 512 KiB are
// sampled: 256 bytes of every 4 KiB and the last 256 bytes. A range that is
// not committed guest memory hashes as empty. `hashed_bytes`, when given, is
// increased by the bytes read.
uint64_t GuestRangeHash(uint32_t address, uint32_t size, uint64_t* hashed_bytes = nullptr);

}  // namespace gpu
