/*
 * Builds and parses the DDS files used for dumps and replacement packs, and decodes their pixels.
 * DdsHeader writes the 128-byte header a dump needs. DdsHeaderSize and PackImageSizeUsable let a
 * loader check a file's size before decoding. ParseDds turns a whole DDS file into an Image of raw
 * levels, DecodeBlockLevel expands one BC1, BC2 or BC3 level to BGRA texels, and AddMipChain
 * box-filters a single 32-bit level down to 1x1. Multi-byte fields are read and written with
 * memcpy in host byte order.
 */
#include "gpu/d3d12/texture_image.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gpu/d3d12/texture_names.h"

namespace gpu::texturedumper {
namespace {

constexpr uint32_t kFormatBgra = 87, kFormatRgba = 28, kFormatBc1 = 71, kFormatBc2 = 74, kFormatBc3 = 77;

// No bounds check: callers must make sure at + 4 is within the vector, as ParseDds does by
// requiring 128 or 148 bytes first.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The first character goes in the lowest byte, so the value equals a little-endian read of the
// four file bytes.
constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

bool IsBlock(uint32_t format) { return format == kFormatBc1 || format == kFormatBc2 || format == kFormatBc3 || format == 98; }

// Scales the 5- and 6-bit fields to 0..255 with truncation: 31 gives 255 and 16 gives 131.
void Rgb565(uint16_t c, uint32_t out[3]) {
  out[0] = ((c >> 11) & 31) * 255 / 31;
  out[1] = ((c >> 5) & 63) * 255 / 63;
  out[2] = (c & 31) * 255 / 31;
}

// One 8-byte colour block into 16 BGRA texels; `opaque_only` for BC2/BC3.
void DecodeColourBlock(const uint8_t* block, bool opaque_only, uint8_t (&texels)[16][4]) {
  const uint16_t c0 = uint16_t(block[0] | block[1] << 8), c1 = uint16_t(block[2] | block[3] << 8);
  uint32_t p[4][4];
  Rgb565(c0, p[0]);
  Rgb565(c1, p[1]);
  p[0][3] = p[1][3] = p[2][3] = p[3][3] = 255;
  for (int i = 0; i < 3; ++i) {
    // Four-colour mode uses two-thirds mixes; with c0 <= c1 and not opaque_only, it uses a
    // midpoint plus transparent black instead. BC2 and BC3 always take four colours.
    if (c0 > c1 || opaque_only) {
      p[2][i] = (2 * p[0][i] + p[1][i]) / 3;
      p[3][i] = (p[0][i] + 2 * p[1][i]) / 3;
    } else {
      p[2][i] = (p[0][i] + p[1][i]) / 2;
      p[3][i] = 0;
    }
  }
  // Zeroes the fourth colour's alpha too, so that entry is fully transparent black.
  if (!(c0 > c1 || opaque_only)) p[3][3] = 0;
  uint32_t bits;
  std::memcpy(&bits, block + 4, 4);
  // Two index bits per texel, with texel 0 in the lowest bits and texels in row order across the
  // 4x4 block; each colour is stored blue first.
  for (int t = 0; t < 16; ++t) {
    const uint32_t* c = p[(bits >> (2 * t)) & 3];
    texels[t][0] = uint8_t(c[2]), texels[t][1] = uint8_t(c[1]), texels[t][2] = uint8_t(c[0]), texels[t][3] = uint8_t(c[3]);
  }
}

// The alpha endpoints are the first two bytes. With a0 > a1 six interpolated steps follow (a0=255,
// a1=0 gives a[2] = 218); otherwise four steps, then 0 and 255.
void DecodeAlphaBc3(const uint8_t* block, uint8_t (&texels)[16][4]) {
  uint32_t a[8] = {block[0], block[1]};
  for (int i = 2; i < 8; ++i)
    a[i] = a[0] > a[1] ? ((8 - i) * a[0] + (i - 1) * a[1]) / 7
           : i < 6     ? ((6 - i) * a[0] + (i - 1) * a[1]) / 5
           : i == 6    ? 0
                       : 255;
  uint64_t bits = 0;
  // Gathers 48 bits of 3-bit indices, texel 0 lowest.
  for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
  for (int t = 0; t < 16; ++t) texels[t][3] = uint8_t(a[(bits >> (3 * t)) & 7]);
}

}  // namespace

// Starts with the magic and the 124-byte header body, with height at 12, width at 16 and the level
// count at 28. Offset 20 takes the level-0 byte size for block formats and the row pitch
// otherwise.
std::vector<uint8_t> DdsHeader(uint32_t format, uint32_t width, uint32_t height, uint32_t levels,
                               const ImageLevel& level0) {
  std::vector<uint8_t> h(128, 0);
  const bool block = IsBlock(format);
  Put(h, 0, FourCc("DDS "));
  Put(h, 4, 124);
  Put(h, 8, block ? 0xA1007 : 0x2100F);
  Put(h, 12, height);
  Put(h, 16, width);
  Put(h, 20, block ? uint32_t(level0.bytes.size()) : level0.row_pitch);
  Put(h, 28, levels);
  Put(h, 76, 32);
  Put(h, 80, block ? 4 : 0x41);
  if (block) {
    // BC1 and BC2 get DXT1 and DXT3; every other block format gets DXT5.
    Put(h, 84, format == kFormatBc1 ? FourCc("DXT1") : format == kFormatBc2 ? FourCc("DXT3") : FourCc("DXT5"));
  } else {
    // 32-bit masks with red in the third byte, green in the second, blue in the first and alpha in
    // the last: the BGRA layout.
    Put(h, 88, 32);
    Put(h, 92, 0x00FF0000);
    Put(h, 96, 0x0000FF00);
    Put(h, 100, 0x000000FF);
    Put(h, 104, 0xFF000000);
  }
  Put(h, 108, levels > 1 ? 0x401008 : 0x1000);
  return h;
}

// The product is taken in 64 bits, so large sides cannot overflow before the pixel limit is
// checked.
bool PackImageSizeUsable(uint32_t width, uint32_t height) {
  return width >= 1 && width <= kMaxPackSide && height >= 1 && height <= kMaxPackSide &&
         uint64_t{width} * height <= kMaxPackPixels;
}

// Checks only the magic and the minimum length; the caller still needs PackImageSizeUsable on the
// result.
bool DdsHeaderSize(const uint8_t* head, size_t size, uint32_t& width, uint32_t& height) {
  if (size < 128 || std::memcmp(head, "DDS ", 4) != 0) return false;
  std::memcpy(&height, head + 12, 4);
  std::memcpy(&width, head + 16, 4);
  return true;
}

bool ParseDds(const std::vector<uint8_t>& file, Image& out, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  // Requiring 128 bytes makes every U32 read below offset 124 valid.
  if (file.size() < 128 || U32(file, 0) != FourCc("DDS ")) return fail("not a DDS file");
  const uint32_t flags = U32(file, 80);
  uint32_t format = 0;
  size_t data = 128;
  if (flags & 4) {
    const uint32_t code = U32(file, 84);
    if (code == FourCc("DXT1")) format = kFormatBc1;
    else if (code == FourCc("DXT3")) format = kFormatBc2;
    else if (code == FourCc("DXT5")) format = kFormatBc3;
    else if (code == FourCc("DX10") && file.size() >= 148 && DdsPitch(U32(file, 128), 1, 1).pitch != 0) {
      format = U32(file, 128);
      data = 148;
    } else {
      return fail("unsupported DDS format");
    }
  } else if ((flags & 0x40) && U32(file, 88) == 32) {
    const uint32_t red = U32(file, 92);
    if (red == 0x00FF0000) format = kFormatBgra;
    else if (red == 0x000000FF) format = kFormatRgba;
    else return fail("unsupported DDS format");
  } else {
    return fail("unsupported DDS format");
  }
  const uint32_t height = U32(file, 12), width = U32(file, 16);
  if (!PackImageSizeUsable(width, height)) return fail("unusable image size");
  // The stored level count is used only when the header flags word has bit 0x20000. A count of 0
  // means 1, and the count is clamped to the full chain, so 256x64 allows 9 levels.
  uint32_t count = (U32(file, 8) & 0x20000) ? U32(file, 28) : 1;
  if (count == 0) count = 1;
  uint32_t chain = 1;
  for (uint32_t side = std::max(width, height); side > 1; side >>= 1) ++chain;
  count = std::min(count, chain);

  out = Image{format, width, height, {}};
  for (uint32_t l = 0; l < count; ++l) {
    const DdsRows rows = DdsPitch(format, std::max(1u, width >> l), std::max(1u, height >> l));
    const size_t bytes = size_t(rows.pitch) * rows.rows;
    // A truncated file keeps the levels that fit; only a file without a whole first level fails.
    if (bytes == 0 || data + bytes > file.size()) break;
    out.levels.push_back({std::vector<uint8_t>(file.begin() + std::ptrdiff_t(data), file.begin() + std::ptrdiff_t(data + bytes)),
                          rows.pitch});
    data += bytes;
  }
  if (out.levels.empty()) return fail("file shorter than its first level");
  // No alpha in the file: opaque.
  if (!(flags & 1) && !(flags & 4)) {
    for (ImageLevel& level : out.levels)
      for (size_t i = 3; i < level.bytes.size(); i += 4) level.bytes[i] = 0xFF;
  }
  return true;
}

bool DecodeBlockLevel(uint32_t format, uint32_t width, uint32_t height, const ImageLevel& level,
                      std::vector<uint8_t>& bgra) {
  if (format != kFormatBc1 && format != kFormatBc2 && format != kFormatBc3) return false;
  const uint32_t block_bytes = format == kFormatBc1 ? 8 : 16;
  const uint32_t bw = std::max(1u, (width + 3) / 4), bh = std::max(1u, (height + 3) / 4);
  // Checks the pitch and size first, so every block read stays inside the level's bytes; the
  // output is tightly packed at width*4 bytes per row.
  if (level.row_pitch < bw * block_bytes || level.bytes.size() < size_t(level.row_pitch) * bh) return false;
  bgra.assign(size_t(width) * height * 4, 0);
  for (uint32_t by = 0; by < bh; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) {
      const uint8_t* block = level.bytes.data() + size_t(by) * level.row_pitch + size_t(bx) * block_bytes;
      uint8_t texels[16][4];
      // BC2 and BC3 carry alpha in the first 8 bytes and colour in the last 8; BC1 is colour only.
      DecodeColourBlock(format == kFormatBc1 ? block : block + 8, format != kFormatBc1, texels);
      if (format == kFormatBc2)
        for (int t = 0; t < 16; ++t) texels[t][3] = uint8_t(((block[t / 2] >> (4 * (t & 1))) & 15) * 17);
      if (format == kFormatBc3) DecodeAlphaBc3(block, texels);
      for (uint32_t t = 0; t < 16; ++t) {
        const uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
        // Texels beyond a side that is not a multiple of 4 are dropped, so a 6x6 level decodes 2x2
        // blocks and keeps 36 of 64 texels.
        if (x < width && y < height) std::memcpy(&bgra[(size_t(y) * width + x) * 4], texels[t], 4);
      }
    }
  return true;
}

void AddMipChain(Image& image) {
  // Only 32-bit uncompressed images with exactly one level and more than one texel get a chain;
  // all others are left as loaded.
  if ((image.format != kFormatBgra && image.format != kFormatRgba) || image.levels.size() != 1 ||
      (image.width == 1 && image.height == 1))
    return;
  uint32_t w = image.width, h = image.height;
  while (w > 1 || h > 1) {
    // prev is fully read before push_back can reallocate, and it uses the previous level's own
    // pitch, so a padded level 0 still works.
    const ImageLevel& prev = image.levels.back();
    // Each step halves with a floor of 1, so 5x3 gives 2x1 and then 1x1, three levels in all.
    const uint32_t nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
    ImageLevel next{std::vector<uint8_t>(size_t(nw) * nh * 4), nw * 4};
    for (uint32_t y = 0; y < nh; ++y)
      for (uint32_t x = 0; x < nw; ++x) {
        // On an odd side the last column or row is clamped, so the edge texel counts twice; the +2
        // rounds the 2x2 average to the nearest value.
        const uint32_t x0 = 2 * x, x1 = std::min(2 * x + 1, w - 1), y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
        for (uint32_t c = 0; c < 4; ++c) {
          const auto at = [&](uint32_t px, uint32_t py) { return uint32_t(prev.bytes[size_t(py) * prev.row_pitch + px * 4 + c]); };
          next.bytes[(size_t(y) * nw + x) * 4 + c] = uint8_t((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) / 4);
        }
      }
    image.levels.push_back(std::move(next));
    w = nw, h = nh;
  }
}

}  // namespace gpu::texturedumper
