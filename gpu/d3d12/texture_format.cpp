/*
 * Describes guest texture formats and guest texture headers. A constant table of format rows is
 * spread into a 256-slot lookup on first use, and GetFormatInfo answers every caller from it.
 * DecodeTextureDesc reads a resource header from guest memory into a TextureDesc. The size helpers
 * turn a desc into byte counts for one level, one 128-byte-aligned cube face or the whole texture,
 * computed in 64 bits and clamped to 32. The linear-format helpers map a swizzled render-target
 * code to its row-ordered twin.
 */
#include "gpu/d3d12/texture_format.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

struct FormatRow {
  uint32_t code;
  FormatInfo info;
};

// Returned for codes with no row: 32 bits, not swizzled, compressed or depth, and of unknown kind.
constexpr FormatInfo kUnknownFormat = {"unknown", 32, 0, 0, 0, kKindUnknown};

// Codes are not contiguous; gaps such as 0x08 to 0x0A resolve to kUnknownFormat.
constexpr FormatRow kFormatRows[] = {
    {0x00, {"L8", 8, 1, 0, 0, kKindColor}},
    {0x01, {"AL8", 8, 1, 0, 0, kKindColor}},
    {0x02, {"A1R5G5B5", 16, 1, 0, 0, kKindColor}},
    {0x03, {"X1R5G5B5", 16, 1, 0, 0, kKindColor}},
    {0x04, {"A4R4G4B4", 16, 1, 0, 0, kKindColor}},
    {0x05, {"R5G6B5", 16, 1, 0, 0, kKindColor}},
    {0x06, {"A8R8G8B8", 32, 1, 0, 0, kKindColor}},
    {0x07, {"X8R8G8B8", 32, 1, 0, 0, kKindColor}},
    {0x0B, {"P8", 8, 1, 0, 0, kKindColor}},
    {0x0C, {"DXT1", 8, 0, 1, 0, kKindDxt1}},
    {0x0E, {"DXT3", 16, 0, 1, 0, kKindDxt3}},
    {0x0F, {"DXT5", 16, 0, 1, 0, kKindDxt5}},
    {0x10, {"LIN_A1R5G5B5", 16, 0, 0, 0, kKindColor}},
    {0x11, {"LIN_R5G6B5", 16, 0, 0, 0, kKindColor}},
    {0x12, {"LIN_A8R8G8B8", 32, 0, 0, 0, kKindColor}},
    {0x13, {"LIN_L8", 8, 0, 0, 0, kKindColor}},
    {0x16, {"LIN_R8B8", 16, 0, 0, 0, kKindColor}},
    {0x17, {"LIN_G8B8", 16, 0, 0, 0, kKindColor}},
    {0x19, {"A8", 8, 1, 0, 0, kKindColor}},
    {0x1A, {"A8L8", 16, 1, 0, 0, kKindColor}},
    {0x1B, {"LIN_AL8", 8, 0, 0, 0, kKindColor}},
    {0x1C, {"LIN_X1R5G5B5", 16, 0, 0, 0, kKindColor}},
    {0x1D, {"LIN_A4R4G4B4", 16, 0, 0, 0, kKindColor}},
    {0x1E, {"LIN_X8R8G8B8", 32, 0, 0, 0, kKindColor}},
    {0x1F, {"LIN_A8", 8, 0, 0, 0, kKindColor}},
    {0x20, {"LIN_A8L8", 16, 0, 0, 0, kKindColor}},
    {0x24, {"YUY2", 16, 0, 0, 0, kKindColor}},
    {0x25, {"UYVY", 16, 0, 0, 0, kKindColor}},
    {0x27, {"L6V5U5", 16, 1, 0, 0, kKindColor}},
    {0x28, {"V8U8", 16, 1, 0, 0, kKindColor}},
    {0x29, {"R8B8", 16, 1, 0, 0, kKindColor}},
    {0x2A, {"D24S8", 32, 1, 0, 1, kKindDepth}},
    {0x2B, {"F24S8", 32, 1, 0, 1, kKindDepth}},
    {0x2C, {"D16", 16, 1, 0, 1, kKindDepth}},
    {0x2D, {"F16", 16, 1, 0, 1, kKindDepth}},
    {0x2E, {"LIN_D24S8", 32, 0, 0, 1, kKindDepth}},
    {0x2F, {"LIN_F24S8", 32, 0, 0, 1, kKindDepth}},
    {0x30, {"LIN_D16", 16, 0, 0, 1, kKindDepth}},
    {0x31, {"LIN_F16", 16, 0, 0, 1, kKindDepth}},
    {0x32, {"L16", 16, 1, 0, 0, kKindColor}},
    {0x33, {"V16U16", 32, 1, 0, 0, kKindColor}},
    {0x35, {"LIN_L16", 16, 0, 0, 0, kKindColor}},
    {0x36, {"LIN_V16U16", 32, 0, 0, 0, kKindColor}},
    {0x37, {"LIN_L6V5U5", 16, 0, 0, 0, kKindColor}},
    {0x38, {"R5G5B5A1", 16, 1, 0, 0, kKindColor}},
    {0x39, {"R4G4B4A4", 16, 1, 0, 0, kKindColor}},
    {0x3A, {"A8B8G8R8", 32, 1, 0, 0, kKindColor}},
    {0x3B, {"B8G8R8A8", 32, 1, 0, 0, kKindColor}},
    {0x3C, {"R8G8B8A8", 32, 1, 0, 0, kKindColor}},
    {0x3D, {"LIN_R5G5B5A1", 16, 0, 0, 0, kKindColor}},
    {0x3E, {"LIN_R4G4B4A4", 16, 0, 0, 0, kKindColor}},
    {0x3F, {"LIN_A8B8G8R8", 32, 0, 0, 0, kKindColor}},
    {0x40, {"LIN_B8G8R8A8", 32, 0, 0, 0, kKindColor}},
    {0x41, {"LIN_R8G8B8A8", 32, 0, 0, 0, kKindColor}},
};

