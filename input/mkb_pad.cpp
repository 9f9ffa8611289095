/*
 * Turns mouse-and-keyboard actions into a synthesized pad on port 0 and notices when a real
 * controller is used. ApplyMkbToPad works under the shared mutex. It merges due test-script pad
 * events and lets real pad use switch auto mode over. Then it clears the pad and refills it from
 * held actions through the installed mapper or MapActionsToPadDefault. Menu pulses and navigation,
 * counted down by MkbFrameTick, are added last.
 */
#include "input/mkb_pad.h"

#include <algorithm>
#include <cmath>

#include "input/input_recorder.h"
#include "input/mkb_state.h"

namespace {

bool ControllerUsed(const MkbState& s, const PadState& pad) {
  if ((pad.buttons & ~s.prev_pad_buttons) != 0) return true;
  if (pad.analog[kAnalogLeftTrigger] > 45 || pad.analog[kAnalogRightTrigger] > 45) return true;
  for (int i = 0; i < 6; ++i)
    if (pad.analog[i] > 45 && s.prev_pad_analog[i] < 46) return true;
  return std::hypot(double(pad.thumb[0]), double(pad.thumb[1])) > 8191.75 ||
         std::hypot(double(pad.thumb[2]), double(pad.thumb[3])) > 8191.75;
}

// Rounds -1..1 to stick units and saturates beyond that: 1 gives 32767 and 0.7071 gives 23170.
int16_t StickValue(float v) {
  return int16_t(std::clamp(std::round(double(v) * 32767.0), -32768.0, 32767.0));
}

}  // namespace

// Movement from the four direction flags, shared with the action state.
void MovementFromFlags(const uint8_t* pressed, float* x, float* y, float* mag) {
  // Opposite keys cancel and diagonals are normalised, so forward plus right gives (0.7071,
  // 0.7071). mag is 1 whenever any direction is held, even when forward and backward cancel to (0,
  // 0).
  float mx = float(pressed[kActionMoveRight]) - float(pressed[kActionMoveLeft]);
  float my = float(pressed[kActionMoveForward]) - float(pressed[kActionMoveBackward]);
  const bool any = pressed[kActionMoveForward] || pressed[kActionMoveBackward] ||
                   pressed[kActionMoveLeft] || pressed[kActionMoveRight];
  const float length = std::sqrt(mx * mx + my * my);
  if (length > 0) {
    mx /= length;
    my /= length;
  }
  *x = mx;
  *y = my;
  *mag = any ? 1.0f : 0.0f;
}

void ApplyMkbToPad(uint32_t port, PadState* pad) {
  if (port != 0) return;
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  // Scripted input leaves the pad untouched and records that mouse-and-keyboard was bypassed.
  if (IsInputScripted()) {
    s.mkb_bypassed = 1;
    return;
  }
  s.mkb_bypassed = 0;
  const bool script = s.autotest_active.load();
  if (script) {
    for (const AutotestPadEvent& event : s.script_pads) {
      if (event.start <= s.script_clock_ms && s.script_clock_ms <= event.end) {
        pad->connected = 1;
        MergePadEvent(event, pad);
      }
    }
  }
  // The previous buttons and analogs are kept so ControllerUsed sees only new presses on the next
  // poll. In controller mode, outside a script, the real pad passes through unchanged.
  if (pad->connected) {
    const bool used = ControllerUsed(s, *pad);
    s.prev_pad_buttons = pad->buttons;
    std::copy(pad->analog, pad->analog + 8, s.prev_pad_analog);
    if (s.controls.input_mode == 0 && used) s.pad_active = 1;
    if (s.controls.input_mode == 2 && !script) return;
  } else {
    s.prev_pad_buttons = 0;
    std::fill(s.prev_pad_analog, s.prev_pad_analog + 8, 0);
    if (s.controls.input_mode == 2 && !script) return;
  }
  // From here the pad reports connected even without real hardware. If mouse-and-keyboard is
  // inactive, the real state stays. Otherwise the pad is cleared, and it is left empty while the
  // overlay is open.
  pad->connected = 1;
  if (!IsMkbActiveLocked(s)) return;
  pad->buttons = 0;
  std::fill(pad->analog, pad->analog + 8, 0);
  std::fill(pad->thumb, pad->thumb + 4, 0);
  if (s.overlay_open) return;

  MkbFrameActions actions;
  for (int i = 0; i < kActionCount; ++i) actions.pressed[i] = IsActionHeldLocked(s, i);
  actions.phase = s.phase;
  MovementFromFlags(actions.pressed, &actions.move_x, &actions.move_y, &actions.move_mag);
  s.move_x = actions.move_x;
  s.move_y = actions.move_y;
  s.move_mag = actions.move_mag;

  const uint8_t pause = actions.pressed[kActionPause];
  // A fresh Pause press starts a 3-frame pulse that MkbFrameTick counts down. Holding the key does
  // not restart it.
  if (pause && !s.pause_prev) s.pause_frames = 3;
  s.pause_prev = pause;
  if (s.pause_frames > 0) {
    actions.pause_pulse = 1;
    s.esc_pulse = 1;
  }
  if (s.pad_wheel_step > 0) actions.wheel_up = 1;
  if (s.pad_wheel_step < 0) actions.wheel_down = 1;
  // A fresh press of one of the six power keys sets both the one-shot request and the selected
  // slot.
  for (int slot = 0; slot < 6; ++slot) {
    const uint8_t held = actions.pressed[kActionVrelTk + slot];
    if (held && !s.power_prev[slot]) {
      s.power_request = slot;
      s.selected_power = slot;
    }
    s.power_prev[slot] = held;
  }
  if (s.pad_mapper != nullptr)
    s.pad_mapper(&actions, pad);
  else
    MapActionsToPadDefault(&actions, pad);

  const bool captured = s.capture_wanted;
  // Menu pulses apply while the cursor is free, in phase 1, or on a pointer menu. D-pad navigation
  // applies only while the cursor is free.
  if (!captured || s.phase == 1 || s.pointer_menu) {
    if (s.pulse_a > 0) pad->analog[kAnalogA] = 255;
    if (s.pulse_b > 0) pad->analog[kAnalogB] = 255;
    if (s.pulse_start > 0) pad->buttons |= kPadStart;
  }
  if (!captured) {
    if (s.nav_y_frames > 0 && s.nav_y_dir != 0)
      pad->buttons |= s.nav_y_dir < 0 ? kPadDpadUp : kPadDpadDown;
    if (s.nav_x_frames > 0 && s.nav_x_dir != 0)
      pad->buttons |= s.nav_x_dir < 0 ? kPadDpadLeft : kPadDpadRight;
  }
}

