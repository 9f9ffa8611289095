#pragma once

#include <cstdint>

// Guest texel formats and the decoded description of a guest texture or
// surface header. Free functions, usable from any thread.

namespace gpu {

// One row of the guest format table; constant.
struct FormatInfo {
  const char* name;
  uint8_t bits;  // bits per texel; bytes per 4x4 block for compressed rows
  uint8_t swizzled;
  uint8_t compressed;
  uint8_t depth;
  uint32_t kind;  // see FormatKind
};

enum FormatKind : uint32_t {
  kKindColor = 0,
  kKindDxt1 = 1,
  kKindDxt3 = 2,
  kKindDxt5 = 3,
  kKindDepth = 4,
  kKindUnknown = 6,
};

// Guest format codes named in the decoders.
enum GuestFormat : uint32_t {
  kFmtL8 = 0x00,
  kFmtAL8 = 0x01,
  kFmtA1R5G5B5 = 0x02,
  kFmtX1R5G5B5 = 0x03,
  kFmtA4R4G4B4 = 0x04,
  kFmtR5G6B5 = 0x05,
  kFmtA8R8G8B8 = 0x06,
  kFmtX8R8G8B8 = 0x07,
  kFmtP8 = 0x0B,
  kFmtDxt1 = 0x0C,
  kFmtDxt3 = 0x0E,
  kFmtDxt5 = 0x0F,
  kFmtLinA1R5G5B5 = 0x10,
  kFmtLinR5G6B5 = 0x11,
  kFmtLinA8R8G8B8 = 0x12,
  kFmtLinL8 = 0x13,
  kFmtLinR8B8 = 0x16,
  kFmtLinG8B8 = 0x17,
  kFmtA8 = 0x19,
  kFmtA8L8 = 0x1A,
  kFmtLinAL8 = 0x1B,
  kFmtLinX1R5G5B5 = 0x1C,
  kFmtLinA4R4G4B4 = 0x1D,
  kFmtLinX8R8G8B8 = 0x1E,
  kFmtLinA8 = 0x1F,
  kFmtLinA8L8 = 0x20,
  kFmtYuy2 = 0x24,
  kFmtUyvy = 0x25,
  kFmtL6V5U5 = 0x27,
  kFmtV8U8 = 0x28,
  kFmtR8B8 = 0x29,
  kFmtD24S8 = 0x2A,
  kFmtF24S8 = 0x2B,
  kFmtD16 = 0x2C,
  kFmtF16 = 0x2D,
  kFmtLinD24S8 = 0x2E,
  kFmtLinF24S8 = 0x2F,
  kFmtLinD16 = 0x30,
  kFmtLinF16 = 0x31,
  kFmtL16 = 0x32,
  kFmtV16U16 = 0x33,
  kFmtLinL16 = 0x35,
  kFmtLinV16U16 = 0x36,
  kFmtLinL6V5U5 = 0x37,
  kFmtR5G5B5A1 = 0x38,
  kFmtR4G4B4A4 = 0x39,
  kFmtA8B8G8R8 = 0x3A,
  kFmtB8G8R8A8 = 0x3B,
  kFmtR8G8B8A8 = 0x3C,
  kFmtLinR5G5B5A1 = 0x3D,
  kFmtLinR4G4B4A4 = 0x3E,
  kFmtLinA8B8G8R8 = 0x3F,
  kFmtLinB8G8R8A8 = 0x40,
  kFmtLinR8G8B8A8 = 0x41,
};

struct TextureDesc {
  uint32_t address = 0;  // guest virtual address of level 0, face 0
  uint32_t format = 0;
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth = 1;
  uint32_t levels = 1;
  uint32_t pitch = 0;  // bytes per row of level 0
  uint8_t cube = 0;
  uint8_t linear = 0;  // stored row by row: neither swizzled nor block-compressed
};

// Builds the 256-entry lookup; the other operations run it once on first use.
void InitFormatTable();

// Never null; codes without a row give the "unknown" row.
const FormatInfo& GetFormatInfo(uint32_t code);

// Decodes the resource header at a guest address. False (out untouched) for
// address 0, a header outside guest memory, or a resource that is neither a
// texture nor a surface.
bool DecodeTextureDesc(uint32_t header, TextureDesc& out);

uint32_t LevelByteSize(const TextureDesc& desc, uint32_t level);
// All levels; a cube map takes six faces of the 128-byte-aligned chain.
uint32_t TextureByteSize(const TextureDesc& desc);
// Distance between the faces of a cube map: one face's levels, 128-aligned.
uint32_t FaceByteSize(const TextureDesc& desc);

// The size of a surface from its header address; 640 x 480 when the header
// cannot be decoded.
void SurfaceSize(uint32_t surface_header, uint32_t& width, uint32_t& height);

// The linear twin of a render-target format.
uint32_t LinearColorFormat(uint32_t code);
uint32_t LinearDepthFormat(uint32_t code);

}  // namespace gpu
