#pragma once

#include <cstdint>

namespace gpu {

// What the renderer's texture binding found on one stage for a draw.
struct StageTextureInfo {
  uint8_t kind = 0;           // 0 none, 1 2D, 2 volume, 3 cube
  uint8_t linear = 0;         // unswizzled layout: coordinates in texels
  uint8_t depth_compare = 0;  // 0 colour, 1 depth, 2 16-bit depth (0x2C, 0x30)
  uint8_t flags = 0;          // bit 2 spread filter, bit 3 render target
};
static_assert(sizeof(StageTextureInfo) == 4);

inline constexpr uint8_t kStageSpread = 1u << 2;
inline constexpr uint8_t kStageRenderTarget = 1u << 3;

}  // namespace gpu
