#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-4), streaming and one-shot. The download feeds each
// chunk as it writes it, so an archive is never read back for its digest.
namespace zemtar {

struct Sha256Context {
  uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block[64] = {};
  uint64_t bit_count = 0;   // bits of the blocks already compressed
  uint64_t block_fill = 0;  // bytes waiting in `block`, 0..63
};

void Sha256Compress(Sha256Context& context, const uint8_t* block);
void Sha256Update(Sha256Context& context, const void* bytes, size_t length);
// Finishes the message: 64 lower-case hex digits. The context is spent.
std::string Sha256FinalHex(Sha256Context& context);
// Null or empty input hashes the empty message.
std::string Sha256Hex(const void* bytes, size_t length);

}  // namespace zemtar
