/*
 * Runs the once-per-frame mouse-and-keyboard step and answers the game's, overlay's and menu's
 * queries from the shared MkbState record. MkbFrameTick works under the record's mutex. It notes
 * the phase, drops stale mouse motion on entering gameplay, plays due test-script events through
 * RunScript, counts down the pad pulses that ApplyMkbToPad reads, and settles cursor capture.
 * ComputeMouseLook drains the raw counts into yaw and pitch. The Take functions read and then
 * clear, so each event reaches one caller.
 */
#include "input/mkb_frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "base/command_line.h"
#include "base/log.h"
#include "app/game_window.h"
#include "app/settings.h"
#include "input/gamepads.h"
#include "input/input_recorder.h"
#include "input/mkb_cursor.h"
#include "input/mkb_state.h"
#include "input/mkb_window.h"
#include "input/script_text.h"
#include "ui/ui_aspect.h"

namespace {

// Runs read on the shared record with its mutex held and returns its bool, so each one-field
// getter below is a single locked read.
template <typename Read>
bool ReadLocked(Read read) {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  return read(s);
}

// ComputeMouseLook drops motion samples from motion_history once they are this old (151 ms).
constexpr int64_t kHistoryNs = 151'000'000;

// A steady clock in nanoseconds, so sample ages do not jump when the wall clock is changed.
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Makes a pulse last at least four more frames without cutting a longer one short: 0 or 2 become
// 4, and 5 or more is left alone. MkbFrameTick counts it down by one each frame.
void RaisePulse(int32_t& pulse) {
  if (pulse < 5) pulse = std::max(pulse, 4);
}

// Script truth values, letter case aside: "ON", "True" and "1" give true, and anything else, such
// as "yes", gives false.
bool ScriptBool(const std::string& value) {
  const std::string v = LowerAscii(value);
  return v == "true" || v == "on" || v == "1";
}

// Applies one scripted setting by its case-folded name. Unknown names are ignored. overlay_changed
// is set only when the overlay's open state really flips, so the caller resyncs the UI mouse only
// then.
void ApplySetting(MkbState& s, const MkbSettingEvent& e, bool* overlay_changed) {
  const std::string name = LowerAscii(e.name);
  const std::string value = LowerAscii(e.value);
  ControlsSettings& c = s.controls;
  if (name == "raw_aim" || name == "mouse_raw_aim") {
    c.mouse_raw_aim = ScriptBool(value);
  } else if (name == "invert_y" || name == "mouse_invert_y") {
    c.mouse_invert_y = ScriptBool(value);
  } else if (name == "smoothing" || name == "mouse_smoothing") {
    c.mouse_smoothing = ScriptBool(value);
  } else if (name == "sensitivity" || name == "mouse_sensitivity") {
    // Unparsable text reads as 0 and is clamped to 0.05. NaN would pass through std::clamp, so it
    // is mapped to 0.05 first. "50" becomes 20.
    const float v = std::strtof(value.c_str(), nullptr);
    c.mouse_sensitivity = std::isnan(v) ? 0.05f : std::clamp(v, 0.05f, 20.0f);
  } else if (name == "input_mode") {
    // Forcing a mode also sets pad_active, so IsMkbActiveLocked agrees at once. Any other value
    // returns to auto (0) and keeps pad_active as it was.
    if (value == "mkb") {
      c.input_mode = 1;
      s.pad_active = 0;
    } else if (value == "controller") {
      c.input_mode = 2;
      s.pad_active = 1;
    } else {
      c.input_mode = 0;
    }
  } else if (name == "overlay_open") {
    const bool open = ScriptBool(value);
    // Closing the overlay ends any key rebind in progress.
    if (!open) s.rebind_row = s.rebind_col = -1;
    if (bool(s.overlay_open) != open) *overlay_changed = true;
    s.overlay_open = open;
  } else if (name == "window_focused") {
    s.focused = ScriptBool(value);
  } else if (name == "fps_cap") {
    // Saturated, so that a huge value never wraps round to a small cap.
    const long long v = std::strtoll(value.c_str(), nullptr, 10);
    GetSettings().fps_cap = uint32_t(std::clamp<long long>(v, 0, std::numeric_limits<int32_t>::max()));
  } else if (name == "controller_deadzone_left" || name == "controller_deadzone_right") {
    // atoll gives 0 on bad text. "55" is held to 40 and "-3" to 0. The new pair goes straight to
    // SetStickDeadzones.
    const uint32_t v = uint32_t(std::clamp<long long>(std::atoll(value.c_str()), 0, 40));
    (name == "controller_deadzone_left" ? c.controller_deadzone_left
                                        : c.controller_deadzone_right) = v;
    SetStickDeadzones(c.controller_deadzone_left, c.controller_deadzone_right);
  } else if (name == "ui_aspect" || name == "ui_aspect_mode") {
    // Any value not matched below gives mode 0.
    uint32_t mode = 0;
    if (value == "menus_and_crosshair" || value == "menus_crosshair" || value == "1") mode = 1;
    if (value == "stretched" || value == "stretched_16x9" || value == "2") mode = 2;
    SetUiAspectMode(mode);
  }
}

// The test script's due events; t in effective milliseconds.
void RunScript(MkbState& s, uint64_t t, std::u16string* capture_path, bool* request_exit,
               bool* overlay_changed) {
  // The clock is stored so that ApplyMkbToPad picks the script's pad events for the same
  // millisecond.
  s.script_clock_ms = t;
  const bool scripted = IsInputScripted();
  const bool auto_mode = s.controls.input_mode == 0;
  // While input is scripted, settings and captures stay pending. Due mouse, wheel and cursor
  // events are marked done, but their effects are skipped.
  if (!scripted)
    for (MkbSettingEvent& e : s.script_settings)
      if (!e.done && t >= e.at) {
        e.done = true;
        ApplySetting(s, e, overlay_changed);
      }
  // Held keys are rebuilt from scratch each tick. A key is down while t lies in the closed range
  // [from, to], so an event from 100 to 200 holds at both t = 100 and t = 200. Codes at or past
  // kKeyCount are skipped.
  std::fill(s.script_keys_held, s.script_keys_held + kKeyCount, 0);
  bool any_key = false;
  for (const MkbKeyEvent& e : s.script_keys)
    if (e.from <= t && t <= e.to)
      for (KeyCode code : e.keys)
        if (code < kKeyCount) {
          s.script_keys_held[code] = 1;
          any_key = true;
        }
  if (any_key && !scripted && auto_mode) s.pad_active = 0;
  for (MkbMouseEvent& e : s.script_mouse) {
    if (e.done || t < e.at) continue;
    e.done = 1;
    if (scripted) continue;
    s.raw_dx += e.dx;
    s.raw_dy += e.dy;
    if (auto_mode) s.pad_active = 0;
  }
  for (MkbWheelEvent& e : s.script_wheel) {
    if (e.done || t < e.at) continue;
    e.done = 1;
    if (scripted) continue;
    if (auto_mode) s.pad_active = 0;
    // With the cursor captured, a notch goes to both the pad queue and the game queue, each capped
    // at 8 entries. Otherwise it goes to the menu wheel, unless the overlay is open.
    if (s.capture_wanted) {
      if (s.wheel_queue_pad.size() < 8) s.wheel_queue_pad.push_back(e.delta);
      if (s.wheel_queue_game.size() < 8) s.wheel_queue_game.push_back(e.delta);
    } else if (!s.overlay_open) {
      s.ui_wheel += e.delta;
    }
  }
  for (MkbCursorEvent& e : s.script_cursor) {
    if (e.done || t < e.at) continue;
    e.done = 1;
    if (scripted) continue;
    if (auto_mode) s.pad_active = 0;
    if (e.has_position) {
      float x = e.ui_x, y = e.ui_y;
      bool mapped = true;
      // Client coordinates are mapped into menu space. A point that MapClientToMenu rejects leaves
      // the pointer where it was.
      if (e.is_client) mapped = MapClientToMenu(e.client_x, e.client_y, e.client_w, e.client_h, &x, &y);
      if (mapped) {
        s.ui_x = x;
        s.ui_y = y;
        s.ui_valid = s.ui_moved = 1;
      }
    }
    if (e.click) {
      // In phase 1 or on a pointer menu, a click becomes menu_click, which MkbFrameTick turns into
      // pad pulses. Elsewhere it is a plain UI click.
      if (s.phase == 1 || s.pointer_menu) s.menu_click = 1;
      else s.ui_click = 1;
    }
    if (e.back) s.ui_back = 1;
  }
  if (scripted) return;
  // Captures fire one per tick: a due capture waits while capture_path still holds an earlier one.
  // A capture that is due by the exit time holds the exit back.
  bool pending = false;
  for (MkbCaptureEvent& e : s.script_captures) {
    if (e.done) continue;
    if (t >= e.at) {
      if (!capture_path->empty()) {
        pending = true;
        continue;
      }
      *capture_path = e.path;
      e.done = true;
      LogPrint(kLogInfo, "mkb: capture triggered ms=%llu -> %s", (unsigned long long)t,
               WideToUtf8(e.path).c_str());
    } else if (s.script_exit_ms != 0 && e.at <= s.script_exit_ms) {
      pending = true;
    }
  }
  // Exit is requested once, only with no capture pending. Example: exit at 5000 and a capture at
  // 5200. The capture is not counted as pending, so the exit fires at t = 5000.
  if (!pending && capture_path->empty() && s.script_exit_ms != 0 && t >= s.script_exit_ms &&
      !s.script_exit_requested) {
    s.script_exit_requested = true;
    *request_exit = true;
    LogPrint(kLogInfo, "mkb: autotest clean exit requested at ms=%llu", (unsigned long long)t);
  }
}

// Counts a counter down and, on the call that brings it to zero, clears the matching direction. A
// counter at 0 or below is left alone.
void CountDown(int32_t& frames, int32_t* dir = nullptr) {
  if (frames > 0 && --frames == 0 && dir != nullptr) *dir = 0;
}

}  // namespace

