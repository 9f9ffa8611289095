#pragma once

#include <cstdint>

// SHA-1 (FIPS 180-1), HMAC-SHA1 (RFC 2104) and RC4, as the kernel's Xc
// exports offer them to the guest; the host hashes executables with the same
// SHA-1.
namespace kernel {

// Same layout as the first 96 bytes of the guest's context buffer.
struct Sha1Context {
  uint32_t state[5];
  uint64_t count;  // bytes hashed so far
  uint8_t block[64];
};
static_assert(sizeof(Sha1Context) == 96);

struct Rc4State {
  uint8_t s[256];
  uint8_t i;
  uint8_t j;
};
static_assert(sizeof(Rc4State) == 258);

void Sha1Init(Sha1Context& context);
void Sha1Update(Sha1Context& context, const void* bytes, uint64_t length);
// Leaves the context padded; initialise it again before reuse.
void Sha1Final(Sha1Context& context, uint8_t digest[20]);

void HmacSha1(const void* key, uint64_t key_length, const void* data1, uint64_t length1,
              const void* data2, uint64_t length2, uint8_t digest[20]);

// An empty key leaves the identity permutation (no schedule is defined for it).
void Rc4Key(Rc4State& state, const void* key, uint64_t key_length);
void Rc4Crypt(Rc4State& state, void* bytes, uint64_t length);

}  // namespace kernel
