/*
 * Checks the guest texture decoder against independent expectations. ConvertLevel turns one level
 * or cube face of a guest texture into host rows; the source can be Morton-swizzled, linear with
 * its own pitch, or block-compressed. DecodeTexel maps single texels of each format to bytes in
 * blue, green, red, alpha order. MortonOffset is a separate reference for the swizzle, Swizzled
 * builds tightly pitched descriptors, and TexelAt and FloatAt read four-byte results. The tests
 * also fix where mip levels and cube faces sit in the source, and that a source one byte short is
 * refused with the output emptied.
 */
#include "gpu/d3d12/texel_decode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

namespace gpu {
namespace {

// Independent reference: interleave coordinate bits x, y, z in turn while
// each axis still has bits left.
uint32_t MortonOffset(uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t h, uint32_t d) {
  // For 4x2 the bits go x0, y0, x1, since y has no second bit. So (2, 1) maps to 0b110 = 6,
  // matching the masks 0b101 and 0b010 checked below.
  uint32_t offset = 0, bit = 0;
  for (uint32_t j = 0; (1u << j) < w || (1u << j) < h || (1u << j) < d; ++j) {
    if ((1u << j) < w) offset |= ((x >> j) & 1) << bit++;
    if ((1u << j) < h) offset |= ((y >> j) & 1) << bit++;
    if ((1u << j) < d) offset |= ((z >> j) & 1) << bit++;
  }
  return offset;
}

TextureDesc Swizzled(uint32_t format, uint32_t w, uint32_t h, uint32_t d = 1, uint32_t levels = 1) {
  TextureDesc desc;
  desc.format = format, desc.width = w, desc.height = h, desc.depth = d, desc.levels = levels;
  // Width times bits per texel over 8, so rows carry no padding.
  desc.pitch = w * GetFormatInfo(format).bits / 8;
  return desc;
}

uint32_t TexelAt(const std::vector<uint8_t>& out, size_t index) {
  uint32_t v;
  std::memcpy(&v, out.data() + index * 4, 4);
  return v;
}

TEST(TexelDecodeTest, SwizzleMasksAndWorkedOffsets) {
  const SwizzleMasks square = MakeSwizzleMasks(4, 4, 1);
  EXPECT_EQ(square.x, 0b0101u);
  EXPECT_EQ(square.y, 0b1010u);
  const SwizzleMasks wide = MakeSwizzleMasks(4, 2, 1);
  EXPECT_EQ(wide.x, 0b101u);
  EXPECT_EQ(wide.y, 0b010u);
  EXPECT_EQ(MakeSwizzleMasks(1, 1, 1).x, 0u);

  // 4 x 4 A8R8G8B8: (1, 0) is word 1, (0, 1) word 2, (2, 0) word 4.
  std::vector<uint32_t> words(16);
  for (uint32_t i = 0; i < 16; ++i) words[i] = 0xFF000000 | i;
  std::vector<uint8_t> out;
  uint32_t pitch = 0;
  ASSERT_TRUE(ConvertLevel(Swizzled(kFmtA8R8G8B8, 4, 4), 0, 0, reinterpret_cast<uint8_t*>(words.data()), 64,
                           nullptr, out, pitch));
  EXPECT_EQ(pitch, 16u);
  // The output is row-major, so output texel 2 is (2, 0), which is Morton word 4, and texel 4 is
  // (0, 1), which is word 2.
  EXPECT_EQ(TexelAt(out, 1), 0xFF000001u);
  EXPECT_EQ(TexelAt(out, 4), 0xFF000002u);
  EXPECT_EQ(TexelAt(out, 2), 0xFF000004u);
}

TEST(TexelDecodeTest, UnswizzleRoundTrips) {
  struct Case {
    uint32_t w, h, d;
  };
  for (const Case c : {Case{8, 8, 1}, Case{16, 4, 1}, Case{2, 32, 1}, Case{1, 8, 1}, Case{4, 4, 4}, Case{8, 2, 4}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.d);
    // Each value encodes its own z, y and x, so a texel in the wrong place shows up as a wrong
    // value. The shapes cover wide, tall, one-wide and 3D cases.
    std::vector<uint32_t> guest(c.w * c.h * c.d);
    for (uint32_t z = 0; z < c.d; ++z)
      for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x)
          guest[MortonOffset(x, y, z, c.w, c.h, c.d)] = 0x80000000 | (z << 16) | (y << 8) | x;
    std::vector<uint8_t> out;
    uint32_t pitch = 0;
    ASSERT_TRUE(ConvertLevel(Swizzled(kFmtA8R8G8B8, c.w, c.h, c.d), 0, 0,
                             reinterpret_cast<uint8_t*>(guest.data()), guest.size() * 4, nullptr, out, pitch));
    ASSERT_EQ(out.size(), guest.size() * 4);
    // Output slices are stacked, giving index (z * h + y) * w + x.
    for (uint32_t z = 0; z < c.d; ++z)
      for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x)
          ASSERT_EQ(TexelAt(out, (z * c.h + y) * c.w + x), 0x80000000 | (z << 16) | (y << 8) | x);
  }
}

