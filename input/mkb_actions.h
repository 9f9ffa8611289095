#pragma once

#include <cstdint>

#include "input/state_log.h"

// The game's own input manager is fed from this record once per input tick.
struct MkbActionState {
  uint8_t in_gameplay = 0;
  uint8_t overlay_open = 0;
  uint8_t pressed[25] = {};
  int32_t wheel_step = 0;  // +1, -1 or 0 this tick
  uint8_t input_active = 0;
  float move_x = 0, move_y = 0, move_mag = 0;
  float peak_motion = 0;  // largest hypot(dx, dy) of one recent sample, in counts
  float net_motion = 0;   // hypot of the summed recent motion
};

void BuildMkbActionState(MkbActionState* out);
// The state log's mouse-and-keyboard probe; resets the per-line values.
StateLogMkbProbe* SnapshotMkbState(StateLogMkbProbe* out);