// Filled once through g_format_table_once, so concurrent first calls from several threads do not
// race.
const FormatInfo* g_format_table[256];
std::once_flag g_format_table_once;

uint32_t AlignUp128(uint64_t size) {
  // Rounds up to a multiple of 128, so 130 becomes 256 and 256 stays 256; the result saturates at
  // UINT32_MAX.
  const uint64_t aligned = (size + 127) & ~uint64_t{127};
  return static_cast<uint32_t>(std::min<uint64_t>(aligned, std::numeric_limits<uint32_t>::max()));
}

uint32_t Saturate(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

uint64_t LevelBytes64(const TextureDesc& desc, uint32_t level) {
  // Linear descs ignore level and depth and give height times pitch.
  if (desc.linear) return uint64_t{desc.height} * desc.pitch;
  const FormatInfo& info = GetFormatInfo(desc.format);
  // The level < 32 guard avoids shifting a 32-bit value by 32 or more; such levels clamp to 1 like
  // any exhausted side.
  const uint64_t w = std::max<uint64_t>(1, level < 32 ? desc.width >> level : 0);
  const uint64_t h = std::max<uint64_t>(1, level < 32 ? desc.height >> level : 0);
  const uint64_t d = std::max<uint64_t>(1, level < 32 ? desc.depth >> level : 0);
  if (info.compressed) {
    // Here bits holds bytes per 4x4 block, so a 13x5 DXT1 level is 4x2 blocks of 8 bytes, 64 bytes
    // in all.
    return d * info.bits * std::max<uint64_t>(1, (w + 3) / 4) * std::max<uint64_t>(1, (h + 3) / 4);
  }
  // A 64x32 level at 32 bits gives (64*32*32)>>3 = 8192 bytes.
  return (w * h * d * info.bits) >> 3;
}

uint64_t ChainBytes64(const TextureDesc& desc) {
  uint64_t sum = 0;
  for (uint32_t level = 0; level < desc.levels; ++level) sum += LevelBytes64(desc, level);
  return sum;
}

}  // namespace

void InitFormatTable() {
  std::call_once(g_format_table_once, [] {
    // Every slot first points at the unknown row, then each table row overwrites its own code.
    for (const FormatInfo*& entry : g_format_table) entry = &kUnknownFormat;
    for (const FormatRow& row : kFormatRows) g_format_table[row.code] = &row.info;
  });
}

const FormatInfo& GetFormatInfo(uint32_t code) {
  InitFormatTable();
  // Codes of 256 and above never index the table.
  return code < 256 ? *g_format_table[code] : kUnknownFormat;
}