// The frame number is unused. ApplyMkbToPad and ComputeMouseLook read the phase, pulses and
// capture state set here.
void MkbFrameTick(uint64_t, uint8_t phase, bool no_pointer, std::u16string* capture_path,
                  bool* request_exit, bool pointer_menu) {
  MkbState& s = GetMkbState();
  // This is called before the mutex is taken, because it locks the record itself through
  // IsOverlayOpen.
  SyncUiMouseWithOverlay(false);
  bool overlay_changed = false;
  {
    std::lock_guard lock(s.mutex);
    s.phase = phase;
    s.no_pointer = no_pointer;
    s.pointer_menu = pointer_menu;
    // A phase change drops any pause pulse. Leaving phase 3 also drops queued game wheel notches
    // and the last game wheel value.
    if (phase != s.last_phase) {
      s.pause_frames = 0;
      if (phase != 3) {
        s.wheel_queue_game.clear();
        s.game_wheel_last = 0;
      }
      s.last_phase = phase;
    }
    const bool gameplay = phase == 3 && !s.overlay_open && !no_pointer && !pointer_menu;
    // On entering gameplay, the mouse buttons held at that moment (bit i for button i) are
    // suppressed, and IsBindingHeld skips them. The click that dismissed a menu or the overlay is
    // therefore not read as a bound action.
    if (gameplay && !s.in_gameplay_last) {
      uint8_t bits = 0;
      for (int i = 0; i < 5; ++i)
        if (s.button_held[i]) bits |= uint8_t(1u << i);
      s.suppressed_buttons |= bits;
    }
    // Motion gathered before entering gameplay, or outside phase 3, is discarded so the view does
    // not jump.
    if ((gameplay && !s.in_gameplay_last) || phase != 3) {
      s.raw_dx = 0;
      s.raw_dy = 0;
      s.smooth_x = s.smooth_y = 0;
    }
    s.in_gameplay_last = gameplay;

    if (s.autotest_active.load())
      RunScript(s, GetInputEffectiveUs() / 1000, capture_path, request_exit, &overlay_changed);

    CountDown(s.pause_frames);
    CountDown(s.pulse_a);
    CountDown(s.pulse_b);
    CountDown(s.pulse_start);
    CountDown(s.nav_y_frames, &s.nav_y_dir);
    CountDown(s.nav_x_frames, &s.nav_x_dir);
    CountDown(s.pad_wheel_frames, &s.pad_wheel_step);
    // Wheel notches reach the pad one at a time. Each is held as pad_wheel_step for 3 ticks, and
    // then the next is taken from the queue in the same tick.
    if (s.pad_wheel_step == 0 && !s.wheel_queue_pad.empty()) {
      s.pad_wheel_step = s.wheel_queue_pad.front();
      s.wheel_queue_pad.pop_front();
      s.wheel_pulse = s.pad_wheel_step;
      s.pad_wheel_frames = 3;
    }

    // The refresh flag reapplies the cursor state every frame while the cursor is captured or
    // hidden, or the window is unfocused, but not during a script.
    const bool capture = WantsCursorCaptureLocked(s), hide = WantsCursorHiddenLocked(s);
    UpdateCursorCapture(capture, hide, false,
                        !s.autotest_active.load() && (capture || hide || !s.focused));

    const bool scripted = IsInputScripted();
    // A menu click raises Start and A in phase 1, or A on a pointer menu, for at least four
    // frames. menu_click_taken records it for TakeMenuClickFlag. The click is dropped while the
    // overlay is open or input is scripted.
    if (s.menu_click) {
      s.menu_click = 0;
      if (!s.overlay_open && !scripted) {
        if (phase == 1) {
          RaisePulse(s.pulse_start);
          RaisePulse(s.pulse_a);
        } else if (pointer_menu) {
          RaisePulse(s.pulse_a);
          s.menu_click_taken = true;
        }
      }
    }
    // While the cursor is captured or hidden, pending pointer events and the menu description are
    // cleared. With the overlay open or input scripted, only the pointer events are cleared.
    if (capture || hide) {
      s.ui_moved = s.ui_click = s.ui_back = 0;
      s.ui_wheel = 0;
      s.menu_screen.clear();
      s.menu_hovered = -1;
      s.menu_item_count = 0;
    } else if (s.overlay_open || scripted) {
      s.ui_moved = s.ui_click = s.ui_back = 0;
      s.ui_wheel = 0;
    }
  }
  // Resynced only after the mutex is released, for the same reason as at the start.
  if (overlay_changed) SyncUiMouseWithOverlay(true);
}

