/*
 * Turns the shared mouse-and-keyboard state into two per-tick records: the action state the game's
 * input manager reads, and the state log's snapshot. Both functions hold the state mutex while
 * they work. BuildMkbActionState takes at most one queued game wheel step per call and drops
 * motion samples older than kRecentNs. SnapshotMkbState zeroes the per-frame deltas and pulses
 * after copying them, so each log line shows only what built up since the previous snapshot.
 */
#include "input/mkb_actions.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "input/mkb_state.h"

void MovementFromFlags(const uint8_t* pressed, float* x, float* y, float* mag);

namespace {

// Length of the motion window: a sample whose age reaches this many nanoseconds is discarded
// before peak and net motion are computed.
constexpr int64_t kRecentNs = 141'000'000;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void BuildMkbActionState(MkbActionState* out) {
  *out = MkbActionState{};
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  out->overlay_open = s.overlay_open;
  // On a scripted run, with the overlay open or with mouse and keyboard inactive, the record stays
  // all zero apart from overlay_open. Queued game wheel steps are thrown away here so they cannot
  // fire after input resumes.
  if (IsInputScripted() || s.overlay_open || !IsMkbActiveLocked(s)) {
    s.wheel_queue_game.clear();
    s.game_wheel_last = 0;
    return;
  }
  out->in_gameplay = s.phase == 3;
  for (int i = 0; i < kActionCount; ++i) out->pressed[i] = IsActionHeldLocked(s, i);
  if (out->in_gameplay) {
    int32_t step = 0;
    // One step per tick. A step in the same direction as the last tick's step waits a tick, and
    // that idle tick resets game_wheel_last to 0. So a queue of +1,+1 gives +1, 0, +1 over three
    // ticks. A front value below 1, including 0, counts as -1.
    if (!s.wheel_queue_game.empty()) {
      const int32_t direction = s.wheel_queue_game.front() >= 1 ? 1 : -1;
      if (direction != s.game_wheel_last) {
        s.wheel_queue_game.pop_front();
        step = direction;
      }
    }
    s.game_wheel_last = step;
    out->wheel_step = step;
    // Any action bound to this wheel direction, as primary or secondary key, counts as pressed for
    // this one tick only.
    if (step != 0) {
      const KeyCode wheel = step > 0 ? kKeyWheelUp : kKeyWheelDown;
      for (int i = 0; i < kActionCount; ++i)
        if (s.bindings[i].primary == wheel || s.bindings[i].secondary == wheel) out->pressed[i] = 1;
    }
  }
  MovementFromFlags(out->pressed, &out->move_x, &out->move_y, &out->move_mag);
  const int64_t now = SteadyNs();
  // Pops from the front and stops at the first sample younger than kRecentNs.
  while (!s.motion_history.empty() && now - s.motion_history.front().time_ns >= kRecentNs)
    s.motion_history.pop_front();
  // Peak is the largest single sample and net is the length of the summed vector. For samples
  // (3,4) and (-3,-4), peak is 5 and net is 0.
  double sum_x = 0, sum_y = 0, peak = 0;
  for (const MotionSample& m : s.motion_history) {
    peak = std::max(peak, std::hypot(double(m.dx), double(m.dy)));
    sum_x += m.dx;
    sum_y += m.dy;
  }
  out->peak_motion = float(peak);
  out->net_motion = float(std::hypot(sum_x, sum_y));
  const bool any = std::any_of(out->pressed, out->pressed + kActionCount, [](uint8_t p) { return p; });
  out->input_active = any || out->wheel_step != 0 || out->peak_motion > 0;
}

StateLogMkbProbe* SnapshotMkbState(StateLogMkbProbe* out) {
  const bool os_cursor_visible = IsOsCursorVisible();
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  // Reports "controller" when input_mode is 2, or when it is 0 and a pad is active. Every other
  // case reports "mkb".
  const bool controller =
      s.controls.input_mode == 2 || (s.controls.input_mode == 0 && s.pad_active);
  out->input_device = controller ? "controller" : "mkb";
  out->cursor_captured = s.capture_wanted;
  out->os_cursor_visible = os_cursor_visible;
  out->overlay_open = s.overlay_open;
  out->window_focused = s.focused;
  out->mouse_dx = s.frame_dx;
  out->mouse_dy = s.frame_dy;
  out->d_yaw = s.frame_yaw;
  out->d_pitch = s.frame_pitch;
  out->wasd_x = s.move_x;
  out->wasd_y = s.move_y;
  out->wasd_mag = s.move_mag;
  out->mouse_invert_y = s.controls.mouse_invert_y;
  out->mouse_raw_aim = s.controls.mouse_raw_aim;
  out->mouse_sens = s.controls.mouse_sensitivity;
  out->cm_per_360 = CmPer360(s.controls.mouse_sensitivity);
  out->wheel_pulse = s.wheel_pulse;
  out->esc_pulse = s.esc_pulse;
  out->mkb_hook_bypassed = s.mkb_bypassed || IsInputScripted();
  out->ui_screen = s.menu_screen;
  out->ui_hovered_idx = s.menu_hovered;
  out->ui_item_count = s.menu_item_count;
  // These pulses and deltas count per log line. Clearing them here means the next snapshot starts
  // from zero.
  s.wheel_pulse = 0;
  s.esc_pulse = 0;
  s.frame_dx = s.frame_dy = 0;
  s.frame_yaw = s.frame_pitch = 0;
  s.look_valid = 0;
  return out;
}
