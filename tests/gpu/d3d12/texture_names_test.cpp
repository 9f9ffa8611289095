/*
 * Checks the texture file-name rules. Dump names are width x height, the hash as 16 lower-case hex
 * digits and the format name, ending in .dds or .png. Replacement names yield their hash, and
 * DdsPitch gives a level's row pitch and row count per format.
 */
#include "gpu/d3d12/texture_names.h"

#include <gtest/gtest.h>

namespace gpu::texturedumper {
namespace {

TEST(TextureNamesTest, DumpNames) {
  EXPECT_EQ(DumpFileName(256, 128, 0x00ab45cd67ef0123ull, "DXT1", true), "256x128_00ab45cd67ef0123_DXT1.dds");
  EXPECT_EQ(DumpFileName(64, 64, 1, "P8", false), "64x64_0000000000000001_P8.png");
}

TEST(TextureNamesTest, ReplacementHashes) {
  struct Case {
    const char* name;
    uint64_t hash;
  };
  const Case cases[] = {
      {"256x256_0123456789ABCDEF_A8R8G8B8.png", 0x0123456789abcdefull},
      {"tex_0123456789abcdef.png", 0x0123456789abcdefull},
      {"sub/dir/tex_0123456789abcdef.DDS", 0x0123456789abcdefull},
      {"a_0123456789abcde.png", 0},        // 15 digits
      {"a_0000000000000000.png", 0},       // hash 0
      {"a_0123456789abcdef.jpg", 0},
      {"a_0123456789abcdeg_fedcba9876543210.png", 0xfedcba9876543210ull},  // first valid token
      {"0123456789abcdef", 0},             // no extension
  };
  // A name yields a hash only with a .png or .dds extension in either case and a token of exactly
  // 16 hex digits that is not all zero. Tokens holding other characters are skipped for the next
  // one.
  for (const Case& c : cases) EXPECT_EQ(ReplacementHash(c.name), c.hash) << c.name;
}

TEST(TextureNamesTest, DdsPitches) {
  struct Case {
    uint32_t format, width, height, pitch, rows;
  };
  const Case cases[] = {
      {87, 300, 200, 1200, 200}, {28, 1, 1, 4, 1},   {71, 30, 30, 64, 8},   {71, 1, 1, 8, 1},
      {74, 32, 32, 128, 8},      {77, 5, 9, 32, 3},  {98, 4, 4, 16, 1},     {2, 4, 4, 0, 0},
  };
  // Block formats count rows of 4 texels. Format 71 at 30 x 30 has 8 block rows, each 8 blocks x 8
  // bytes = 64. Format 2 gives 0 for both values.
  for (const Case& c : cases) {
    const DdsRows rows = DdsPitch(c.format, c.width, c.height);
    EXPECT_EQ(rows.pitch, c.pitch) << c.format;
    EXPECT_EQ(rows.rows, c.rows) << c.format;
  }
}

}  // namespace
}  // namespace gpu::texturedumper
