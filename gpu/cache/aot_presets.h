#pragma once

// The blend, depth and stencil combinations the game draws with, and the
// seed that pairs two shaders and a layout with one of them.

#include "gpu/cache/aot_scan.h"

#include <cstdint>

namespace gpu {

enum class AotBlend { kOff, kAlpha, kAdditive, kSubtract };
enum class AotDepth { kOff, kTest, kTestWrite };
enum class AotStencil { kOff, kEqualKeep, kEqualIncr, kAlwaysZero, kAlwaysIncr };

struct AotPreset {
  uint32_t depth_target;
  AotBlend blend;
  uint32_t write_mask;
  AotDepth depth;
  AotStencil stencil;
};

// A solid, unculled triangle pipeline into one colour target; nothing is
// appended when either key is 0.
void AppendPresetSeed(AotScanState& state, const AotVertexLayout& layout, uint64_t vs_key, uint64_t ps_key,
                      const AotPreset& preset);

// Pairs the class lists with their presets; `saturation_vs` is the
// fixed-function vertex shader the saturation pass draws with.
void SeedClassPipelines(AotScanState& state, uint64_t saturation_vs, const AotVertexLayout& saturation_layout);

}  // namespace gpu
