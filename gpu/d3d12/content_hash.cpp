/*
 * Hashes byte ranges to 64 bits and applies that hash to guest memory, reading large ranges only
 * in samples.
 */
#include "gpu/d3d12/content_hash.h"

#include <algorithm>
#include <cstring>

#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

constexpr uint64_t kP1 = 0x9e3779b185ebca87ull;
constexpr uint64_t kP2 = 0xc2b2ae3d27d4eb4full;

uint64_t MixWithoutLastStep(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x;
}

uint64_t Mix(uint64_t x) {
  x = MixWithoutLastStep(x);
  return x ^ (x >> 31);
}

uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;  // the host is little-endian, like the guest
}

}  // namespace

uint64_t ContentHash(const uint8_t* data, uint64_t n, uint64_t seed) {
  // The four lanes start from different seeds. The length also goes into lane a, so inputs of
  // different lengths start apart.
  uint64_t a = (n + kP1) ^ seed;
  uint64_t b = seed ^ kP2;
  uint64_t c = seed + kP1;
  uint64_t d = seed - kP2;
  uint64_t at = 0;
  // Whole 32-byte blocks feed one 8-byte word to each lane. Remaining 8-byte words, then single
  // bytes, fold into h, so a 45-byte input takes one block, one word and five bytes.
  for (; at + 32 <= n; at += 32) {
    a = (a ^ Word(data + at) * kP2) * kP1;
    b = (b ^ Word(data + at + 8) * kP2) * kP1;
    c = (c ^ Word(data + at + 16) * kP2) * kP1;
    d = (d ^ Word(data + at + 24) * kP2) * kP1;
  }
  uint64_t h = MixWithoutLastStep(a) ^ MixWithoutLastStep(c + kP2) ^ MixWithoutLastStep(d);
  h = h ^ (h >> 31) ^ (Mix(b) * kP1);
  for (; at + 8 <= n; at += 8) h = Mix(h ^ Word(data + at) * kP2);
  for (; at < n; ++at) h = (h ^ data[at]) * 0x100000001b3ull;
  return Mix(h);
}

uint64_t GuestRangeHash(uint32_t address, uint32_t size, uint64_t* hashed_bytes) {
  // The seed depends on size, so empty or uncommitted ranges of different sizes still hash
  // differently.
  const uint64_t seed = Mix(size ^ 0x9e3779b97f4a7c15ull);
  const uint8_t* data = kernel::GuestRange(address, size);
  if (data == nullptr || size == 0 || !kernel::IsGuestRangeCommitted(address, size)) {
    return ContentHash(nullptr, 0, seed);
  }
  if (size <= 0x80000) {
    if (hashed_bytes != nullptr) *hashed_bytes += size;
    return ContentHash(data, size, seed);
  }
  uint64_t h = seed;
  uint64_t sampled = 0;
  // A 1 MiB range takes 256 steps of 4096, each hashing 256 bytes chained through the seed with
  // the offset mixed in. Adding the last 256 bytes, 65,792 bytes are read.
  for (uint64_t offset = 0; offset < size; offset += 4096) {
    const uint64_t n = std::min<uint64_t>(size - offset, 256);
    h = ContentHash(data + offset, n, h ^ offset);
    sampled += n;
  }
  h = ContentHash(data + size - 256, 256, h ^ size);
  if (hashed_bytes != nullptr) *hashed_bytes += sampled + 256;
  return h;
}

}  // namespace gpu
