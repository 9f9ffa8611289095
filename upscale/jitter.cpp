/*
 * Makes per-frame sub-pixel camera jitter from a Halton sequence whose cycle length grows with the
 * upscale ratio.
 */
#include "upscale/jitter.h"

#include <algorithm>
#include <cmath>

namespace upscale {
namespace {

// Mirrors the base-`base` digits of `index` about the radix point: 3 in base 2 is 11, giving 0.5 +
// 0.25 = 0.75. The result lies in [0, 1).
float RadicalInverse(uint32_t index, uint32_t base) {
  float result = 0.0f;
  float scale = 1.0f / static_cast<float>(base);
  while (index > 0) {
    result += static_cast<float>(index % base) * scale;
    index /= base;
    scale /= static_cast<float>(base);
  }
  return result;
}

}  // namespace

void HaltonJitter(uint32_t frame, uint32_t render_width, uint32_t viewport_width, float* out_x,
                  float* out_y) {
  float ratio = 1.0f;
  if (render_width != 0 && render_width < viewport_width) {
    ratio = static_cast<float>(viewport_width) / static_cast<float>(render_width);
  }
  // A ratio of 1.5 gives 8 × 2.25 = 18 phases; a ratio of 3 gives 72, held to 64.
  const long phases = std::clamp<long>(std::lroundf(8.0f * ratio * ratio), 8, 64);
  // Indices start at 1, since index 0 would put both axes at -0.5; frame 0 gives (0, -1/6).
  const uint32_t index = frame % static_cast<uint32_t>(phases) + 1;
  *out_x = RadicalInverse(index, 2) - 0.5f;
  *out_y = RadicalInverse(index, 3) - 0.5f;
}

}  // namespace upscale
