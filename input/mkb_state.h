#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "input/autotest_script.h"
#include "platform/window/window.h"

// The mouse-and-keyboard layer's one record: settings and bindings, what the
// window messages last reported, the menu pointer, pulses for the synthesized
// pad, and the mouse-and-keyboard test script. One mutex guards it; the few
// atomics are noted.

using KeyCode = uint16_t;
constexpr int kKeyCount = 82;  // codes 0..81; 1..81 are bindable
constexpr KeyCode kKeyEscape = 39;
constexpr KeyCode kKeyF1 = 52, kKeyF2 = 53;
constexpr KeyCode kKeyLmb = 75, kKeyRmb = 76, kKeyMmb = 77, kKeyMouse4 = 78, kKeyMouse5 = 79;
constexpr KeyCode kKeyWheelUp = 80, kKeyWheelDown = 81;
constexpr int kActionCount = 25;

enum MkbAction {
  kActionMoveForward, kActionMoveBackward, kActionMoveLeft, kActionMoveRight, kActionFire,
  kActionFineAim, kActionReload, kActionJump, kActionCrouch, kActionWallMove, kActionInteract,
  kActionMelee, kActionVrelUse, kActionWeaponNext, kActionWeaponPrev, kActionVrelTk,
  kActionVrelPk, kActionVrelMd, kActionVrelMc, kActionVrelRv, kActionVrelAv,
  kActionTkCamControl, kActionMcExplode, kActionPause, kActionObjectives
};

struct ActionBinding {
  uint8_t index;
  const char* id;
  const char* display;
  KeyCode primary;
  KeyCode secondary;
};
extern const ActionBinding kActionBindings[kActionCount];

struct ControlsSettings {
  uint8_t input_mode = 0;  // 0 auto, 1 mkb, 2 controller
  float mouse_sensitivity = 1.0f;
  uint8_t mouse_invert_y = 0;
  uint8_t mouse_raw_aim = 1;
  uint8_t mouse_smoothing = 0;
  uint32_t rumble_strength = 100;
  uint32_t controller_deadzone_left = 15;
  uint32_t controller_deadzone_right = 15;
  uint8_t dualsense_touchpad_back = 1;
};

struct KeyBindingPair {
  KeyCode primary = 0;
  KeyCode secondary = 0;
};

// Records of the mouse-and-keyboard test script.
struct MkbKeyEvent {
  uint64_t from = 0, to = 0;
  std::vector<KeyCode> keys;
};
struct MkbMouseEvent {
  uint64_t at = 0;
  int32_t dx = 0, dy = 0;
  uint8_t done = 0;
};
struct MkbWheelEvent {
  uint64_t at = 0;
  int32_t delta = 0;
  uint8_t done = 0;
};
struct MkbSettingEvent {
  uint64_t at = 0;
  std::string name, value;
  bool done = false;
};
struct MkbCaptureEvent {
  uint64_t at = 0;
  std::u16string path;
  bool done = false;
};
struct MkbCursorEvent {
  uint64_t at = 0;
  float ui_x = 320, ui_y = 240;
  float client_x = 0, client_y = 0, client_w = 0, client_h = 0;
  uint8_t is_client = 0, click = 0, back = 0, has_position = 0, done = 0;
};

struct MotionSample {
  int64_t time_ns;
  int32_t dx, dy;
};

using MkbPadMapper = void (*)(const struct MkbFrameActions* actions, struct PadState* pad);

struct MkbState {
  std::once_flag once;
  std::mutex mutex;
  ControlsSettings controls;
  std::array<KeyBindingPair, kActionCount> bindings{};

  platform::WindowHandle hwnd = 0;
  uint8_t focused = 1, in_size_move = 0, overlay_open = 0;
  uint8_t capture_wanted = 0, hide_wanted = 0;
  uint8_t clipped = 0, cursor_hidden = 0, os_cursor_visible = 1;
  std::atomic<bool> capture_post_pending{false};
  uint8_t raw_absolute = 0;
  int32_t ui_mouse_enabled = -1;
  uint8_t applied_valid = 0, applied_capture = 0, applied_hide = 0;

  uint8_t pad_active = 0;

  uint8_t phase = 0, no_pointer = 0, pointer_menu = 0, menu_click = 0;
  std::atomic<bool> menu_click_taken{false};

