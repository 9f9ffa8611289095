/*
 * Derives the viewport and render-target size from the back buffer, the guest resolution and the
 * scaling settings. FitViewport centres a 16:9 or 4:3 rectangle in the back buffer, and
 * ComputeSizes scales from that viewport, or takes the upscaler's size, then makes both dimensions
 * even and at least 320 by 240.
 */
#include "gpu/d3d12/render_sizes.h"

#include <algorithm>
#include <cmath>

namespace gpu {
namespace {

uint32_t RoundEvenAtLeast(double value, uint32_t minimum) {
  // Negative values become 0 and the low bit is cleared: 641.6 rounds to 642, while 641.4 rounds
  // to 641 and becomes 640.
  uint32_t rounded = static_cast<uint32_t>(std::max(0.0, std::round(value))) & ~1u;
  return std::max(rounded, minimum);
}

}  // namespace

void FitViewport(uint32_t bw, uint32_t bh, bool widescreen, RenderSizes& out) {
  const float aspect = widescreen ? 1.7777778f : 1.3333334f;
  const uint32_t w = std::max(bw, 1u);
  const uint32_t h = std::max(bh, 1u);
  // Example: 1920x1200 widescreen gives 1200 * 1.7777778 = 2133, above 1920, so the viewport is
  // 1920x1080 at y = 60.
  const float fitted = std::min(static_cast<float>(h) * aspect, static_cast<float>(w));
  out.viewport_width = std::max(1u, static_cast<uint32_t>(std::round(fitted)));
  out.viewport_height = std::max(1u, static_cast<uint32_t>(std::round(fitted / aspect)));
  out.viewport_x = w > out.viewport_width ? (w - out.viewport_width) / 2 : 0;
  out.viewport_y = h > out.viewport_height ? (h - out.viewport_height) / 2 : 0;
}

RenderSizes ComputeSizes(const RenderSizeInputs& in) {
  RenderSizes out;
  FitViewport(in.backbuffer_width, in.backbuffer_height, in.widescreen, out);
  if (in.upscaler_sized) {
    out.render_width = in.upscaler_width;
    out.render_height = in.upscaler_height;
  } else {
    const double s = std::clamp(static_cast<double>(in.render_percent) / 100.0, 0.33, 2.0);
    double w, h;
    if (in.aspect_correct) {
      w = out.viewport_width * s;
      h = out.viewport_height * s;
    } else {
      // k maps guest height onto the scaled viewport height and never falls below half the guest
      // size.
      const double k = std::max(0.5, s * out.viewport_height / std::max(in.guest_height, 1u));
      w = in.guest_width * k;
      h = in.guest_height * k;
    }
    out.render_width = RoundEvenAtLeast(w, 320);
    out.render_height = RoundEvenAtLeast(h, 240);
  }
  // This also evens and floors the upscaler's answer, which skips RoundEvenAtLeast.
  out.render_width = std::max(out.render_width & ~1u, 320u);
  out.render_height = std::max(out.render_height & ~1u, 240u);
  return out;
}

}  // namespace gpu
