/*
 * Checks that ContentHash reacts to its seed, to every byte and to the length, and that
 * GuestRangeHash hashes ranges up to 0x80000 bytes whole but larger ones only in sampled 256-byte
 * windows. The optional out-parameter reports how many bytes were read.
 */
#include "gpu/d3d12/content_hash.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/guest_fixture.h"

namespace gpu {
namespace {

TEST(ContentHashTest, EveryByteOfBlocksWordsAndTailCounts) {
  // Lengths straddle 8-byte words and 32-byte blocks: empty, short of a word, one word, short of a
  // block, one block, one block plus one, and several blocks with a tail.
  for (uint64_t n : {0u, 7u, 8u, 31u, 32u, 33u, 100u}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> bytes(n);
    for (uint64_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 1);
    const uint64_t base = ContentHash(bytes.data(), n, 5);
    EXPECT_NE(ContentHash(bytes.data(), n, 6), base);
    for (uint64_t i = 0; i < n; ++i) {
      // Flipping bit 4 and restoring it must change the hash and then bring back the same value.
      bytes[i] ^= 0x10;
      EXPECT_NE(ContentHash(bytes.data(), n, 5), base) << "byte " << i;
      bytes[i] ^= 0x10;
    }
    EXPECT_EQ(ContentHash(bytes.data(), n, 5), base);
  }
  // The length is part of the hash, even over zero bytes.
  const std::vector<uint8_t> zeros(64);
  EXPECT_NE(ContentHash(zeros.data(), 31, 0), ContentHash(zeros.data(), 32, 0));
}

class GuestRangeHashTest : public test_support::GuestTest {};

TEST_F(GuestRangeHashTest, RangesAbove512KiBAreSampled) {
  const uint32_t at = kernel::AllocateSystemMemory(0x100000, 4096);
  ASSERT_NE(at, 0u);
  // Hashes, bumps one byte in guest memory, and hashes again. The bump stays, but each call
  // compares against its own fresh hash, so earlier calls do not skew later ones.
  auto changed = [&](uint32_t size, uint32_t offset) {
    uint64_t hashed = 0;
    const uint64_t before = GuestRangeHash(at, size, &hashed);
    kernel::WriteGuest<uint8_t>(at + offset, kernel::ReadGuest<uint8_t>(at + offset) + 1);
    return GuestRangeHash(at, size) != before;
  };
  uint64_t hashed = 0;
  GuestRangeHash(at, 0x80000, &hashed);
  EXPECT_EQ(hashed, 0x80000u);
  EXPECT_TRUE(changed(0x80000, 1000));  // hashed whole
  EXPECT_FALSE(changed(0x80001, 1000));  // between the sampled windows
  EXPECT_TRUE(changed(0x80001, 100));
  EXPECT_TRUE(changed(0x80001, 0x80000));  // inside the last 256 bytes
  hashed = 0;
  GuestRangeHash(at, 0x80001, &hashed);
  // 128 windows of 256 bytes give 32768; with 1 + 256 more the total is 33025.
  EXPECT_EQ(hashed, 128u * 256 + 1 + 256);  // the last window holds one byte
}

}  // namespace
}  // namespace gpu
