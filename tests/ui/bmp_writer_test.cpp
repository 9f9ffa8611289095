/*
 * Checks that WriteBmp32 turns a padded, top-down 32-bit buffer into a 54-byte header plus packed
 * rows, that its two flags change row order and byte order, and that bad input or a folder path
 * makes it return false.
 */
#include "ui/bmp_writer.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

TEST(BmpWriterTest, WritesHeaderAndBottomUpRows) {
  test_support::TempDir dir;
  // 2x2 top-down BGRA with a padded pitch of 12 bytes.
  const uint8_t pixels[24] = {1, 2, 3, 9, 4, 5, 6, 9, 0, 0, 0, 0,
                              7, 8, 9, 9, 10, 11, 12, 9, 0, 0, 0, 0};
  const auto path = dir / "sub/shot.bmp";
  ASSERT_TRUE(WriteBmp32(path, 2, 2, pixels, 12, false, true));
  const std::string bytes = test_support::ReadFile(path);
  // The header takes 54 bytes and 2 rows of 2 pixels at 4 bytes each take 16, so 54 + 16 = 70; the
  // 4 padding bytes of each source row are not written.
  ASSERT_EQ(bytes.size(), 70u);
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  EXPECT_EQ(u32(2), 70u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 2u);
  EXPECT_EQ(u32(22), 2u);
  EXPECT_EQ(uint8_t(bytes[28]), 32);
  EXPECT_EQ(u32(34), 16u);
  // The bottom source row comes first; the fourth byte is always 0xFF.
  EXPECT_EQ(u32(54), 0xFF090807u);
  // Offset 66 is 54 + 12, the second pixel of the second written row, which is the top source
  // row's 4, 5, 6.
  EXPECT_EQ(u32(66), 0xFF060504u);

  ASSERT_TRUE(WriteBmp32(path, 2, 2, pixels, 12, true, false));
  const std::string swapped = test_support::ReadFile(path);
  // Here the first written pixel is the top row's 1, 2, 3 with its first and third bytes
  // exchanged.
  EXPECT_EQ(uint8_t(swapped[54]), 3);
  EXPECT_EQ(uint8_t(swapped[56]), 1);

  EXPECT_FALSE(WriteBmp32(path, 0, 2, pixels, 12, false, true));
  EXPECT_FALSE(WriteBmp32(path, 2, 2, nullptr, 12, false, true));
  EXPECT_FALSE(WriteBmp32(dir.path(), 2, 2, pixels, 12, false, true));  // a folder
}

}  // namespace
