#include "gpu/d3d12/texture_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "gpu/d3d12/texture_dumper_state.h"
#include "platform/image/image_file.h"
#include "tests/support/temp_dir.h"

namespace gpu::texturedumper {
namespace {

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

std::string AsString(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A BC1 file of `side` x `side` texels claiming `mips` levels, with data for `present` levels.
std::vector<uint8_t> Bc1File(uint32_t side, uint32_t mips, uint32_t present) {
  ImageLevel level0{std::vector<uint8_t>(size_t(std::max(1u, side / 4)) * std::max(1u, side / 4) * 8), 0};
  std::vector<uint8_t> file = DdsHeader(71, side, side, mips, level0);
  for (uint32_t l = 0; l < present; ++l) {
    const uint32_t blocks = std::max(1u, (std::max(1u, side >> l) + 3) / 4);
    file.resize(file.size() + size_t(blocks) * blocks * 8, uint8_t(l));
  }
  return file;
}

// A PNG of width x height RGBA pixels, all zero, whatever its size: every
// row is filter byte 0 plus zeros, so the whole image data is one literal 0
// followed by copies of 258 bytes at distance 1 (fixed Huffman codes). A
// 16384 x 16384 image takes about 6 MB.
std::string ZeroPng(uint32_t width, uint32_t height) {
  std::vector<uint8_t> deflate;
  uint32_t bit_buffer = 0;
  int bit_count = 0;
  auto bits = [&](uint32_t value, int count) {  // LSB first
    for (int i = 0; i < count; ++i) {
      bit_buffer |= ((value >> i) & 1) << bit_count;
      if (++bit_count == 8) {
        deflate.push_back(uint8_t(bit_buffer));
        bit_buffer = 0;
        bit_count = 0;
      }
    }
  };
  auto code = [&](uint32_t value, int count) {  // Huffman codes go MSB first
    for (int i = count - 1; i >= 0; --i) bits((value >> i) & 1, 1);
  };
  bits(1, 1);  // final block
  bits(1, 2);  // fixed Huffman codes
  const uint64_t raw = uint64_t{height} * (1 + uint64_t{width} * 4);
  code(0x30, 8);  // literal 0
  for (uint64_t n = 0; n < (raw - 1) / 258; ++n) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (uint64_t n = 0; n < (raw - 1) % 258; ++n) code(0x30, 8);
  code(0, 7);  // end of block
  if (bit_count != 0) deflate.push_back(uint8_t(bit_buffer));

  auto be32 = [](std::string& to, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) to += char(v >> shift);
  };
  auto chunk = [&](std::string& png, const char* type, const std::string& data) {
    be32(png, uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : typed) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    png += typed;
    be32(png, ~crc);
  };
  std::string header;
  be32(header, width);
  be32(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  std::string data = "\x78\x01" + std::string(deflate.begin(), deflate.end());
  be32(data, 1);  // stb_image does not check the Adler-32
  std::string png = "\x89PNG\r\n\x1A\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", data);
  chunk(png, "IEND", "");
  return png;
}

TEST(TextureImageTest, DumpHeaderReadsBack) {
  Image image{87, 4, 2, {}};
  image.levels.push_back({std::vector<uint8_t>(32, 0x40), 16});
  image.levels.push_back({std::vector<uint8_t>(8, 0x80), 8});
  image.levels.push_back({std::vector<uint8_t>(4, 0xC0), 4});
  std::vector<uint8_t> file = DdsHeader(87, 4, 2, 3, image.levels[0]);
  ASSERT_EQ(file.size(), 128u);
  EXPECT_EQ(AsString(file).substr(0, 4), "DDS ");
  for (const ImageLevel& level : image.levels) file.insert(file.end(), level.bytes.begin(), level.bytes.end());
  Image back;
  ASSERT_TRUE(ParseDds(file, back));
  EXPECT_EQ(back.format, 87u);
  ASSERT_EQ(back.levels.size(), 3u);
  EXPECT_EQ(back.levels[1].bytes, image.levels[1].bytes);
  EXPECT_EQ(back.levels[2].row_pitch, 4u);
}

TEST(TextureImageTest, DdsLevelsStopAtTheChainAndTheFileEnd) {
  Image image;
  ASSERT_TRUE(ParseDds(Bc1File(32, 10, 6), image));
  EXPECT_EQ(image.format, 71u);
  EXPECT_EQ(image.levels.size(), 6u);
  ASSERT_TRUE(ParseDds(Bc1File(32, 10, 3), image));
  EXPECT_EQ(image.levels.size(), 3u);
  EXPECT_FALSE(ParseDds(Bc1File(32, 1, 0), image));

  // DX10 header naming BC3.
  std::vector<uint8_t> dx10(148 + 16, 0);
  Put(dx10, 0, 0x20534444);
  Put(dx10, 12, 4);
  Put(dx10, 16, 4);
  Put(dx10, 80, 4);
  std::memcpy(dx10.data() + 84, "DX10", 4);
  Put(dx10, 128, 77);
  ASSERT_TRUE(ParseDds(dx10, image));
  EXPECT_EQ(image.format, 77u);
  Put(dx10, 128, 2);  // R32G32B32A32_FLOAT is not a pack format
  EXPECT_FALSE(ParseDds(dx10, image));
}

TEST(TextureImageTest, RgbWithoutAlphaLoadsOpaque) {
  std::vector<uint8_t> file(128 + 16, 0x11);
  std::memset(file.data(), 0, 128);
  Put(file, 0, 0x20534444);
  Put(file, 12, 2);
  Put(file, 16, 2);
  Put(file, 80, 0x40);
  Put(file, 88, 32);
  Put(file, 92, 0x000000FF);
  Image image;
  ASSERT_TRUE(ParseDds(file, image));
  EXPECT_EQ(image.format, 28u);
  EXPECT_EQ(image.levels[0].bytes[3], 0xFF);
  EXPECT_EQ(image.levels[0].bytes[2], 0x11);
}

TEST(TextureImageTest, PackFilesLoadWithMipChains) {
  test_support::TempDir dir;
  std::vector<uint8_t> pixels(300 * 200 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i % 4 == 3 ? 0x80 : 0x40);
  std::string error;
  ASSERT_TRUE(platform::WritePngFile((dir / "a.png").string(), 300, 200, pixels.data(), 1200, &error));
  Image image;
  ASSERT_TRUE(LoadPackImage(dir / "a.png", image));
  EXPECT_EQ(image.format, 87u);
  ASSERT_EQ(image.levels.size(), 9u);
  EXPECT_EQ(image.levels[1].row_pitch, 600u);
  EXPECT_EQ(image.levels[8].bytes.size(), 4u);
  EXPECT_EQ(image.levels[8].bytes[3], 0x80);  // straight alpha survives, averaged

  // A BC1 image whose sides are not multiples of 4 is refused.
  const std::vector<uint8_t> odd = Bc1File(30, 1, 1);
  test_support::WriteFile(dir / "b.DDS", AsString(odd));
  EXPECT_FALSE(LoadPackImage(dir / "b.DDS", image));
  EXPECT_FALSE(LoadPackImage(dir / "missing.png", image));
}

// The size comes from the file's header: a small file that would decode to
// gigabytes is refused before any decoding, and says why.
TEST(TextureImageTest, PackImagesTooLargeForATextureAreRefusedFromTheirHeader) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "small.png", ZeroPng(64, 32));
  test_support::WriteFile(dir / "huge.png", ZeroPng(16384, 16384));
  test_support::WriteFile(dir / "wide.png", ZeroPng(16385, 1));
  // Only the 128-byte header: sizes are checked before the body is looked for.
  ImageLevel level0{std::vector<uint8_t>(8), 0};
  test_support::WriteFile(dir / "huge.dds", AsString(DdsHeader(71, 16384, 16384, 1, level0)));
  // A 6x5 image whose data chunk claims 1.7 GB that the file does not hold.
  std::string liar = ZeroPng(6, 5);
  const size_t idat = liar.find("IDAT") - 4;
  liar.replace(idat, 4, std::string("\x69\x00\x00\x14", 4));
  test_support::WriteFile(dir / "liar.png", liar);
  std::filesystem::create_directory(dir / "folder.png");
  struct Case {
    const char* name;
    bool loads;
    const char* why;
  };
  const Case cases[] = {
      {"small.png", true, ""},
      {"huge.png", false, "image of 16384x16384 is too large"},
      {"wide.png", false, "image of 16385x1 is too large"},
      {"huge.dds", false, "image of 16384x16384 is too large"},
      {"folder.png", false, "not a regular file"},
      {"liar.png", false, "PNG chunk longer than the file"},
  };
  for (const Case& c : cases) {
    Image image;
    std::string why;
    EXPECT_EQ(LoadPackImage(dir / c.name, image, &why), c.loads) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    if (c.loads) {
      EXPECT_EQ(image.width, 64u) << c.name;
    }
  }
  EXPECT_TRUE(PackImageSizeUsable(16384, 4096));
  EXPECT_FALSE(PackImageSizeUsable(16384, 4097));
}

TEST(TextureImageTest, Bc1BlockDecodes) {
  // c0 = pure red, c1 = pure blue, texel 0 = c0, texel 1 = c1, texel 2 = 2/3 red.
  ImageLevel level{{0x00, 0xF8, 0x1F, 0x00, 0b10'01'00, 0, 0, 0}, 8};
  std::vector<uint8_t> bgra;
  ASSERT_TRUE(DecodeBlockLevel(71, 4, 4, level, bgra));
  EXPECT_EQ(bgra[2], 255);  // red of texel 0
  EXPECT_EQ(bgra[4 + 0], 255);  // blue of texel 1
  EXPECT_EQ(bgra[8 + 2], 170);
  EXPECT_EQ(bgra[8 + 3], 255);
}

}  // namespace
}  // namespace gpu::texturedumper
