/*
 * Unit tests for rectangle copies done on the CPU between guest surfaces. They cover swizzled to
 * linear copies with rectangles, destination points and clipping; whole-block copies of compressed
 * surfaces; and refusal of format pairs whose units differ. The fixture hands out 64-byte-aligned
 * pieces of one 0x40000-byte block and writes a six-word header for each surface, so results are
 * read straight from guest memory.
 */
#include "gpu/d3d12/rect_copy_cpu.h"

#include <gtest/gtest.h>

#include "gpu/d3d12/texel_decode.h"
#include "gpu/d3d12/texture_format.h"
#include "gpu/d3d12/write_versions.h"
#include "tests/support/guest_fixture.h"

namespace gpu {
namespace {

class RectCopyCpuTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    cursor = kernel::AllocateSystemMemory(0x40000, 64);
    ASSERT_NE(cursor, 0u);
  }
  uint32_t Alloc(uint32_t bytes) {
    const uint32_t at = cursor;
    // Each piece is rounded up to 64 bytes, so a 24-byte header takes 64.
    cursor += (bytes + 63) & ~63u;
    return at;
  }
  // A surface over fresh memory: swizzled/compressed when size is 0.
  SurfaceDesc Surface(uint32_t code, uint32_t width, uint32_t height, uint32_t bytes, bool linear) {
    const uint32_t header = Alloc(24);
    const uint32_t data = Alloc(bytes);
    uint32_t format = code << 8;
    uint32_t size = 0;
    if (linear) {
      // A linear surface rounds its pitch up to 64 bytes and packs width - 1, height - 1 and pitch
      // / 64 - 1 at bits 0, 12 and 24. For example, 8 wide at 32 bits gives pitch 64 and size 7 |
      // 7 << 12. A swizzled surface puts log2 of width and height at bits 20 and 24 of the format
      // word.
      const uint32_t pitch = (width * GetFormatInfo(code).bits / 8 + 63) & ~63u;
      size = (width - 1) | ((height - 1) << 12) | ((pitch / 64 - 1) << 24);
    } else {
      format |= (static_cast<uint32_t>(__builtin_ctz(width)) << 20) | (static_cast<uint32_t>(__builtin_ctz(height)) << 24) |
                0x10000;
    }
    const uint32_t words[6] = {0x00050001, data, 0, format, size, 0};
    kernel::CopyToGuest(header, words, sizeof words);
    return {header, data, format, size};
  }
  uint32_t List(std::initializer_list<int32_t> values) {
    const uint32_t at = Alloc(static_cast<uint32_t>(values.size() * 4));
    uint32_t i = 0;
    for (int32_t v : values) kernel::WriteGuestU32(at + 4 * i++, static_cast<uint32_t>(v));
    return at;
  }
  uint32_t cursor = 0;
};

TEST_F(RectCopyCpuTest, SwizzledToLinearHonoursRectanglesPointsAndEdges) {
  const SurfaceDesc from = Surface(kFmtA8R8G8B8, 4, 4, 64, false);
  const SurfaceDesc to = Surface(kFmtLinX8R8G8B8, 8, 8, 64 * 8, true);
  const SwizzleMasks m = MakeSwizzleMasks(4, 4, 1);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      // Each texel's low byte holds its own y and x, stored at the swizzled offset DepositBits
      // gives.
      kernel::WriteGuestU32(from.data + 4 * (DepositBits(x, m.x) | DepositBits(y, m.y)), 0xA0000000u | (y << 4) | x);
    }
  }
  const uint64_t stamped = WriteVersion(to.data);
  // (1, 1)-(3, 3) to (4, 5); (2, 2)-(6, 6) reaches past the source and,
  // placed at (6, 6), past the destination: only (2..3, 2..3) -> (6..7, 6..7).
  ASSERT_TRUE(CopyRectsOnCpu(from, to, 2, List({1, 1, 3, 3, 2, 2, 6, 6}), List({4, 5, 6, 6})));
  auto at = [&](uint32_t x, uint32_t y) { return kernel::ReadGuestU32(to.data + y * 64 + x * 4); };
  // Right and bottom edges are exclusive: (1, 1)-(3, 3) copies texels 1..2 to columns 4..5 and
  // rows 5..6.
  EXPECT_EQ(at(4, 5), 0xA0000011u);
  EXPECT_EQ(at(5, 6), 0xA0000022u);
  EXPECT_EQ(at(3, 5), 0u);
  EXPECT_EQ(at(6, 5), 0u);
  EXPECT_EQ(at(6, 6), 0xA0000022u);
  EXPECT_EQ(at(7, 7), 0xA0000033u);
  // A CPU copy raises the destination's write version.
  EXPECT_GT(WriteVersion(to.data), stamped);

  // Without a list, the whole source goes to the top-left corner.
  ASSERT_TRUE(CopyRectsOnCpu(from, to, 0, 0, 0));
  EXPECT_EQ(at(3, 0), 0xA0000003u);
  EXPECT_EQ(at(0, 3), 0xA0000030u);
}

TEST_F(RectCopyCpuTest, CompressedSurfacesCopyWholeBlocks) {
  const SurfaceDesc from = Surface(kFmtDxt1, 8, 8, 32, false);
  // An 8 x 8 DXT1 surface is 2 x 2 blocks of 8 bytes. In swizzled order, block (1, 0) sits at
  // bytes 8..15 and block (0, 1) at bytes 16..23.
  const SurfaceDesc to = Surface(kFmtDxt1, 8, 8, 32, false);
  for (uint32_t i = 0; i < 32; ++i) kernel::WriteGuest<uint8_t>(from.data + i, static_cast<uint8_t>(i + 1));
  // (5, 1)-(7, 3) covers block (1, 0); point (1, 6) is block (0, 1).
  ASSERT_TRUE(CopyRectsOnCpu(from, to, 1, List({5, 1, 7, 3}), List({1, 6})));
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(to.data + 16), 9u);  // block (0, 1) <- block (1, 0)
  // All 8 bytes of the block arrive, with source byte 15 holding 16, and block (0, 0) is left at
  // 0.
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(to.data + 23), 16u);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(to.data + 0), 0u);
}

TEST_F(RectCopyCpuTest, RefusesFormatsThatDoNotCopyUnitForUnit) {
  struct Case {
    uint32_t from;
    uint32_t to;
    bool copies;
  };
  const Case cases[] = {
      {kFmtA8R8G8B8, kFmtX8R8G8B8, true},
      {kFmtA8R8G8B8, kFmtR5G6B5, false},
      {kFmtDxt1, kFmtDxt5, false},
      {kFmtDxt1, kFmtA8R8G8B8, false},
  };
  for (const Case& c : cases) {
    // The trace value identifies the pair when an expectation fails.
    SCOPED_TRACE(c.from * 256 + c.to);
    // Formats with the same unit copy. A different texel size, another compression, or compressed
    // to plain is refused with false.
    EXPECT_EQ(CopyRectsOnCpu(Surface(c.from, 4, 4, 256, false), Surface(c.to, 4, 4, 256, false), 0, 0, 0), c.copies);
  }
  // An empty source descriptor is refused.
  EXPECT_FALSE(CopyRectsOnCpu({}, Surface(kFmtA8R8G8B8, 4, 4, 64, false), 0, 0, 0));
}

}  // namespace
}  // namespace gpu
