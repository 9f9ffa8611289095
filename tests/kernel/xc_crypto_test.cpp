/*
 * Tests the SHA-1, HMAC-SHA1 and RC4 routines, both directly and through their guest exports. The
 * Sha1 and Hmac helpers feed input in one call or in pieces and return lowercase hex, so streamed
 * and one-shot results can be compared with known digests. XcExportsTest registers the crypto
 * exports and places every guest buffer at an odd address inside system memory. It calls the
 * exports by ordinal and requires each handler to leave esp where it was before the call was
 * pushed.
 */
#include "kernel/xc_crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Two lowercase hex digits per byte, high nibble first: 0xAB gives "ab".
std::string Hex(const uint8_t* d, int n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// piece 0 hashes in one update; otherwise the input goes in pieces of that size with a shorter
// last one, e.g. 1,000,000 bytes in 7-byte pieces make 142,857 full pieces and one single byte.
std::string Sha1(const std::string& bytes, size_t piece = 0) {
  kernel::Sha1Context c;
  kernel::Sha1Init(c);
  if (piece == 0) {
    kernel::Sha1Update(c, bytes.data(), bytes.size());
  } else {
    for (size_t i = 0; i < bytes.size(); i += piece)
      kernel::Sha1Update(c, bytes.data() + i, std::min(piece, bytes.size() - i));
  }
  uint8_t d[20];
  kernel::Sha1Final(c, d);
  return Hex(d, 20);
}

TEST(XcCryptoTest, Sha1MatchesTheStandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha1(c.input), c.digest) << c.input.size();
    EXPECT_EQ(Sha1(c.input, 7), c.digest) << c.input.size();
  }
}