TEST(TexelDecodeTest, MipLevelsStartAfterTheLargerOnesAndNeverDropBelowOne) {
  // 4 x 4 L8 with 3 levels: 16 + 4 + 1 bytes.
  std::vector<uint8_t> guest(21);
  guest[16] = 10, guest[17] = 11, guest[18] = 12, guest[19] = 13, guest[20] = 99;
  std::vector<uint8_t> out;
  uint32_t pitch = 0;
  const TextureDesc desc = Swizzled(kFmtL8, 4, 4, 1, 3);
  ASSERT_TRUE(ConvertLevel(desc, 1, 0, guest.data(), guest.size(), nullptr, out, pitch));
  // Level 1 is 2x2 and each L8 texel comes out as 4 bytes, so 16 bytes; output indices are
  // therefore texel index times 4.
  EXPECT_EQ(out.size(), 16u);
  EXPECT_EQ(out[4 * 1], 11);   // (1, 0)
  EXPECT_EQ(out[4 * 2], 12);   // (0, 1)
  ASSERT_TRUE(ConvertLevel(desc, 2, 0, guest.data(), guest.size(), nullptr, out, pitch));
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 99);
  // Level 3 asks for bytes the chain does not have.
  EXPECT_FALSE(ConvertLevel(desc, 3, 0, guest.data(), guest.size(), nullptr, out, pitch));
  // A refused conversion leaves the output empty.
  EXPECT_TRUE(out.empty());
}

TEST(TexelDecodeTest, CubeFacesAre128ByteAlignedChains) {
  // 4 x 4 L8 cube, one level: 16 bytes per face, faces 128 apart.
  std::vector<uint8_t> guest(6 * 128);
  for (int face = 0; face < 6; ++face) guest[face * 128] = static_cast<uint8_t>(0x40 + face);
  TextureDesc desc = Swizzled(kFmtL8, 4, 4);
  desc.cube = 1;
  std::vector<uint8_t> out;
  uint32_t pitch = 0;
  for (uint32_t face = 0; face < 6; ++face) {
    ASSERT_TRUE(ConvertLevel(desc, 0, face, guest.data(), guest.size(), nullptr, out, pitch));
    EXPECT_EQ(out[0], 0x40 + face);
  }
  // Face 6 is past the six faces and is refused.
  EXPECT_FALSE(ConvertLevel(desc, 0, 6, guest.data(), guest.size(), nullptr, out, pitch));
}