// The outputs are zeroed first so that every early return leaves them defined.
bool ComputeMouseLook(float* yaw, float* pitch, int32_t* raw_dx, int32_t* raw_dy) {
  *yaw = *pitch = 0;
  if (raw_dx) *raw_dx = 0;
  if (raw_dy) *raw_dy = 0;
  MkbState& s = GetMkbState();
  // The counts are drained before any check, so motion that arrives while look is inactive is lost
  // rather than saved up.
  const int32_t dx = int32_t(s.raw_dx.exchange(0));
  const int32_t dy = int32_t(s.raw_dy.exchange(0));
  std::lock_guard lock(s.mutex);
  // Look runs only when input is unscripted, mouse-and-keyboard is active, the cursor is captured
  // and the phase is 3. Otherwise the smoothing and per-frame totals reset and false is returned.
  if (IsInputScripted() || !IsMkbActiveLocked(s) || !s.capture_wanted || s.phase != 3) {
    s.smooth_x = s.smooth_y = 0;
    s.frame_dx = s.frame_dy = 0;
    s.frame_yaw = s.frame_pitch = 0;
    s.look_valid = 1;
    return false;
  }
  float x = float(dx), y = float(dy);
  // Smoothing averages this frame with the last smoothed value: dx 10 after 0 gives 5, then dx 0
  // gives 2.5. Tiny remainders snap to 0 so the value settles.
  if (s.controls.mouse_smoothing) {
    x = 0.5f * x + 0.5f * s.smooth_x;
    y = 0.5f * y + 0.5f * s.smooth_y;
    if (std::fabs(x) < 0.0001f) x = 0;
    if (std::fabs(y) < 0.0001f) y = 0;
    s.smooth_x = x;
    s.smooth_y = y;
  } else {
    s.smooth_x = s.smooth_y = 0;
  }
  // Positive dx gives negative yaw, and pitch follows dy unless invert_y flips it. At sensitivity
  // 1 the scale is 0.0008 rad per count, so dx 100 gives yaw -0.08.
  const float scale = MouseRadiansPerCount(s.controls.mouse_sensitivity);
  *yaw = -x * scale;
  *pitch = y * scale;
  if (s.controls.mouse_invert_y) *pitch = -*pitch;
  // The frame totals keep adding up across calls until the inactive branch above resets them.
  s.frame_dx += dx;
  s.frame_dy += dy;
  s.frame_yaw += *yaw;
  s.frame_pitch += *pitch;
  s.look_valid = 1;
  // Only non-zero motion is recorded. The history keeps at most 32 samples, none of them 151 ms
  // old or older.
  if (dx != 0 || dy != 0) {
    const int64_t now = SteadyNs();
    s.motion_history.push_back({now, dx, dy});
    while (s.motion_history.size() > 32) s.motion_history.pop_front();
    while (!s.motion_history.empty() && now - s.motion_history.front().time_ns >= kHistoryNs)
      s.motion_history.pop_front();
  }
  if (raw_dx) *raw_dx = dx;
  if (raw_dy) *raw_dy = dy;
  // True whenever raw motion arrived, even if yaw and pitch came out as 0.
  return *yaw != 0 || *pitch != 0 || dx != 0 || dy != 0;
}