void SetMkbPadMapper(void (*mapper)(const MkbFrameActions*, PadState*)) {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  s.pad_mapper = mapper;
}

// Phases 0 and 4 use menu controls: the D-pad, A, and a pause pulse sent as Start in phase 4 or B
// in phase 0. Phase 1 only presses Start. Every other phase uses gameplay controls: the left
// stick, triggers, face buttons, stick clicks, White, Black, Start and Back.
void MapActionsToPadDefault(const MkbFrameActions* a, PadState* pad) {
  const uint8_t* p = a->pressed;
  if (a->phase == 0 || a->phase == 4) {
    if (p[kActionMoveForward]) pad->buttons |= kPadDpadUp;
    if (p[kActionMoveBackward]) pad->buttons |= kPadDpadDown;
    if (p[kActionMoveLeft]) pad->buttons |= kPadDpadLeft;
    if (p[kActionMoveRight]) pad->buttons |= kPadDpadRight;
    if (p[kActionInteract] || p[kActionJump]) {
      pad->analog[kAnalogA] = 255;
      if (a->phase == 0) pad->buttons |= kPadStart;
    }
    if (a->pause_pulse) {
      if (a->phase == 4) pad->buttons |= kPadStart;
      else pad->analog[kAnalogB] = 255;
    }
    return;
  }
  if (a->phase == 1) {
    if (a->pause_pulse || p[kActionInteract] || p[kActionJump]) pad->buttons |= kPadStart;
    return;
  }
  if (a->move_mag > 0) {
    pad->thumb[0] = StickValue(a->move_x);
    pad->thumb[1] = StickValue(a->move_y);
  }
  if (p[kActionFire]) pad->analog[kAnalogRightTrigger] = 255;
  if (p[kActionVrelUse]) pad->analog[kAnalogLeftTrigger] = 255;
  if (p[kActionJump]) pad->analog[kAnalogA] = 255;
  if (p[kActionInteract]) pad->analog[kAnalogX] = 255;
  if (p[kActionReload]) pad->analog[kAnalogY] = 255;
  if (p[kActionCrouch]) pad->buttons |= kPadLeftThumb;
  if (p[kActionFineAim]) pad->buttons |= kPadRightThumb;
  if (p[kActionMelee]) pad->analog[kAnalogB] = 255;
  if (a->wheel_up) pad->analog[kAnalogWhite] = 255;
  if (a->wheel_down) pad->analog[kAnalogBlack] = 255;
  if (a->pause_pulse) pad->buttons |= kPadStart;
  if (p[kActionObjectives]) pad->buttons |= kPadBack;
}