TEST(TexelDecodeTest, DecodeTexelTable) {
  struct Case {
    uint32_t format;
    uint8_t src[4];
    uint8_t bgra[4];
  };
  // Each row's output is blue, green, red, alpha. For A4R4G4B4 the bytes 0x21, 0x43 form 0x4321,
  // and each nibble is widened by 0x11, so B goes 1 to 0x11 and A goes 4 to 0x44. For A1R5G5B5
  // 0x7C10, red goes 31 to 255 and blue 16 to 0x84, with alpha 0.
  const Case cases[] = {
      {kFmtR5G6B5, {0xFF, 0xFF}, {255, 255, 255, 255}},
      {kFmtR5G6B5, {0x1F, 0x00}, {255, 0, 0, 255}},
      {kFmtLinR5G6B5, {0xE0, 0x07}, {0, 255, 0, 255}},
      {kFmtA1R5G5B5, {0x00, 0x80}, {0, 0, 0, 255}},
      {kFmtA1R5G5B5, {0x10, 0x7C}, {0x84, 0, 255, 0}},
      {kFmtX1R5G5B5, {0x00, 0x00}, {0, 0, 0, 255}},
      {kFmtA4R4G4B4, {0x21, 0x43}, {0x11, 0x22, 0x33, 0x44}},
      {kFmtLinA4R4G4B4, {0x21, 0x43}, {0x11, 0x22, 0x33, 0x44}},
      {kFmtA8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {kFmtX8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 255}},
      {kFmtLinX8R8G8B8, {1, 2, 3, 4}, {1, 2, 3, 255}},
      {kFmtAL8, {7}, {7, 7, 7, 7}},
      {kFmtL8, {7}, {7, 7, 7, 255}},
      {kFmtLinL8, {7}, {7, 7, 7, 255}},
      {kFmtP8, {7}, {7, 7, 7, 255}},
      {kFmtR8B8, {1, 2}, {1, 1, 2, 2}},
      {kFmtLinG8B8, {1, 2}, {1, 2, 1, 2}},
      {kFmtV8U8, {1, 2}, {1, 2, 1, 2}},
      {kFmtA8, {9}, {255, 255, 255, 9}},
      {kFmtLinA8, {9}, {255, 255, 255, 9}},
      {kFmtA8L8, {5, 6}, {5, 5, 5, 6}},
      {kFmtL6V5U5, {0x00, 0xFC}, {255, 0, 0, 255}},
      {kFmtLinL6V5U5, {0x1F, 0x00}, {0, 0, 255, 255}},
      {kFmtL16, {1, 2}, {2, 2, 2, 255}},
      {kFmtV16U16, {1, 2, 3, 4}, {0, 4, 2, 255}},
      {kFmtR5G5B5A1, {0x01, 0xF8}, {0, 0, 255, 255}},
      {kFmtLinR5G5B5A1, {0x3E, 0x00}, {255, 0, 0, 0}},
      {kFmtR4G4B4A4, {0x21, 0x43}, {0x22, 0x33, 0x44, 0x11}},
      {kFmtA8B8G8R8, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {kFmtB8G8R8A8, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {kFmtLinR8G8B8A8, {1, 2, 3, 4}, {2, 3, 4, 1}},
      {0x0D, {8, 1, 2, 3}, {8, 8, 8, 255}},
  };
  for (const Case& c : cases) {
    uint8_t out[4] = {};
    DecodeTexel(c.format, c.src, out);
    EXPECT_EQ(std::memcmp(out, c.bgra, 4), 0)
        << std::hex << "format " << c.format << " got " << +out[0] << "," << +out[1] << "," << +out[2] << ","
        << +out[3];
  }
}

float FloatAt(const std::vector<uint8_t>& out, size_t index) {
  float v;
  std::memcpy(&v, out.data() + index * 4, 4);
  return v;
}

TEST(TexelDecodeTest, DepthFormatsBecomeFloats) {
  std::vector<uint8_t> out;
  uint32_t pitch = 0;
  // D24S8 keeps depth in the top 24 bits: 0xFFFFFF00 gives 1.0 and 0x80000000 gives 0x800000 /
  // 16777215.
  const uint32_t d24[4] = {0xFFFFFF00, 0, 0x80000000, 0x000000FF};
  ASSERT_TRUE(ConvertLevel(Swizzled(kFmtD24S8, 2, 2), 0, 0, reinterpret_cast<const uint8_t*>(d24), 16, nullptr,
                           out, pitch));
  EXPECT_FLOAT_EQ(FloatAt(out, 0), 1.0f);
  EXPECT_FLOAT_EQ(FloatAt(out, 1), 0.0f);
  EXPECT_FLOAT_EQ(FloatAt(out, 2), static_cast<float>(0x800000 / 16777215.0));
  EXPECT_FLOAT_EQ(FloatAt(out, 3), 0.0f);  // the stencil byte is dropped

  // D16 divides by 65535.
  const uint16_t d16[4] = {0x8000, 0xFFFF, 0, 0};
  ASSERT_TRUE(ConvertLevel(Swizzled(kFmtD16, 2, 2), 0, 0, reinterpret_cast<const uint8_t*>(d16), 8, nullptr, out,
                           pitch));
  EXPECT_FLOAT_EQ(FloatAt(out, 0), static_cast<float>(32768 / 65535.0));
  EXPECT_FLOAT_EQ(FloatAt(out, 1), 1.0f);

  // Float depth: the 24-bit field shifted into a float's bit pattern.
  const uint32_t f24[1] = {0x3F800000u >> 7 << 8};
  ASSERT_TRUE(ConvertLevel(Swizzled(kFmtF24S8, 1, 1), 0, 0, reinterpret_cast<const uint8_t*>(f24), 4, nullptr,
                           out, pitch));
  EXPECT_FLOAT_EQ(FloatAt(out, 0), 1.0f);
  const uint16_t f16[1] = {0x1234};
  TextureDesc lin_f16 = Swizzled(kFmtLinF16, 1, 1);
  lin_f16.linear = 1;
  ASSERT_TRUE(ConvertLevel(lin_f16, 0, 0, reinterpret_cast<const uint8_t*>(f16), 2, nullptr, out, pitch));
  EXPECT_FLOAT_EQ(FloatAt(out, 0), std::bit_cast<float>(0x1234u * 2048 + 0x3C000000u) / 511.9375f);
}

TEST(TexelDecodeTest, YuvRowsUseStudioRange) {
  TextureDesc desc;
  // Three texels need two YUY2 pairs, hence pitch 8.
  desc.format = kFmtYuy2, desc.width = 3, desc.height = 1, desc.pitch = 8, desc.linear = 1;
  const uint8_t yuy2[8] = {16, 128, 235, 128, 235, 128, 16, 128};
  std::vector<uint8_t> out;
  uint32_t pitch = 0;
  ASSERT_TRUE(ConvertLevel(desc, 0, 0, yuy2, sizeof yuy2, nullptr, out, pitch));
  // YUY2 bytes run Y0 U Y1 V, so the first pair's Y values 16 and 235 give black and white.
  EXPECT_EQ(TexelAt(out, 0), 0xFF000000u);  // black
  EXPECT_EQ(TexelAt(out, 1), 0xFFFFFFFFu);  // white
  EXPECT_EQ(TexelAt(out, 2), 0xFFFFFFFFu);  // odd last texel: Y0 of its pair

  // UYVY reorders the pair as U Y0 V Y1.
  desc.format = kFmtUyvy, desc.width = 2;
  const uint8_t uyvy[4] = {128, 235, 128, 16};
  ASSERT_TRUE(ConvertLevel(desc, 0, 0, uyvy, sizeof uyvy, nullptr, out, pitch));
  EXPECT_EQ(TexelAt(out, 0), 0xFFFFFFFFu);
  EXPECT_EQ(TexelAt(out, 1), 0xFF000000u);
  // A pure red: Y 81, U 90, V 240.
  const uint8_t red[4] = {90, 81, 240, 81};
  ASSERT_TRUE(ConvertLevel(desc, 0, 0, red, sizeof red, nullptr, out, pitch));
  // Output bytes are blue, green, red, alpha, so out[2] is red.
  EXPECT_EQ(out[2], 255);
  EXPECT_LE(out[1], 1);
  EXPECT_LE(out[0], 1);
}

TEST(TexelDecodeTest, PalettizedAndLinearRows) {
  uint32_t palette[256];
  // Palette entries carry alpha 0xAA, which sets them apart from the opaque grey decoded without a
  // palette.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xAA000000 | i * 0x010101;
  const uint8_t indices[4] = {0, 3, 200, 255};
  std::vector<uint8_t> out;
  uint32_t pitch = 0;
  ASSERT_TRUE(ConvertLevel(Swizzled(kFmtP8, 2, 2), 0, 0, indices, 4, palette, out, pitch));
  EXPECT_EQ(TexelAt(out, 1), palette[3]);
  EXPECT_EQ(TexelAt(out, 2), palette[200]);
  ASSERT_TRUE(ConvertLevel(Swizzled(kFmtP8, 2, 2), 0, 0, indices, 4, nullptr, out, pitch));
  // With no palette, index 200 (0xC8) becomes opaque grey.
  EXPECT_EQ(TexelAt(out, 2), 0xFFC8C8C8u);

  // Linear rows come from their pitch, not from width x texel size.
  TextureDesc desc;
  desc.format = kFmtLinX8R8G8B8, desc.width = 2, desc.height = 2, desc.pitch = 64, desc.linear = 1;
  // Row 1 starts at byte 64, so two 4-byte texels need 72 bytes.
  std::vector<uint8_t> rows(72, 0);
  rows[64] = 0x11, rows[67] = 0x00;
  ASSERT_TRUE(ConvertLevel(desc, 0, 0, rows.data(), rows.size(), nullptr, out, pitch));
  EXPECT_EQ(TexelAt(out, 2), 0xFF000011u);
  desc.format = kFmtLinR5G6B5;
  // As 2-byte texels the last row ends at 64 + 4 = 68, so 67 bytes is one short.
  ASSERT_TRUE(ConvertLevel(desc, 0, 0, rows.data(), 68, nullptr, out, pitch));
  EXPECT_FALSE(ConvertLevel(desc, 0, 0, rows.data(), 67, nullptr, out, pitch));
}

TEST(TexelDecodeTest, BlockCompressedLevelsPassThrough) {
  // 8 x 8 DXT1 with 2 levels: 32 bytes, then 8 for the 4 x 4 level.
  std::vector<uint8_t> guest(48);
  for (size_t i = 0; i < guest.size(); ++i) guest[i] = static_cast<uint8_t>(i);
  TextureDesc desc = Swizzled(kFmtDxt1, 8, 8, 1, 3);
  std::vector<uint8_t> out;
  uint32_t pitch = 0;
  ASSERT_TRUE(ConvertLevel(desc, 0, 0, guest.data(), guest.size(), nullptr, out, pitch));
  // Each row of 4x4 blocks holds two 8-byte DXT1 blocks, which makes 16 bytes.
  EXPECT_EQ(pitch, 16u);
  EXPECT_EQ(out, std::vector<uint8_t>(guest.begin(), guest.begin() + 32));
  ASSERT_TRUE(ConvertLevel(desc, 1, 0, guest.data(), guest.size(), nullptr, out, pitch));
  EXPECT_EQ(pitch, 8u);
  EXPECT_EQ(out, std::vector<uint8_t>(guest.begin() + 32, guest.begin() + 40));
  // Level 2 (2 x 2) still takes one whole block.
  ASSERT_TRUE(ConvertLevel(desc, 2, 0, guest.data(), guest.size(), nullptr, out, pitch));
  // The 2x2 level's block is bytes 40 to 47, the last of the 48.
  EXPECT_EQ(out.size(), 8u);

  desc = Swizzled(kFmtDxt5, 8, 4);
  ASSERT_TRUE(ConvertLevel(desc, 0, 0, guest.data(), 32, nullptr, out, pitch));
  // 8x4 DXT5 is one row of two 16-byte blocks, giving pitch 32 and 32 bytes in all.
  EXPECT_EQ(pitch, 32u);
  EXPECT_FALSE(ConvertLevel(desc, 0, 0, guest.data(), 31, nullptr, out, pitch));
}

TEST(TexelDecodeTest, EveryGuestFormatConvertsAndShortSourcesAreRefused) {
  for (uint32_t code = 0; code < 256; ++code) {
    const FormatInfo& info = GetFormatInfo(code);
    // Codes of unknown kind are skipped, except 0x0D, which the table above also decodes.
    if (info.kind == kKindUnknown && code != 0x0D) continue;
    SCOPED_TRACE(code);
    TextureDesc desc = Swizzled(code, 8, 8);
    // Swizzled formats are read swizzled and other uncompressed ones as linear rows; compressed
    // ones get linear 0.
    desc.linear = info.swizzled ? 0 : 1 - info.compressed;
    const uint32_t bytes = LevelByteSize(desc, 0);
    std::vector<uint8_t> guest(bytes, 0x5A);
    std::vector<uint8_t> out;
    uint32_t pitch = 0;
    ASSERT_TRUE(ConvertLevel(desc, 0, 0, guest.data(), guest.size(), nullptr, out, pitch));
    // Compressed levels pass through at their byte size; the others come out at 4 bytes per texel.
    EXPECT_EQ(out.size(), info.compressed ? bytes : 8u * 8u * 4u);
    EXPECT_FALSE(ConvertLevel(desc, 0, 0, guest.data(), guest.size() - 1, nullptr, out, pitch));
    EXPECT_TRUE(out.empty());
  }
  // Forged sizes are refused before anything is allocated.
  TextureDesc huge = Swizzled(kFmtA8R8G8B8, 1u << 15, 1u << 15);
  std::vector<uint8_t> out;
  uint32_t pitch = 0;
  uint8_t byte = 0;
  EXPECT_FALSE(ConvertLevel(huge, 0, 0, &byte, SIZE_MAX, nullptr, out, pitch));
}

}  // namespace
}  // namespace gpu