bool IsMouseLookActive() {
  if (IsInputScripted()) return false;
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  return IsMkbActiveLocked(s) && s.phase == 3;
}

// An out-of-range action, scripted input, an open overlay or inactive mouse-and-keyboard all read
// as up.
bool IsActionDown(uint32_t action) {
  if (action >= kActionCount || IsInputScripted()) return false;
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  if (s.overlay_open || !IsMkbActiveLocked(s)) return false;
  return IsActionHeldLocked(s, int(action));
}

// The window thread writes these under the mutex while game, render and UI
// threads ask.
bool IsRawAimEnabled() { return ReadLocked([](const MkbState& s) { return s.controls.mouse_raw_aim != 0; }); }
bool IsMouseInvertY() { return ReadLocked([](const MkbState& s) { return s.controls.mouse_invert_y != 0; }); }
bool IsPadInputActive() { return ReadLocked([](const MkbState& s) { return s.pad_active != 0; }); }
bool IsCursorCaptured() { return ReadLocked([](const MkbState& s) { return s.capture_wanted != 0; }); }
// The handle and the stored flag are copied under the mutex, and the OS is queried after it is
// released.
bool IsOsCursorVisible() {
  platform::WindowHandle window = 0;
  bool stored = false;
  ReadLocked([&](const MkbState& s) {
    window = s.hwnd;
    stored = s.os_cursor_visible != 0;
    return true;
  });
  return QueryOsCursorVisible(window, stored);
}
bool IsOverlayOpen() { return ReadLocked([](const MkbState& s) { return s.overlay_open != 0; }); }

