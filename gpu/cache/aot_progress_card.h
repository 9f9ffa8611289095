#pragma once

// The ahead-of-time compile's progress card (Dear ImGui), emitted between a
// new frame and its render.

#include <cstdint>

namespace gpu {

struct AotCardFigures {
  uint32_t done;
  uint32_t total;
  float fraction;
  uint32_t percent;
};

// A total of 0 shows as 1; done never passes the total.
AotCardFigures AotCardFiguresFor(uint32_t done, uint32_t total);

void DrawAotProgressCard(const char* phase, uint32_t done, uint32_t total, uint32_t shaders_done,
                         uint32_t shaders_total, uint32_t pipelines_done, uint32_t pipelines_total);

}  // namespace gpu