bool DecodeTextureDesc(uint32_t header, TextureDesc& out) {
  if (header == 0) return false;
  uint32_t words[6];
  // Reads six words though only words 0, 1, 3 and 4 are used; a failed copy returns false with out
  // untouched.
  if (!kernel::CopyFromGuest(words, header, sizeof words)) return false;
  const uint32_t common = words[0], data = words[1], format = words[3], size = words[4];
  // Textures (type 4) and surfaces (type 5).
  if ((common & 0x60000) != 0x40000) return false;

  TextureDesc desc;
  desc.address = kernel::PhysicalToVirtual(data);
  desc.format = (format >> 8) & 0xFF;
  desc.cube = (format >> 2) & 1;
  // A 4-bit level field, with 0 read as 1.
  desc.levels = std::max<uint32_t>(1, (format >> 16) & 0xF);
  const FormatInfo& info = GetFormatInfo(desc.format);
  // A nonzero size word marks a row-ordered surface: low 12 bits 639, next 12 bits 479 and top
  // byte 39 give 640x480 with pitch 40*64 = 2560.
  if (size != 0) {
    desc.width = (size & 0xFFF) + 1;
    desc.height = ((size >> 12) & 0xFFF) + 1;
    desc.depth = 1;
    desc.levels = 1;
    desc.pitch = ((size >> 24) + 1) * 64;
    desc.linear = 1;
  } else {
    // Otherwise the sides are powers of two from 4-bit log fields, so 8 and 7 give 256x128; depth
    // uses its own field only when the dimension field at bits 4 to 7 is 3.
    desc.width = 1u << ((format >> 20) & 0xF);
    desc.height = 1u << ((format >> 24) & 0xF);
    desc.depth = ((format >> 4) & 0xF) == 3 ? 1u << ((format >> 28) & 0xF) : 1;
    // Row-ordered only when the format is neither swizzled nor compressed.
    desc.linear = info.swizzled ? 0 : 1 - info.compressed;
    desc.pitch = (desc.width * info.bits) >> 3;
  }
  out = desc;
  return true;
}

uint32_t LevelByteSize(const TextureDesc& desc, uint32_t level) {
  return Saturate(LevelBytes64(desc, level));
}

uint32_t FaceByteSize(const TextureDesc& desc) { return AlignUp128(ChainBytes64(desc)); }

uint32_t TextureByteSize(const TextureDesc& desc) {
  // Cube maps count the 128-aligned face six times; other textures use the unaligned chain.
  if (desc.cube) return Saturate(uint64_t{6} * FaceByteSize(desc));
  return Saturate(ChainBytes64(desc));
}

void SurfaceSize(uint32_t surface_header, uint32_t& width, uint32_t& height) {
  TextureDesc desc;
  if (DecodeTextureDesc(surface_header, desc)) {
    width = desc.width;
    height = desc.height;
  } else {
    width = 640;
    height = 480;
  }
}

uint32_t LinearColorFormat(uint32_t code) {
  switch (code) {
    case kFmtA1R5G5B5: return kFmtLinA1R5G5B5;
    case kFmtX1R5G5B5: return kFmtLinX1R5G5B5;
    case kFmtR5G6B5: return kFmtLinR5G6B5;
    case kFmtA8R8G8B8: return kFmtLinA8R8G8B8;
    case kFmtX8R8G8B8: return kFmtLinX8R8G8B8;
    default: break;
  }
  // Non-swizzled codes, including block-compressed and unknown ones, come back unchanged; code 0
  // and swizzled codes with no mapping fall back to LIN_X8R8G8B8.
  if (code != 0 && !GetFormatInfo(code).swizzled) return code;
  return kFmtLinX8R8G8B8;
}

uint32_t LinearDepthFormat(uint32_t code) {
  // Swizzled depth codes sit exactly 4 below their linear twins: D24S8 0x2A becomes 0x2E, and F16
  // 0x2D becomes 0x31.
  if (code >= kFmtD24S8 && code <= kFmtF16) return code + 4;
  // Depth codes that are already linear are kept; any non-depth code becomes LIN_D24S8.
  if (GetFormatInfo(code).depth) return code;
  return kFmtLinD24S8;
}

}  // namespace gpu
