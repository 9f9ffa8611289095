#pragma once

// The three sizes the renderer draws with: the viewport (the guest picture's
// place in the back buffer), the render size (of the render targets) and the
// scale between guest and render coordinates.

#include <cstdint>

namespace gpu {

struct RenderSizeInputs {
  uint32_t backbuffer_width = 1;
  uint32_t backbuffer_height = 1;
  uint32_t guest_width = 640;
  uint32_t guest_height = 480;
  bool widescreen = false;
  uint32_t render_percent = 100;
  bool aspect_correct = true;
  // The upscaler's answer when one is ready (then the percentage is not used).
  bool upscaler_sized = false;
  uint32_t upscaler_width = 0;
  uint32_t upscaler_height = 0;
};

struct RenderSizes {
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  uint32_t viewport_x = 0;
  uint32_t viewport_y = 0;
  uint32_t viewport_width = 0;
  uint32_t viewport_height = 0;
};

// The viewport fitted to 16:9 or 4:3 and centred.
void FitViewport(uint32_t backbuffer_width, uint32_t backbuffer_height, bool widescreen, RenderSizes& out);

RenderSizes ComputeSizes(const RenderSizeInputs& in);

}  // namespace gpu
