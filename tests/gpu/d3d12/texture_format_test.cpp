/*
 * Checks the guest texture format table, the byte sizes of levels and whole textures, and the
 * mapping of formats to their linear twins. It also checks how guest resource headers decode from
 * guest memory into a TextureDesc, and the write versions stamped on texture data. GuestHeaderTest
 * reserves guest space, resets guest memory and allocates one 64-byte block per test. WriteHeader
 * places six words there: common, data, a zero, format, size and parent.
 */
#include "gpu/d3d12/texture_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/d3d12/write_versions.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

TEST(TextureFormatTest, TableRows) {
  struct Case {
    uint32_t code;
    const char* name;
    uint8_t bits, swizzled, compressed, depth;
    uint32_t kind;
  };
  const Case cases[] = {
      {0x00, "L8", 8, 1, 0, 0, 0},         {0x06, "A8R8G8B8", 32, 1, 0, 0, 0},
      {0x0B, "P8", 8, 1, 0, 0, 0},         {0x0C, "DXT1", 8, 0, 1, 0, 1},
      {0x0E, "DXT3", 16, 0, 1, 0, 2},      {0x0F, "DXT5", 16, 0, 1, 0, 3},
      {0x12, "LIN_A8R8G8B8", 32, 0, 0, 0, 0}, {0x24, "YUY2", 16, 0, 0, 0, 0},
      {0x2A, "D24S8", 32, 1, 0, 1, 4},     {0x31, "LIN_F16", 16, 0, 0, 1, 4},
      {0x33, "V16U16", 32, 1, 0, 0, 0},    {0x41, "LIN_R8G8B8A8", 32, 0, 0, 0, 0},
      {0x0D, "unknown", 32, 0, 0, 0, 6},   {0x21, "unknown", 32, 0, 0, 0, 6},
      {0xFF, "unknown", 32, 0, 0, 0, 6},   {0x1234, "unknown", 32, 0, 0, 0, 6},
  };
  // Codes without a row, such as 0x0D, 0x21, 0xFF and 0x1234, all fall back to an "unknown" entry
  // of 32 bits and kind 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const FormatInfo& info = GetFormatInfo(c.code);
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.bits, c.bits);
    EXPECT_EQ(info.swizzled, c.swizzled);
    EXPECT_EQ(info.compressed, c.compressed);
    EXPECT_EQ(info.depth, c.depth);
    EXPECT_EQ(info.kind, c.kind);
  }
}

TEST(TextureFormatTest, LevelAndTextureSizes) {
  TextureDesc dxt1;
  dxt1.format = kFmtDxt1, dxt1.width = 256, dxt1.height = 256, dxt1.levels = 9;
  // DXT1 stores 8 bytes per 4 x 4 block, so level 0 is 64 x 64 blocks = 32768 bytes. Level 8, at 1
  // x 1 texel, still takes a whole block of 8. The nine levels sum to 32768 + 8192 + 2048 + 512 +
  // 128 + 32 + 8 + 8 + 8 = 43704.
  EXPECT_EQ(LevelByteSize(dxt1, 0), 32768u);
  EXPECT_EQ(LevelByteSize(dxt1, 8), 8u);
  EXPECT_EQ(TextureByteSize(dxt1), 43704u);

  TextureDesc cube;
  cube.format = kFmtA8R8G8B8, cube.width = 64, cube.height = 64, cube.cube = 1;
  EXPECT_EQ(LevelByteSize(cube, 0), 16384u);
  // A cube holds six faces of 64 x 64 x 4 bytes = 16384, 98304 in all.
  EXPECT_EQ(TextureByteSize(cube), 98304u);

  // A linear description has one size whatever the level.
  TextureDesc surface;
  surface.format = kFmtLinA8R8G8B8, surface.width = 640, surface.height = 480, surface.pitch = 2560,
  surface.linear = 1;
  EXPECT_EQ(LevelByteSize(surface, 3), 480u * 2560u);

  // Forged sizes saturate instead of wrapping round to something small.
  TextureDesc huge;
  huge.format = kFmtA8R8G8B8, huge.width = huge.height = huge.depth = 1u << 15;
  // 32768 texels on each of three sides at 4 bytes is 2^47 bytes, which clamps to the 32-bit
  // maximum.
  EXPECT_EQ(LevelByteSize(huge, 0), 0xFFFFFFFFu);
}

TEST(TextureFormatTest, LinearTwins) {
  const uint32_t color[][2] = {{0x02, 0x10}, {0x03, 0x1C}, {0x05, 0x11}, {0x06, 0x12}, {0x07, 0x1E},
                               {0x04, 0x1E}, {0x00, 0x1E}, {0x3A, 0x1E}, {0x12, 0x12}, {0x24, 0x24}};
  // Formats with no linear colour twin map to 0x1E, and already linear ones map to themselves.
  // LinearDepthFormat likewise sends a non-depth format such as 0x06 to 0x2E.
  for (const auto& c : color) EXPECT_EQ(LinearColorFormat(c[0]), c[1]) << std::hex << c[0];
  const uint32_t depth[][2] = {{0x2A, 0x2E}, {0x2D, 0x31}, {0x30, 0x30}, {0x06, 0x2E}};
  for (const auto& c : depth) EXPECT_EQ(LinearDepthFormat(c[0]), c[1]) << std::hex << c[0];
}

class GuestHeaderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kernel::ReserveGuestSpace());
    kernel::ResetGuestMemoryForTest();
    header = kernel::AllocateSystemMemory(64, 16);
    ASSERT_NE(header, 0u);
  }
  void WriteHeader(uint32_t at, uint32_t common, uint32_t data, uint32_t format, uint32_t size,
                   uint32_t parent = 0) {
    const uint32_t words[6] = {common, data, 0, format, size, parent};
    ASSERT_TRUE(kernel::CopyToGuest(at, words, sizeof words));
  }
  uint32_t header = 0;
};

TEST_F(GuestHeaderTest, DecodesSurfacesAndTextures) {
  TextureDesc desc;
  // Type 5 in the common word with a nonzero size word reads as linear. Width and height are the
  // fields plus one, 639 + 1 = 640 and 479 + 1 = 480, and the pitch is (39 + 1) x 64 = 2560. The
  // data word 0x00123000 becomes address 0x80123000.
  WriteHeader(header, 0x00050001, 0x00123000, 0x00000600 | 0x10000, 639 | (479 << 12) | (39u << 24));
  ASSERT_TRUE(DecodeTextureDesc(header, desc));
  EXPECT_EQ(desc.address, 0x80123000u);
  EXPECT_EQ(desc.width, 640u);
  EXPECT_EQ(desc.height, 480u);
  EXPECT_EQ(desc.pitch, 2560u);
  EXPECT_EQ(desc.levels, 1u);
  EXPECT_EQ(desc.linear, 1);

  // 256 x 128 DXT5 cube, mip count field 0 read as 1.
  WriteHeader(header, 0x00040001, 0x1000, (8u << 20) | (7u << 24) | (0x0F << 8) | 4, 0);
  desc = TextureDesc{};
  ASSERT_TRUE(DecodeTextureDesc(header, desc));
  EXPECT_EQ(desc.width, 256u);
  EXPECT_EQ(desc.height, 128u);
  EXPECT_EQ(desc.depth, 1u);
  EXPECT_EQ(desc.levels, 1u);
  EXPECT_EQ(desc.cube, 1);
  EXPECT_EQ(desc.linear, 0);
  EXPECT_EQ(desc.pitch, 512u);  // width x bytes per block / 8, as the rule has it

  // Volume: dimensionality 3 takes the depth field.
  WriteHeader(header, 0x00040001, 0x1000, (2u << 28) | (3u << 24) | (4u << 20) | (5u << 16) | (0x06 << 8) | 0x30, 0);
  ASSERT_TRUE(DecodeTextureDesc(header, desc));
  EXPECT_EQ(desc.depth, 4u);
  EXPECT_EQ(desc.levels, 5u);
  EXPECT_EQ(desc.pitch, 64u);

  // A linear 2D format stays linear without a size word.
  WriteHeader(header, 0x00040001, 0x1000, (2u << 24) | (2u << 20) | (0x12 << 8) | 0x20, 0);
  ASSERT_TRUE(DecodeTextureDesc(header, desc));
  EXPECT_EQ(desc.linear, 1);
}

TEST_F(GuestHeaderTest, RefusesOtherResourcesAndLeavesOutputAlone) {
  // Only types 4 and 5 in the common word decode. For the others DecodeTextureDesc returns false
  // and leaves desc as it was, which the sentinel width 77 shows.
  for (uint32_t type : {0u, 1u, 3u, 6u, 7u}) {
    WriteHeader(header, type << 16, 0x1000, 0x0600, 0);
    TextureDesc desc;
    desc.width = 77;
    EXPECT_FALSE(DecodeTextureDesc(header, desc)) << type;
    EXPECT_EQ(desc.width, 77u);
  }
  TextureDesc desc;
  EXPECT_FALSE(DecodeTextureDesc(0, desc));
  EXPECT_FALSE(DecodeTextureDesc(0xFFFFFFF0, desc));  // header past the end of the 4 GB

  uint32_t w = 0, h = 0;
  // With no header, SurfaceSize falls back to 640 x 480.
  SurfaceSize(0, w, h);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
}

TEST_F(GuestHeaderTest, WriteVersionsStampDataAndParent) {
  const uint32_t parent = header + 32;
  WriteHeader(parent, 0x00040001, 0x00200000, 0x0600, 0);
  WriteHeader(header, 0x00050001, 0x00300000, 0x0600, 0, parent);
  const uint64_t before = WriteVersion(0x80300000);
  // Marking the surface header stamps a new version on its data at 0x80300000 and the same version
  // on its parent's data at 0x80200000.
  MarkWritten(header);
  const uint64_t stamped = WriteVersion(0x80300000);
  EXPECT_GT(stamped, before);
  EXPECT_EQ(WriteVersion(0x80200000), stamped);

  MarkWritten(0);  // nothing
  MarkRangeWritten(0x00400000, 128);  // physical address, taken through the RAM window
  const uint64_t range = WriteVersion(0x80400000);
  EXPECT_GT(range, stamped);
  EXPECT_EQ(WriteVersion(0x80400040), range);
  // The 128-byte range covers 0x80400000 to 0x8040007F, so offset 0x40 shares the stamp and 0x80
  // does not. A zero-length range changes nothing.
  EXPECT_NE(WriteVersion(0x80400080), range);
  MarkRangeWritten(0x80400000, 0);
  EXPECT_EQ(WriteVersion(0x80400000), range);
}

}  // namespace
}  // namespace gpu