TEST(XcCryptoTest, Sha1PaddingBoundaries) {
  // One-shot and byte-by-byte agree around the padding edges.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u}) {
    std::string s(n, 'q');
    EXPECT_EQ(Sha1(s), Sha1(s, 1)) << n;
  }
  EXPECT_EQ(Sha1(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
  EXPECT_EQ(Sha1(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
  EXPECT_EQ(Sha1(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
}

std::string Hmac(const std::string& key, const std::string& d1, const std::string& d2) {
  uint8_t d[20];
  // Empty pieces go in as null pointers with length 0.
  kernel::HmacSha1(key.data(), key.size(), d1.empty() ? nullptr : d1.data(), d1.size(),
                   d2.empty() ? nullptr : d2.data(), d2.size(), d);
  return Hex(d, 20);
}

TEST(XcCryptoTest, HmacSha1MatchesRfc2202) {
  EXPECT_EQ(Hmac(std::string(20, '\x0b'), "Hi There", ""), "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(Hmac("Jefe", "what do ya want ", "for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  std::string data = "Test Using Larger Than Block-Size Key - Hash Key First";
  // The 54-byte message is split at 0, 9, up to 54, including both empty ends, and every split
  // must give the same HMAC.
  for (size_t split = 0; split <= data.size(); split += 9) {
    EXPECT_EQ(Hmac(std::string(80, '\xaa'), data.substr(0, split), data.substr(split)),
              "aa4ae5e15272d00e95705637ce8a3b55ed402112");
  }
  // A 64-byte key is used as it is; 65 bytes are hashed first.
  std::string k64(64, 'k'), k65(65, 'k');
  uint8_t hashed[20];
  kernel::Sha1Context c;
  kernel::Sha1Init(c);
  kernel::Sha1Update(c, k65.data(), k65.size());
  kernel::Sha1Final(c, hashed);
  // Both sides go through the same HmacSha1 call, so equality shows the 65-byte key was replaced
  // by its 20-byte digest.
  EXPECT_EQ(Hmac(k65, "x", ""), Hmac(std::string(reinterpret_cast<char*>(hashed), 20), "x", ""));
  EXPECT_NE(Hmac(k64, "x", ""), Hmac(k64.substr(0, 63), "x", ""));
}

TEST(XcCryptoTest, Rc4StreamContinuesAcrossCallsAndRestores) {
  kernel::Rc4State state;
  kernel::Rc4Key(state, "Key", 3);
  std::string text = "Plaintext";
  // RC4 works in place on the buffer.
  kernel::Rc4Crypt(state, text.data(), text.size());
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(text.data()), 9), "bbf316e8d940af0ad3");

  std::string whole(100, 'z'), halves = whole;
  kernel::Rc4Key(state, "Secret", 6);
  kernel::Rc4Crypt(state, whole.data(), whole.size());
  kernel::Rc4Key(state, "Secret", 6);
  // The keystream continues across calls: 37 bytes and then 63 match 100 bytes in one call.
  kernel::Rc4Crypt(state, halves.data(), 37);
  kernel::Rc4Crypt(state, halves.data() + 37, 63);
  EXPECT_EQ(whole, halves);
  kernel::Rc4Key(state, "Secret", 6);
  // Rekeying and running the same stream again restores the text, because RC4 XORs with the
  // keystream.
  kernel::Rc4Crypt(state, whole.data(), whole.size());
  EXPECT_EQ(whole, std::string(100, 'z'));

  kernel::Rc4Key(state, nullptr, 0);  // no schedule: identity, no crash
  // With no key the state keeps the identity permutation, so entry 200 holds 200.
  EXPECT_EQ(state.s[200], 200);
}

}  // namespace

#include "kernel/export_families.h"
#include "kernel/guest_memory.h"
#include "runtime/kernel_exports.h"
#include "tests/support/guest_fixture.h"

namespace {

class XcExportsTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    kernel::RegisterCryptoExports();
    // The +1 puts every buffer the test uses at an odd address, so the exports work on unaligned
    // guest pointers.
    scratch = kernel::AllocateSystemMemory(0x1000, 4) + 1;  // deliberately unaligned
  }
  uint32_t Run(uint32_t ordinal, std::initializer_list<uint32_t> args) {
    const uint32_t esp = ctx.esp;
    PushCall(0, args);
    runtime::KernelExportHandler(ordinal)(ctx, mem());
    // The handler must pop the return address and every argument; esp is restored anyway so that
    // one failure does not shift later calls.
    EXPECT_EQ(ctx.esp, esp) << ordinal;
    ctx.esp = esp;
    return ctx.eax;
  }
  std::string Digest(uint32_t at) {
    uint8_t d[20];
    kernel::CopyFromGuest(d, at, 20);
    return Hex(d, 20);
  }
  uint32_t scratch = 0;
};

TEST_F(XcExportsTest, HashesAndCiphersGuestBuffers) {
  const uint32_t context = scratch, data = scratch + 0x100, digest = scratch + 0x200;
  kernel::CopyToGuest(data, "abc", 3);
  // Ordinals 335, 336 and 337 share a context: init, then updates of (context, data, length), here
  // 1 and then 2 bytes of "abc", then the digest written to a guest address.
  EXPECT_EQ(Run(335, {context}), 0u);
  EXPECT_EQ(Run(336, {context, data, 1}), 0u);
  EXPECT_EQ(Run(336, {context, data + 1, 2}), 0u);
  EXPECT_EQ(Run(337, {context, digest}), 0u);
  EXPECT_EQ(Digest(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");

  kernel::CopyToGuest(data, "Jefewhat do ya want for nothing?", 32);
  // Ordinal 340 takes the key, two message pieces and the output: 4 bytes of key, then 10 and 18
  // bytes of message, 4 + 10 + 18 = 32.
  EXPECT_EQ(Run(340, {data, 4, data + 4, 10, data + 14, 18, digest}), 0u);
  EXPECT_EQ(Digest(digest), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");

  const uint32_t state = scratch + 0x300, text = scratch + 0x500;
  kernel::CopyToGuest(data, "Key", 3);
  kernel::CopyToGuest(text, "Plaintext", 9);
  // Ordinal 338 keys with (state, key length, key) and 339 runs (state, length, buffer), giving
  // the same ciphertext as the direct RC4 test.
  EXPECT_EQ(Run(338, {state, 3, data}), 0u);
  EXPECT_EQ(Run(339, {state, 9, text}), 0u);
  uint8_t out[9];
  kernel::CopyFromGuest(out, text, 9);
  EXPECT_EQ(Hex(out, 9), "bbf316e8d940af0ad3");

  // The block cipher copies; in place it leaves the bytes alone.
  EXPECT_EQ(Run(349, {0, 9, digest, text, 0, 1, 0}), 0u);
  kernel::CopyFromGuest(out, digest, 9);
  EXPECT_EQ(Hex(out, 9), "bbf316e8d940af0ad3");
  EXPECT_EQ(Run(349, {0, 9, text, text, 0, 1, 0}), 0u);
  EXPECT_EQ(Run(344, {0, 0, 0}), 1u);
}

}  // namespace
