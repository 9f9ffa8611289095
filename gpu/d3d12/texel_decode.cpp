/*
 * Converts one mip level and cube face of a guest texture into a host image. Compressed formats
 * are copied as whole blocks, and every other format becomes 4-byte texels, BGRA for colour and a
 * float for depth. The source is located by summing earlier faces and levels, bounds-checked once
 * against source_bytes, and then read linearly at the row pitch or through swizzle masks.
 * MakeSwizzleMasks interleaves one bit per axis from the lowest up, and DepositBits spreads a
 * coordinate into its mask, so a texel's offset is the OR of its three axes.
 */
#include "gpu/d3d12/texel_decode.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace gpu {
namespace {

// Host images above this are refused: no guest texture comes near it, and a
// forged header must not make the renderer allocate gigabytes.
constexpr uint64_t kMaxOutputBytes = 1ull << 30;

// These hold per-axis deposited offsets, kept per thread and resized per level so their storage is
// reused across calls.
struct OffsetTables {
  std::vector<uint32_t> x, y, z;
};

// Per thread, so conversions on several threads never share them.
OffsetTables& ThreadOffsetTables() {
  thread_local OffsetTables tables;
  return tables;
}

// Each widen copies the high bits into the low ones, so the full input range maps onto 0..255:
// Widen5 gives 31 -> 255 and 16 -> 132, Widen6 gives 63 -> 255, and Widen4 times 17 gives 15 ->
// 255.
uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }
uint32_t Widen4(uint32_t v) { return v * 17; }

// ReadU16 assembles a little-endian 16-bit value from bytes, while ReadU32 uses memcpy to read 4
// possibly unaligned bytes in host order.
uint32_t ReadU16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Put(uint8_t* out, uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
  out[0] = static_cast<uint8_t>(b);
  out[1] = static_cast<uint8_t>(g);
  out[2] = static_cast<uint8_t>(r);
  out[3] = static_cast<uint8_t>(a);
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The coefficients are fixed-point values scaled by 256, which the shift removes; each channel is
// clamped to 0..255 and alpha is always opaque.
void YuvToBgra(int y, int u, int v, uint8_t* out) {
  out[2] = Clamp255((298 * y + 409 * v - 56992) >> 8);
  out[1] = Clamp255((298 * y - 100 * u - 208 * v + 34784) >> 8);
  out[0] = Clamp255((298 * y + 516 * u - 70688) >> 8);
  out[3] = 255;
}

float DepthTexel(uint32_t format, uint32_t o) {
  switch (format) {
    case kFmtD24S8:
    case kFmtLinD24S8: return static_cast<float>((o >> 8) / 16777215.0);
    case kFmtF24S8:
    case kFmtLinF24S8: return std::bit_cast<float>(((o >> 8) & 0xFFFFFF) << 7);
    case kFmtD16:
    case kFmtLinD16: return static_cast<float>((o & 0xFFFF) / 65535.0);
    default: return std::bit_cast<float>((o & 0xFFFF) * 2048 + 0x3C000000) / 511.9375f;
  }
}

// This is the smallest e with 2^e >= v; for example, 1 -> 0, 5 -> 3 and 8 -> 3.
uint32_t Log2Ceil(uint32_t v) { return v <= 1 ? 0 : 32 - std::countl_zero(v - 1); }

uint64_t SwizzledBytesNeeded(const SwizzleMasks& m, uint32_t w, uint32_t h, uint32_t d, uint32_t texel_bytes) {
  // Deposits are monotonic per axis and the masks are disjoint, so the last
  // texel is the farthest.
  const uint64_t last = DepositBits(w - 1, m.x) | DepositBits(h - 1, m.y) | DepositBits(d - 1, m.z);
  return (last + 1) * texel_bytes;
}

}  // namespace

