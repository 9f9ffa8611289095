#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/d3d12/texture_format.h"

// Guest texel layouts to host images: DXT blocks pass through unchanged
// (uploaded as BC1/BC2/BC3), depth formats become R32 floats and every other
// format becomes B8G8R8A8 bytes.

namespace gpu {

// Converts one mip level of one face into a tightly packed host image.
// `texture` points at the texture's first byte and `source_bytes` says how
// many bytes may be read from it; guest headers are the guest's, so a level
// that does not fit is refused (false, `out` emptied) rather than read past.
// `palette` holds 256 ARGB colours for P8, or is null.
bool ConvertLevel(const TextureDesc& desc, uint32_t level, uint32_t face, const uint8_t* texture,
                  size_t source_bytes, const uint32_t* palette, std::vector<uint8_t>& out,
                  uint32_t& row_pitch);

// One texel of a non-depth, non-compressed format to B, G, R, A.
void DecodeTexel(uint32_t format, const uint8_t* source, uint8_t* bgra);

// Swizzle masks of a w x h x d level: address bits handed out from bit 0,
// one per axis in turn while each axis still has bits.
struct SwizzleMasks {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t z = 0;
};
SwizzleMasks MakeSwizzleMasks(uint32_t width, uint32_t height, uint32_t depth);

// A coordinate's bits deposited, lowest first, into the set bits of a mask.
uint32_t DepositBits(uint32_t value, uint32_t mask);

}  // namespace gpu
