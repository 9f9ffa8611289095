/*
 * Checks that HaltonJitter gives per-frame sub-pixel offsets in [-0.5, 0.5), and that its phase
 * count grows with the viewport-to-render ratio.
 */
#include "upscale/jitter.h"

#include <gtest/gtest.h>

namespace upscale {
namespace {

TEST(JitterTest, HaltonSequenceAndPhaseCount) {
  struct Case {
    const char* name;
    uint32_t frame, render_width, viewport_width;
    float x, y;
  };
  // x is the base-2 and y the base-3 Halton value of (frame mod phases) + 1, minus 0.5. Phases are
  // 8 times the ratio squared: 8 at ratio 1, 32 at ratio 2, so frame 8 is index 9 with x = 0.5625
  // - 0.5 and y = 1/27 - 0.5. At ratio 3 the 72 phases are capped at 64, so frame 64 wraps to
  // frame 0.
  const Case cases[] = {
      {"frame 0, equal widths", 0, 1920, 1920, 0.0f, 1.0f / 3.0f - 0.5f},
      {"frame 1", 1, 1920, 1920, -0.25f, 2.0f / 3.0f - 0.5f},
      {"8 phases wrap at equal widths", 8, 1920, 1920, 0.0f, 1.0f / 3.0f - 0.5f},
      {"render width 0 counts as ratio 1", 8, 0, 1920, 0.0f, 1.0f / 3.0f - 0.5f},
      {"ratio 2 gives 32 phases: index 9", 8, 960, 1920, 0.0625f, 1.0f / 27.0f - 0.5f},
      {"ratio 3 gives 64 phases (72 clamped)", 64, 640, 1920, 0.0f, 1.0f / 3.0f - 0.5f},
  };
  for (const Case& c : cases) {
    // Seeded with 9, so an output left unwritten cannot match.
    float x = 9.0f, y = 9.0f;
    HaltonJitter(c.frame, c.render_width, c.viewport_width, &x, &y);
    EXPECT_FLOAT_EQ(x, c.x) << c.name;
    EXPECT_FLOAT_EQ(y, c.y) << c.name;
  }
  // Phase 63 of 64 is distinct from phase 0: index 64.
  float x0, y0, x63, y63;
  HaltonJitter(0, 640, 1920, &x0, &y0);
  HaltonJitter(63, 640, 1920, &x63, &y63);
  EXPECT_NE(x0, x63);
  EXPECT_GE(x63, -0.5f);
  EXPECT_LT(x63, 0.5f);
}

}  // namespace
}  // namespace upscale