// Each round gives the next bit to x, then y, then z, to each axis that still needs one. For
// example, 8x2x1 gives x the mask 0b1101 and y the mask 0b0010.
SwizzleMasks MakeSwizzleMasks(uint32_t width, uint32_t height, uint32_t depth) {
  const uint32_t lw = Log2Ceil(width), lh = Log2Ceil(height), ld = Log2Ceil(depth);
  SwizzleMasks m;
  uint32_t bit = 0;
  for (uint32_t j = 0; bit < 32; ++j) {
    bool took = false;
    if (j < lw && bit < 32) m.x |= 1u << bit++, took = true;
    if (j < lh && bit < 32) m.y |= 1u << bit++, took = true;
    if (j < ld && bit < 32) m.z |= 1u << bit++, took = true;
    if (!took) break;
  }
  return m;
}

// The low bits of value are placed, in order, at the set bits of mask from the lowest up, and
// surplus value bits are dropped. For example, value 0b11 into mask 0b1101 gives 0b0101.
uint32_t DepositBits(uint32_t value, uint32_t mask) {
  uint32_t result = 0;
  while (mask != 0 && value != 0) {
    // mask & (~mask + 1) isolates the lowest set bit, and mask &= mask - 1 then clears that bit.
    const uint32_t lowest = mask & (~mask + 1);
    if (value & 1) result |= lowest;
    value >>= 1;
    mask &= mask - 1;
  }
  return result;
}

// Each listed format is written in B, G, R, A byte order; any unlisted format takes its first byte
// as grey with opaque alpha.
void DecodeTexel(uint32_t format, const uint8_t* s, uint8_t* out) {
  switch (format) {
    case kFmtAL8:
    case kFmtLinAL8: Put(out, s[0], s[0], s[0], s[0]); return;
    case kFmtA1R5G5B5:
    case kFmtLinA1R5G5B5: {
      const uint32_t v = ReadU16(s);
      Put(out, Widen5(v & 31), Widen5((v >> 5) & 31), Widen5((v >> 10) & 31), (v & 0x8000) ? 255 : 0);
      return;
    }
    case kFmtX1R5G5B5:
    case kFmtLinX1R5G5B5: {
      const uint32_t v = ReadU16(s);
      Put(out, Widen5(v & 31), Widen5((v >> 5) & 31), Widen5((v >> 10) & 31), 255);
      return;
    }
    case kFmtA4R4G4B4:
    case kFmtLinA4R4G4B4: {
      const uint32_t v = ReadU16(s);
      Put(out, Widen4(v & 15), Widen4((v >> 4) & 15), Widen4((v >> 8) & 15), Widen4(v >> 12));
      return;
    }
    case kFmtR5G6B5:
    case kFmtLinR5G6B5: {
      const uint32_t v = ReadU16(s);
      Put(out, Widen5(v & 31), Widen6((v >> 5) & 63), Widen5(v >> 11), 255);
      return;
    }
    case kFmtA8R8G8B8:
    case kFmtLinA8R8G8B8: Put(out, s[0], s[1], s[2], s[3]); return;
    case kFmtX8R8G8B8:
    case kFmtLinX8R8G8B8: Put(out, s[0], s[1], s[2], 255); return;
    case kFmtLinR8B8:
    case kFmtR8B8: Put(out, s[0], s[0], s[1], s[1]); return;
    case kFmtLinG8B8:
    case kFmtV8U8: Put(out, s[0], s[1], s[0], s[1]); return;
    case kFmtA8:
    case kFmtLinA8: Put(out, 255, 255, 255, s[0]); return;
    case kFmtA8L8:
    case kFmtLinA8L8: Put(out, s[0], s[0], s[0], s[1]); return;
    case kFmtL6V5U5:
    case kFmtLinL6V5U5: {
      const uint32_t v = ReadU16(s);
      Put(out, Widen6(v >> 10), Widen5((v >> 5) & 31), Widen5(v & 31), 255);
      return;
    }
    case kFmtL16:
    case kFmtLinL16: Put(out, s[1], s[1], s[1], 255); return;
    case kFmtV16U16:
    case kFmtLinV16U16: Put(out, 0, s[3], s[1], 255); return;
    case kFmtR5G5B5A1:
    case kFmtLinR5G5B5A1: {
      const uint32_t v = ReadU16(s);
      Put(out, Widen5((v >> 1) & 31), Widen5((v >> 6) & 31), Widen5(v >> 11), (v & 1) ? 255 : 0);
      return;
    }
    case kFmtR4G4B4A4:
    case kFmtLinR4G4B4A4: {
      const uint32_t v = ReadU16(s);
      Put(out, Widen4((v >> 4) & 15), Widen4((v >> 8) & 15), Widen4(v >> 12), Widen4(v & 15));
      return;
    }
    case kFmtA8B8G8R8:
    case kFmtLinA8B8G8R8: Put(out, s[2], s[1], s[0], s[3]); return;
    case kFmtB8G8R8A8:
    case kFmtLinB8G8R8A8: Put(out, s[3], s[2], s[1], s[0]); return;
    case kFmtR8G8B8A8:
    case kFmtLinR8G8B8A8: Put(out, s[1], s[2], s[3], s[0]); return;
    default: Put(out, s[0], s[0], s[0], 255); return;
  }
}

