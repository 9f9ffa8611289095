/*
 * Hashes bytes in 16-byte blocks, folding each into the state with a 64×64 to 128-bit multiply
 * whose halves are XORed. It then folds in the tail and, last, the length.
 */
#include "gpu/shadergen/hash64.h"

#include <cstring>

namespace gpu {
namespace {

__extension__ typedef unsigned __int128 Uint128;

uint64_t Fold(uint64_t a, uint64_t b) {
  Uint128 product = static_cast<Uint128>(a) * b;
  return static_cast<uint64_t>(product >> 64) ^ static_cast<uint64_t>(product);
}

// Little-endian load at any alignment (the host is little-endian).
uint64_t LoadWord(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

}  // namespace

uint64_t Hash64(const void* data, size_t length, uint64_t seed) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t h = seed ^ kHashK0;
  size_t offset = 0;
  for (; offset + 16 <= length; offset += 16) {
    h ^= LoadWord(bytes + offset + 8);
    h = Fold(h, LoadWord(bytes + offset) ^ kHashK1);
  }
  const size_t rest = length - offset;
  if (rest > 0) {
    uint64_t v = 0;
    // A tail of 8 to 15 bytes is read as two overlapping words, one starting at offset and one
    // ending at length, so no read passes the end of the buffer.
    if (rest >= 8) {
      h ^= LoadWord(bytes + length - 8);
      v = LoadWord(bytes + offset);
    } else {
      for (size_t i = 0; i < rest; ++i) v |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
    }
    h ^= rest;
    h = Fold(h, v ^ kHashK1);
  }
  return Fold(h ^ kHashK0, static_cast<uint64_t>(length) ^ kHashK1);
}

}  // namespace gpu
