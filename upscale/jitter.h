#pragma once

#include <cstdint>

namespace upscale {

// Sub-pixel jitter of jittered frame `frame` in render pixels, both in
// [-0.5, 0.5): the Halton (2, 3) sequence over P = clamp(round(8 r^2), 8, 64)
// phases, r the viewport-to-render width ratio (1 when not upscaling).
void HaltonJitter(uint32_t frame, uint32_t render_width, uint32_t viewport_width, float* out_x,
                  float* out_y);

}  // namespace upscale