void SyncUiMouseWithOverlay(bool force) {
  // Read under the UI mutex: of two threads here the later one applies the
  // newer state, so a frame that read the overlay closed just before an F1
  // press cannot take the mouse back from it.
  std::lock_guard ui_lock(UiMutex());
  SetUiMouseEnabled(IsOverlayOpen(), force);
}
bool IsMkbAutotestActive() { return GetMkbState().autotest_active.load(); }

// The mutex is released before SyncUiMouseWithOverlay because that call locks it again. On close,
// held buttons are suppressed and leftover motion is cleared, as on entering gameplay.
// in_gameplay_last is updated so the next tick does not see a new entry, and the cursor update is
// forced.
void SetOverlayOpen(bool open) {
  MkbState& s = GetMkbState();
  {
    std::lock_guard lock(s.mutex);
    s.overlay_open = open;
  }
  SyncUiMouseWithOverlay(true);
  std::lock_guard lock(s.mutex);
  if (!open) {
    s.rebind_row = s.rebind_col = -1;
    uint8_t bits = 0;
    for (int i = 0; i < 5; ++i)
      if (s.button_held[i]) bits |= uint8_t(1u << i);
    s.suppressed_buttons |= bits;
    s.raw_dx = 0;
    s.raw_dy = 0;
    s.smooth_x = s.smooth_y = 0;
  }
  s.in_gameplay_last = s.phase == 3 && !s.overlay_open && !s.no_pointer && !s.pointer_menu;
  UpdateCursorCapture(WantsCursorCaptureLocked(s), WantsCursorHiddenLocked(s), true);
}