bool ConvertLevel(const TextureDesc& desc, uint32_t level, uint32_t face, const uint8_t* texture,
                  size_t source_bytes, const uint32_t* palette, std::vector<uint8_t>& out,
                  uint32_t& row_pitch) {
  // On any false return, out is left empty and row_pitch 0: the level is empty, lies past
  // source_bytes, or would exceed kMaxOutputBytes.
  out.clear();
  row_pitch = 0;
  const FormatInfo& info = GetFormatInfo(desc.format);
  uint32_t w, h, d;
  // Linear textures use their base size at every level with depth 1. Other textures halve per
  // level but never drop below 1, and a level of 32 or more gives 1.
  if (desc.linear) {
    w = desc.width, h = desc.height, d = 1;
  } else {
    const auto shrink = [level](uint32_t size) { return std::max<uint32_t>(1, level < 32 ? size >> level : 0); };
    w = shrink(desc.width), h = shrink(desc.height), d = shrink(desc.depth);
  }
  if (w == 0 || h == 0 || d == 0 || texture == nullptr) return false;

  // The requested data starts after all earlier faces and after every earlier level of this face.
  uint64_t start = desc.cube ? uint64_t{face} * FaceByteSize(desc) : 0;
  for (uint32_t l = 0; l < level; ++l) start += LevelByteSize(desc, l);
  if (start > source_bytes) return false;
  const uint8_t* src = texture + start;
  const uint64_t available = source_bytes - start;

  if (info.compressed) {
    // A row of blocks spans block columns times info.bits bytes; for example, a 10x6 level has 3
    // block columns and 2 block rows.
    const uint64_t pitch = std::max<uint64_t>(1, (w + 3) / 4) * info.bits;
    const uint64_t bytes = uint64_t{d} * std::max<uint64_t>(1, (h + 3) / 4) * pitch;
    if (bytes > available || bytes > kMaxOutputBytes) return false;
    out.assign(src, src + bytes);
    row_pitch = static_cast<uint32_t>(pitch);
    return true;
  }

  const uint64_t out_bytes = uint64_t{w} * h * d * 4;
  if (out_bytes > kMaxOutputBytes) return false;
  // Each texel takes at least one byte, so formats below 8 bits still step through the source.
  const uint32_t texel_bytes = std::max<uint32_t>(1, info.bits / 8);
  const uint64_t pitch = desc.pitch;
  const bool yuv = desc.format == kFmtYuy2 || desc.format == kFmtUyvy;

  // The bytes the level reads, checked once so the loops need no checks.
  SwizzleMasks masks;
  uint64_t needed;
  if (desc.linear) {
    // Packed YUV holds two pixels in 4 bytes, so a 5-pixel row reads 12 bytes.
    const uint64_t row_bytes = yuv ? uint64_t{(w + 1) / 2} * 4 : uint64_t{w} * texel_bytes;
    // The last row reads only its pixels, not a whole pitch.
    needed = (h - 1) * pitch + row_bytes;
  } else {
    // Depth formats are swizzled and read as a single slice.
    masks = MakeSwizzleMasks(w, h, info.depth ? 1 : d);
    needed = SwizzledBytesNeeded(masks, w, h, info.depth ? 1 : d, texel_bytes);
  }
  if (needed > available) return false;

  out.assign(out_bytes, 0);
  row_pitch = w * 4;
  uint8_t* dst = out.data();

  if (info.kind == kKindDepth) {
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        // Depth reads one slice only; linear depth steps by the row pitch, and tiled depth uses
        // the x and y masks.
        const uint64_t at = desc.linear ? y * pitch + uint64_t{x} * texel_bytes
                                        : uint64_t{DepositBits(x, masks.x) | DepositBits(y, masks.y)} * texel_bytes;
        const uint32_t o = texel_bytes == 4 ? ReadU32(src + at) : ReadU16(src + at);
        const float value = DepthTexel(desc.format, o);
        std::memcpy(dst + (uint64_t{y} * w + x) * 4, &value, 4);
      }
    }
    return true;
  }

  if (yuv) {
    const bool yuy2 = desc.format == kFmtYuy2;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = src + y * pitch;
      for (uint32_t x = 0; x < w; ++x) {
        // Each 4-byte pair holds two luma samples that share one U and one V; YUY2 and UYVY differ
        // only in byte order.
        const uint8_t* pair = row + (x / 2) * 4;
        const int y0 = yuy2 ? pair[0] : pair[1], y1 = yuy2 ? pair[2] : pair[3];
        const int u = yuy2 ? pair[1] : pair[0], v = yuy2 ? pair[3] : pair[2];
        YuvToBgra((x & 1) ? y1 : y0, u, v, dst + (uint64_t{y} * w + x) * 4);
      }
    }
    return true;
  }

  if (desc.linear) {
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = src + y * pitch;
      uint8_t* out_row = dst + uint64_t{y} * w * 4;
      // Linear A8R8G8B8 is decoded as the same bytes, so its rows are copied whole; X8R8G8B8 then
      // has its alpha set to 255.
      if (desc.format == kFmtLinA8R8G8B8) {
        std::memcpy(out_row, row, uint64_t{w} * 4);
      } else if (desc.format == kFmtLinX8R8G8B8) {
        std::memcpy(out_row, row, uint64_t{w} * 4);
        for (uint32_t x = 0; x < w; ++x) out_row[x * 4 + 3] = 255;
      } else {
        for (uint32_t x = 0; x < w; ++x) DecodeTexel(desc.format, row + uint64_t{x} * texel_bytes, out_row + x * 4);
      }
    }
    return true;
  }

  // The per-axis offsets are computed once per level, so each texel's offset is just the OR of
  // three table entries.
  OffsetTables& tables = ThreadOffsetTables();
  tables.x.resize(w);
  tables.y.resize(h);
  tables.z.resize(d);
  for (uint32_t x = 0; x < w; ++x) tables.x[x] = DepositBits(x, masks.x);
  for (uint32_t y = 0; y < h; ++y) tables.y[y] = DepositBits(y, masks.y);
  for (uint32_t z = 0; z < d; ++z) tables.z[z] = DepositBits(z, masks.z);
  // P8 without a palette goes through DecodeTexel instead.
  const bool paletted = desc.format == kFmtP8 && palette != nullptr;
  for (uint32_t z = 0; z < d; ++z) {
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t zy = tables.z[z] | tables.y[y];
      uint8_t* out_row = dst + (uint64_t{z} * h + y) * w * 4;
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* texel = src + uint64_t{zy | tables.x[x]} * texel_bytes;
        uint8_t* o = out_row + x * 4;
        if (paletted) {
          // Each palette entry is copied as 4 host bytes, indexed by the texel's first byte.
          std::memcpy(o, &palette[texel[0]], 4);
        } else if (desc.format == kFmtA8R8G8B8) {
          std::memcpy(o, texel, 4);
        } else if (desc.format == kFmtX8R8G8B8) {
          std::memcpy(o, texel, 3);
          o[3] = 255;
        } else {
          DecodeTexel(desc.format, texel, o);
        }
      }
    }
  }
  return true;
}

}  // namespace gpu
