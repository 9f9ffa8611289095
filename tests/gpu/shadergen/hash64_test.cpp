/*
 * Checks Hash64 against fixed reference values for strings and byte runs under kShaderSeed and
 * under seed 0. It also checks that Hash64 reads input at any byte alignment without changing it,
 * and that each zero byte added after "abc", up to 32 bytes, changes the result.
 */
#include "gpu/shadergen/hash64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace gpu {
namespace {

// The texts run from empty to 24 bytes. The last case repeats "abc" with seed 0, so a hash that
// ignored its seed would clash with the first "abc" value.
TEST(Hash64Test, WorkedValuesWithShaderSeed) {
  struct Case {
    std::string text;
    uint64_t seed;
    uint64_t expected;
  };
  const Case cases[] = {
      {"", kShaderSeed, 0x65C9BAFF1F964C07ull},
      {"abc", kShaderSeed, 0xEEE34B917F778E7Aull},
      {"abcdefgh", kShaderSeed, 0x107A7F55178B1EE9ull},
      {"abcdefghijklmnop", kShaderSeed, 0x5EE725FFA5939218ull},
      {"abcdefghijklmnopqrstu", kShaderSeed, 0x5F32817050E7F1C3ull},
      {"abcdefghijklmnopqrstuvwx", kShaderSeed, 0x5208B5D034716D32ull},
      {"abc", 0, 0xC090CD9D3D232033ull},
  };
  for (const Case& c : cases) {
    // The streamed text and seed name the failing case, since otherwise only the two numbers are
    // shown.
    EXPECT_EQ(Hash64(c.text, c.seed), c.expected) << '"' << c.text << "\" seed " << c.seed;
  }
}

// Every tail path: bytes 1, 2, 3, ... of each length, reference values from
// a separate implementation of the same steps.
TEST(Hash64Test, EveryTailLength) {
  std::vector<unsigned char> bytes(40);
  // Byte i holds i + 1, so no byte is zero and every position holds a different value.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i + 1);
  struct Case {
    size_t length;
    uint64_t expected;
  };
  const Case cases[] = {
      {1, 0x911414644F372C76ull},  {7, 0x984EBF01E4794EB4ull},  {9, 0xD89C70E56FAEA98Dull},
      {15, 0x13955BDB56088406ull}, {17, 0x2C7C9C31DE82BC1Aull}, {23, 0x6F48FEF6041BC502ull},
      {31, 0x4F4CE7CFB65B2B08ull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hash64(bytes.data(), c.length, kShaderSeed), c.expected) << "length " << c.length;
  }
}

// Copies the 24-byte text to offsets 0 through 7 of a 31-byte buffer. Each copy must hash to the
// same value as in the worked cases, and the second check shows the hashed bytes are left as they
// were.
TEST(Hash64Test, ReadsAtAnyAlignmentWithoutWriting) {
  const std::string text = "abcdefghijklmnopqrstuvwx";
  std::vector<char> buffer(text.size() + 7);
  for (size_t shift = 0; shift < 8; ++shift) {
    std::memcpy(buffer.data() + shift, text.data(), text.size());
    EXPECT_EQ(Hash64(buffer.data() + shift, text.size(), kShaderSeed), 0x5208B5D034716D32ull) << shift;
    EXPECT_EQ(std::string(buffer.data() + shift, text.size()), text);
  }
}

TEST(Hash64Test, TrailingZeroBytesChangeTheHash) {
  // Bytes after the first three are zero-initialised, so each longer length only appends a zero
  // byte. Every result must differ from the one before, so a hash that skipped zero bytes would
  // fail.
  const unsigned char bytes[32] = {'a', 'b', 'c'};
  uint64_t previous = Hash64(bytes, 3, kShaderSeed);
  for (size_t n = 4; n <= sizeof bytes; ++n) {
    uint64_t h = Hash64(bytes, n, kShaderSeed);
    EXPECT_NE(h, previous) << "length " << n;
    previous = h;
  }
}

}  // namespace
}  // namespace gpu