  std::array<std::atomic<uint8_t>, kKeyCount> keys{};
  std::atomic<uint8_t> suppressed_buttons{0};
  uint8_t button_held[5] = {};
  uint8_t in_gameplay_last = 0;

  uint16_t prev_pad_buttons = 0;
  uint8_t prev_pad_analog[8] = {};

  std::atomic<int64_t> raw_dx{0}, raw_dy{0};
  uint8_t abs_valid = 0;
  int32_t abs_x = 0, abs_y = 0;
  float smooth_x = 0, smooth_y = 0;

  float ui_x = 256.0f, ui_y = 222.5f;
  uint8_t ui_valid = 0, ui_moved = 0, ui_left_down = 0, ui_click = 0, ui_back = 0;
  int32_t ui_wheel = 0;

  int32_t pulse_a = 0, pulse_b = 0, pulse_start = 0;
  int32_t nav_y_dir = 0, nav_y_frames = 0, nav_x_dir = 0, nav_x_frames = 0;

  std::string menu_screen;
  int32_t menu_hovered = -1, menu_item_count = 0;

  std::deque<int32_t> wheel_queue_pad, wheel_queue_game;
  int32_t game_wheel_last = 0, pad_wheel_step = 0, pad_wheel_frames = 0;

  uint8_t pause_prev = 0;
  int32_t pause_frames = 0;
  uint8_t last_phase = 0;
  uint8_t power_prev[6] = {};
  std::atomic<int32_t> power_request{-1};
  int32_t selected_power = 0;

  std::deque<MotionSample> motion_history;

  int32_t rebind_row = -1, rebind_col = -1;
  uint64_t rebind_input_frame = 0;
  int32_t rebind_ui_frame = 0;
  uint8_t bindings_dirty = 0;

  // F2 as the window messages tell it: presses (not the system's repeats),
  // only ever counted up, f2_unbound without those a rebind took, and
  // whether the last press is still down.
  uint32_t f2_presses = 0, f2_unbound = 0;
  uint8_t f2_down = 0;

  int32_t frame_dx = 0, frame_dy = 0;
  float frame_yaw = 0, frame_pitch = 0;
  uint8_t look_valid = 0;
  float move_x = 0, move_y = 0, move_mag = 0;
  int32_t wheel_pulse = 0;
  uint8_t esc_pulse = 0, mkb_bypassed = 0;

  MkbPadMapper pad_mapper = nullptr;

  // The mouse-and-keyboard test script.
  std::atomic<bool> autotest_active{false};
  std::vector<MkbKeyEvent> script_keys;
  std::vector<MkbMouseEvent> script_mouse;
  std::vector<MkbWheelEvent> script_wheel;
  std::vector<AutotestPadEvent> script_pads;
  std::vector<MkbSettingEvent> script_settings;
  std::vector<MkbCaptureEvent> script_captures;
  std::vector<MkbCursorEvent> script_cursor;
  uint64_t script_exit_ms = 0;
  bool script_exit_requested = false;
  uint64_t script_clock_ms = 0;
  uint8_t script_keys_held[kKeyCount] = {};
};

MkbState& GetMkbState();

std::string KeyName(KeyCode code);
KeyCode KeyFromName(const std::string& name);
std::string GetActionId(uint32_t index);
std::string GetActionDisplayName(uint32_t index);
float MouseRadiansPerCount(float sensitivity);
float CmPer360(float sensitivity);
ControlsSettings* GetControlsSettings();
// Installs the default pair of every action.
void ResetDefaultBindings(MkbState& state);

// Caller holds the mutex. Requests capture or release of the cursor: applied
// at once on the window thread, else posted there as WM_APP+3.
void UpdateCursorCapture(bool capture, bool hide, bool force, bool refresh = false);
void ShutdownMkb();

// Mouse-and-keyboard drives the game: mode 1, or auto with the pad idle.
bool IsMkbActiveLocked(const MkbState& state);
// The held state of one bindable code (script key table while a script runs).
bool IsBindingHeld(const MkbState& state, KeyCode code);
bool IsActionHeldLocked(const MkbState& state, int action);

// Tests: a fresh record with the default bindings.
void ResetMkbStateForTest();
