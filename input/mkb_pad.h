#pragma once

#include <cstdint>

#include "input/pad_state.h"

// Mouse and keyboard reach the game as a synthesized pad on port 0.

struct MkbFrameActions {
  uint8_t pressed[25] = {};
  uint8_t wheel_up = 0, wheel_down = 0, pause_pulse = 0;
  float move_x = 0, move_y = 0;  // strafe right - left, forward - backward, normalised
  float move_mag = 0;            // 1 when any direction is held
  uint8_t phase = 0;
};

// Called by the title's pad filter for each poll unless replaying; only
// port 0 is touched.
void ApplyMkbToPad(uint32_t port, PadState* pad);
// Null restores the built-in mapper.
void SetMkbPadMapper(void (*mapper)(const MkbFrameActions* actions, PadState* pad));
void MapActionsToPadDefault(const MkbFrameActions* actions, PadState* pad);