bool IsRebindCaptureActive() {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  return s.rebind_row >= 0;
}

void CancelRebindCapture() {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  s.rebind_row = s.rebind_col = -1;
}

F2Presses GetF2Presses() {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  return {s.f2_presses, s.f2_unbound, s.f2_down != 0};
}

// Slots are held to 0..5, one for each of the six power actions that ApplyMkbToPad watches.
int32_t GetSelectedVrelPower() { return std::clamp(GetMkbState().selected_power, 0, 5); }
void SetSelectedVrelPower(int32_t slot) { GetMkbState().selected_power = std::clamp(slot, 0, 5); }
// Returns the pending slot and resets it to -1, which means none, so each request is taken once.
int32_t TakeVrelPowerRequest() { return GetMkbState().power_request.exchange(-1); }
bool TakeMenuClickFlag() { return GetMkbState().menu_click_taken.exchange(false); }

// Hands over pointer input only while the menu pointer is live. The one-shot fields are cleared so
// each move, click, back and wheel step is delivered once. Returns true for any such event, or
// while the left button is down.
bool TakeMenuMouseInput(MenuMouseInput* out) {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  if (IsInputScripted() || s.capture_wanted || s.overlay_open || !IsMkbActiveLocked(s)) return false;
  *out = {s.ui_x, s.ui_y, s.ui_valid, s.ui_moved, s.ui_left_down, s.ui_click, s.ui_back, s.ui_wheel};
  s.ui_moved = s.ui_click = s.ui_back = 0;
  s.ui_wheel = 0;
  if (out->moved || out->click || out->back || out->wheel != 0) return true;
  return out->left_down != 0;
}

// A snapshot of the pointer that consumes no events.
MenuMouseInput* GetMenuCursor(MenuMouseInput* out) {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  *out = {s.ui_x, s.ui_y, s.ui_valid, 0, s.ui_left_down, 0, 0, 0};
  return out;
}

void PulseMenuPadButtons(bool a, bool b, bool start) {
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  if (a) RaisePulse(s.pulse_a);
  if (b) RaisePulse(s.pulse_b);
  if (start) RaisePulse(s.pulse_start);
}

// Moving from one named screen to another cancels running pulses, so a press meant for the old
// screen does not also act on the new one. A null or empty name, or the first name seen, cancels
// nothing.
void SetMenuScreenInfo(const char* name, int32_t hovered, int32_t count) {
  const std::string text = name != nullptr ? name : "";
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  if (!text.empty() && !s.menu_screen.empty() && text != s.menu_screen)
    s.pulse_a = s.pulse_b = s.pulse_start = 0;
  s.menu_screen = text;
  s.menu_hovered = hovered;
  s.menu_item_count = count;
}
