/*
 * Implements SHA-256 over a caller-held Sha256Context. Sha256Update copies bytes into the 64-byte
 * block and compresses each full block, adding 512 to bit_count. Sha256FinalHex pads the tail,
 * appends the message length in bits and renders the eight state words as hex. Sha256Hex runs
 * these steps on a fresh context.
 */
#include "updater/sha256.h"

namespace zemtar {

namespace {

// One constant is added in each round i of Sha256Compress.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass n from 2 to 25, so the 32 - n shift never reaches 32, which would be undefined for
// a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// Reads the block as sixteen big-endian words (bytes 61 62 63 80 give 0x61626380) and expands them
// to 64. It runs 64 rounds on copies of the state, then adds the results back into the state.
void Sha256Compress(Sha256Context& context, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t(block[i * 4]) << 24) | (uint32_t(block[i * 4 + 1]) << 16) |
           (uint32_t(block[i * 4 + 2]) << 8) | uint32_t(block[i * 4 + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = context.state[0], b = context.state[1], c = context.state[2], d = context.state[3];
  uint32_t e = context.state[4], f = context.state[5], g = context.state[6], h = context.state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + ch + kRoundConstants[i] + w[i];
    uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  context.state[0] += a;
  context.state[1] += b;
  context.state[2] += c;
  context.state[3] += d;
  context.state[4] += e;
  context.state[5] += f;
  context.state[6] += g;
  context.state[7] += h;
}

void Sha256Update(Sha256Context& context, const void* bytes, size_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length; ++i) {
    context.block[context.block_fill++] = in[i];
    // A full block is compressed at once, so block_fill stays in 0..63 between calls and bit_count
    // covers only compressed bytes.
    if (context.block_fill == 64) {
      Sha256Compress(context, context.block);
      context.bit_count += 512;
      context.block_fill = 0;
    }
  }
}

std::string Sha256FinalHex(Sha256Context& context) {
  // The length is taken before padding. For example, 3 buffered bytes and no compressed blocks
  // give 24.
  uint64_t total_bits = context.bit_count + 8 * context.block_fill;
  context.block[context.block_fill++] = 0x80;
  // The 0x80 marker must leave 8 bytes for the length. With 55 bytes buffered the fill reaches 56
  // and one block suffices. With 56 it reaches 57, so a zero-padded extra block is compressed
  // first.
  if (context.block_fill > 56) {
    while (context.block_fill < 64) context.block[context.block_fill++] = 0;
    Sha256Compress(context, context.block);
    context.block_fill = 0;
  }
  while (context.block_fill < 56) context.block[context.block_fill++] = 0;
  // The length goes big-endian into the last 8 bytes, so 24 bits puts 0x18 in block[63].
  for (int i = 0; i < 8; ++i) context.block[56 + i] = uint8_t(total_bits >> (56 - 8 * i));
  Sha256Compress(context, context.block);

  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  // Each word gives eight digits, high nibble first, so the eight words make 64 digits.
  for (uint32_t word : context.state) {
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kDigits[(word >> shift) & 0xF]);
  }
  return hex;
}

std::string Sha256Hex(const void* bytes, size_t length) {
  Sha256Context context;
  if (bytes != nullptr && length != 0) Sha256Update(context, bytes, length);
  return Sha256FinalHex(context);
}

}  // namespace zemtar
