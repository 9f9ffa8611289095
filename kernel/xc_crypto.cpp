/*
 * Computes SHA-1, HMAC-SHA1 and RC4 over host memory. Sha1Update collects input in the context's
 * 64-byte block and runs Compress on each full block; Sha1Final adds the padding through
 * Sha1Update and then reads out the state. HmacSha1 is built from three SHA-1 contexts. RC4 keeps
 * its permutation and both indices in Rc4State, so a keystream can continue across calls.
 */
#include "kernel/xc_crypto.h"

#include <cstring>

namespace kernel {
namespace {

// Only ever called with 1, 5 and 30, so the right shift by 32 - n never reaches 32.
inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void Compress(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    // Input bytes are read as big-endian words, as SHA-1 requires.
    w[t] = (static_cast<uint32_t>(block[4 * t]) << 24) | (static_cast<uint32_t>(block[4 * t + 1]) << 16) |
           (static_cast<uint32_t>(block[4 * t + 2]) << 8) | block[4 * t + 3];
  }
  // Expands the 16 message words to the 80 words the rounds use.
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  // Four groups of 20 rounds, each with its own mixing function and constant.
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void Sha1Init(Sha1Context& context) {
  std::memset(&context, 0, sizeof(context));
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.state[4] = 0xC3D2E1F0;
}

void Sha1Update(Sha1Context& context, const void* bytes, uint64_t length) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    // Bytes already waiting in the block. With count 60 and 10 new bytes, 4 bytes fill the block
    // and it is compressed, then the other 6 start the next block.
    uint32_t used = static_cast<uint32_t>(context.count % 64);
    uint32_t take = 64 - used;
    if (take > length) take = static_cast<uint32_t>(length);
    std::memcpy(context.block + used, in, take);
    context.count += take;
    in += take;
    length -= take;
    if (used + take == 64) Compress(context.state, context.block);
  }
}

void Sha1Final(Sha1Context& context, uint8_t digest[20]) {
  // Taken before padding, because the padding goes through Sha1Update and raises count.
  uint64_t bits = context.count * 8;
  uint8_t pad[72] = {0x80};
  uint32_t used = static_cast<uint32_t>(context.count % 64);
  // Pads so that the length lands in the last 8 bytes of a block. Used 10 gives 46 and one block;
  // used 60 gives 60 and two blocks; the largest case, used 56, fills all 72 bytes of pad.
  uint32_t pad_length = (used < 56) ? 56 - used : 120 - used;
  // The message length in bits, written big-endian.
  for (int i = 0; i < 8; ++i) pad[pad_length + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Sha1Update(context, pad, pad_length + 8);
  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(context.state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(context.state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(context.state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(context.state[i]);
  }
}

void HmacSha1(const void* key, uint64_t key_length, const void* data1, uint64_t length1,
              const void* data2, uint64_t length2, uint8_t digest[20]) {
  uint8_t block_key[64] = {};
  // A key longer than a block is replaced by its 20-byte digest, and the rest of the block stays
  // zero.
  if (key_length > 64) {
    Sha1Context c;
    Sha1Init(c);
    Sha1Update(c, key, key_length);
    Sha1Final(c, block_key);
  } else if (key_length > 0) {
    std::memcpy(block_key, key, key_length);
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = block_key[i] ^ 0x36;
  Sha1Context inner;
  Sha1Init(inner);
  Sha1Update(inner, pad, 64);
  // The two data parts are hashed as one message; a null part is skipped whatever its length.
  if (data1 != nullptr) Sha1Update(inner, data1, length1);
  if (data2 != nullptr) Sha1Update(inner, data2, length2);
  uint8_t inner_digest[20];
  Sha1Final(inner, inner_digest);
  for (int i = 0; i < 64; ++i) pad[i] = block_key[i] ^ 0x5C;
  Sha1Context outer;
  Sha1Init(outer);
  Sha1Update(outer, pad, 64);
  Sha1Update(outer, inner_digest, 20);
  Sha1Final(outer, digest);
}

void Rc4Key(Rc4State& state, const void* key, uint64_t key_length) {
  for (int i = 0; i < 256; ++i) state.s[i] = static_cast<uint8_t>(i);
  state.i = 0;
  state.j = 0;
  // With no key bytes the modulo below would divide by zero, so the permutation stays the
  // identity.
  if (key_length == 0) return;
  const auto* k = static_cast<const uint8_t*>(key);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The key repeats cyclically over the 256 steps.
    j = static_cast<uint8_t>(j + state.s[i] + k[i % key_length]);
    uint8_t t = state.s[i];
    state.s[i] = state.s[j];
    state.s[j] = t;
  }
}

void Rc4Crypt(Rc4State& state, void* bytes, uint64_t length) {
  auto* p = static_cast<uint8_t*>(bytes);
  // The indices are loaded from the state and saved back, so each call continues the same
  // keystream. Because the keystream is XORed in, the same call both encrypts and decrypts.
  uint8_t i = state.i, j = state.j;
  for (uint64_t n = 0; n < length; ++n) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + state.s[i]);
    uint8_t t = state.s[i];
    state.s[i] = state.s[j];
    state.s[j] = t;
    p[n] ^= state.s[static_cast<uint8_t>(state.s[i] + state.s[j])];
  }
  state.i = i;
  state.j = j;
}

}  // namespace kernel
