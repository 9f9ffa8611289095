/*
 * Draws the Controls page under the input state's mutex. The settings widgets write into the
 * shared ControlsSettings and push gamepad values to the device layer. The bindings table starts a
 * key capture, which RunCapture completes on a later frame by storing the first key, mouse button
 * or wheel input it sees. The capture lives in rebind_row/rebind_col (-1 when idle) plus the UI
 * frame it began on. This frame's edits and any bindings_dirty flag raised elsewhere are gathered
 * into one changed flag, reported and, if asked, saved after the lock is released.
 */
#include "ui/controls_tab.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>

#include "app/settings_file.h"
#include "input/gamepads.h"
#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "input/mkb_state.h"
#include "ui/imgui_window_input.h"

namespace {

struct CaptureKey {
  int vk;   // index of the program's window-message back end: virtual-key code
  int hid;  // index of Dear ImGui's SDL back end: SDL scancode (USB HID usage)
  KeyCode code;
};

// Keys a capture takes, besides A-Z, 0-9 and F2-F12.
constexpr CaptureKey kCaptureKeys[] = {
    {0x20, 44, 37}, {0x0D, 40, 38}, {int(ui::kVkKeypadEnter), 88, 38}, {0x09, 43, 40}, {0x08, 42, 41},
    {int(ui::kVkLeftShift), 225, 42}, {int(ui::kVkRightShift), 229, 43},
    {int(ui::kVkLeftControl), 224, 44}, {int(ui::kVkRightControl), 228, 45},
    {int(ui::kVkLeftMenu), 226, 46}, {int(ui::kVkRightMenu), 230, 47},
    {0x26, 82, 48}, {0x28, 81, 49}, {0x25, 80, 50}, {0x27, 79, 51},
    {0xBD, 45, 64}, {0xBB, 46, 65}, {0xDB, 47, 66}, {0xDD, 48, 67}, {0xDC, 49, 68}, {0xBA, 51, 69},
    {0xDE, 52, 70}, {0xBC, 54, 71}, {0xBE, 55, 72}, {0xBF, 56, 73}, {0xC0, 53, 74},
};

// The game window's overlay may run Dear ImGui's SDL back end, whose key
// array is indexed by SDL scancode rather than virtual-key code.
bool ScancodeIndexed() {
  const char* name = ImGui::GetIO().BackendPlatformName;
  // Any backend name containing the lowercase text "sdl" counts.
  return name != nullptr && std::string_view(name).find("sdl") != std::string_view::npos;
}

// Indexes outside 0..511 count as not pressed, and `false` ignores key repeat.
bool Pressed(int index) { return index >= 0 && index < 512 && ImGui::IsKeyPressed(index, false); }

// The first key or mouse input pressed this frame, 0 for none.
KeyCode CapturedThisFrame() {
  // Checks letters, digits, F keys, the table, mouse buttons and the wheel in that order and
  // returns the first hit, so two inputs in one frame resolve to the earlier group.
  const bool hid = ScancodeIndexed();
  for (int i = 0; i < 26; ++i)
    if (Pressed(hid ? 4 + i : 'A' + i)) return KeyCode(1 + i);
  for (int i = 0; i < 10; ++i)
    if (Pressed(hid ? (i == 0 ? 39 : 29 + i) : '0' + i)) return KeyCode(27 + i);
  for (int i = 0; i < 11; ++i)
    if (Pressed(hid ? 59 + i : 0x71 + i)) return KeyCode(53 + i);
  for (const CaptureKey& key : kCaptureKeys)
    if (Pressed(hid ? key.hid : key.vk)) return key.code;
  for (int button = 0; button < 5; ++button)
    if (ImGui::IsMouseClicked(button)) return KeyCode(kKeyLmb + button);
  const float wheel = ImGui::GetIO().MouseWheel;
  if (wheel > 0) return kKeyWheelUp;
  if (wheel < 0) return kKeyWheelDown;
  return 0;
}

void EndCapture(MkbState& s) { s.rebind_row = s.rebind_col = -1; }

void RunCapture(MkbState& s, bool* changed) {
  // Does nothing while idle, nor on the frame the capture began.
  if (s.rebind_row < 0 || ImGui::GetFrameCount() <= s.rebind_ui_frame) return;
  // Escape or the gamepad's cancel input ends the capture and leaves the binding unchanged.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) || ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed)) {
    EndCapture(s);
    return;
  }
  const KeyCode code = CapturedThisFrame();
  if (code == 0) return;
  KeyBindingPair& pair = s.bindings[size_t(s.rebind_row)];
  (s.rebind_col == 0 ? pair.primary : pair.secondary) = code;
  *changed = true;
  EndCapture(s);
}

// Clamps for display and on write, and returns true only when the slider moved; a stored 55 with
// max 40 shows 40 and stays 55 until dragged.
bool SliderPercent(const char* label, uint32_t& field, int max) {
  int value = std::clamp(int(field), 0, max);
  if (!ImGui::SliderInt(label, &value, 0, max, "%d")) return false;
  field = uint32_t(std::clamp(value, 0, max));
  return true;
}

void DrawSettingsWidgets(MkbState& s, bool* changed) {
  ControlsSettings& c = s.controls;
  const char* modes[] = {"Auto (Instant Hot-Switch)", "Mouse & Keyboard", "Controller"};
  // Mode 2 forces controller input and cancels any capture, mode 1 forces keyboard input, and mode
  // 0 leaves pad_active as it is.
  int mode = std::min<int>(c.input_mode, 2);
  if (ImGui::Combo("Input Mode", &mode, modes, 3)) {
    c.input_mode = uint8_t(mode);
    if (mode == 2) {
      s.pad_active = 1;
      EndCapture(s);
    } else if (mode == 1) {
      s.pad_active = 0;
    }
    *changed = true;
  }
  float sensitivity = std::clamp(c.mouse_sensitivity, 0.1f, 5.0f);
  if (ImGui::SliderFloat("Mouse Sensitivity", &sensitivity, 0.1f, 5.0f, "%.2f")) {
    c.mouse_sensitivity = sensitivity;
    *changed = true;
  }
  ImGui::SameLine();
  ImGui::TextDisabled("(%.1f cm/360 @ 800 DPI)", CmPer360(c.mouse_sensitivity));
  // Shows a uint8 flag as a checkbox, writing 1 or 0 and returning whether it changed so callers
  // can pass the new value on.
  auto checkbox = [&](const char* label, uint8_t& field) {
    bool value = field != 0;
    if (ImGui::Checkbox(label, &value)) {
      field = value ? 1 : 0;
      *changed = true;
      return true;
    }
    return false;
  };
  checkbox("PC Mouse Invert Y (Decoupled from Gamepad)", c.mouse_invert_y);
  checkbox("Raw 1:1 Aim (Bypass Sticky-Aim Slowdown)", c.mouse_raw_aim);
  checkbox("Mouse Smoothing", c.mouse_smoothing);
  if (SliderPercent("Rumble Strength (%)", c.rumble_strength, 100)) {
    SetRumbleStrength(c.rumble_strength);
    *changed = true;
  }
  ImGui::SameLine();
  if (ImGui::Button("Test Rumble")) TestRumble(0, 40960, 32768, 250);
  // Both sliders are always drawn, and a change to either sends both values together.
  bool deadzone = SliderPercent("Left Stick Deadzone (%)", c.controller_deadzone_left, 40);
  deadzone |= SliderPercent("Right Stick Deadzone (%)", c.controller_deadzone_right, 40);
  if (deadzone) {
    SetStickDeadzones(c.controller_deadzone_left, c.controller_deadzone_right);
    *changed = true;
  }
  if (checkbox("DualSense Touchpad -> Back", c.dualsense_touchpad_back))
    SetTouchpadAsBack(c.dualsense_touchpad_back != 0);
}

void DrawBindingCell(MkbState& s, int row, int column, KeyCode code) {
  const bool capturing = s.rebind_row == row && s.rebind_col == column;
  std::string label;
  if (capturing) {
    label = "Press key... (Esc / B cancels)";
  } else {
    label = KeyName(code);
    if (label.empty()) label = "---";
  }
  label += column == 0 ? "##p" : "##s";
  // A click starts a capture only when none is pending, recording both the input frame and the UI
  // frame.
  if (ImGui::Button(label.c_str(), ImVec2(-1, 0)) && s.rebind_row < 0) {
    s.rebind_row = row;
    s.rebind_col = column;
    s.rebind_input_frame = GetInputFrameId();
    s.rebind_ui_frame = ImGui::GetFrameCount();
  }
}

void DrawBindingsTable(MkbState& s, bool* changed) {
  const ImGuiTableFlags flags =
      ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders | ImGuiTableFlags_SizingStretchProp;
  if (!ImGui::BeginTable("ControlsBindings", 4, flags)) return;
  ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 2.0f);
  ImGui::TableSetupColumn("Primary", ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableSetupColumn("Secondary", ImGuiTableColumnFlags_WidthStretch, 1.0f);
  ImGui::TableSetupColumn("Clear", ImGuiTableColumnFlags_WidthFixed, 64.0f);
  ImGui::TableHeadersRow();
  // While a capture is pending the whole table is disabled, so no other cell or Clear button can
  // start or alter one.
  const bool capture_pending = s.rebind_row >= 0;
  ImGui::BeginDisabled(capture_pending);
  for (int row = 0; row < kActionCount; ++row) {
    ImGui::PushID(row);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();  // level with the key buttons beside it
    ImGui::TextUnformatted(GetActionDisplayName(uint32_t(row)).c_str());
    KeyBindingPair& pair = s.bindings[size_t(row)];
    ImGui::TableNextColumn();
    DrawBindingCell(s, row, 0, pair.primary);
    ImGui::TableNextColumn();
    DrawBindingCell(s, row, 1, pair.secondary);
    ImGui::TableNextColumn();
    if (ImGui::Button("Clear##c", ImVec2(-1, 0))) {
      pair.primary = pair.secondary = 0;
      if (s.rebind_row == row) EndCapture(s);
      *changed = true;
    }
    ImGui::PopID();
  }
  ImGui::EndDisabled();
  ImGui::EndTable();
}

}  // namespace

void DrawControlsSection(bool save_now, bool* changed_out) {
  MkbState& s = GetMkbState();
  bool changed = false;
  {
    // Every read and write of the input state below happens under this lock; the save further down
    // runs after it is released.
    std::lock_guard lock(s.mutex);
    // Picks up binding changes flagged elsewhere and clears the flag, so each is reported once.
    changed = s.bindings_dirty != 0;
    s.bindings_dirty = 0;
    // Runs before the widgets, so a key captured this frame already shows in the table drawn
    // below.
    RunCapture(s, &changed);
    DrawSettingsWidgets(s, &changed);
    ImGui::Separator();
    if (ImGui::Button("Reset Default Bindings")) {
      ResetDefaultBindings(s);
      EndCapture(s);
      changed = true;
    }
    DrawBindingsTable(s, &changed);
  }
  if (!changed) return;
  if (changed_out != nullptr) *changed_out = true;
  if (save_now) SaveSettings();
}

void DrawControlsWindow(double frames_per_second) {
  if (!IsOverlayOpen()) return;
  ImGui::SetNextWindowSize(ImVec2(640, 520), ImGuiCond_FirstUseEver);
  bool open = true;
  if (ImGui::Begin("Zemtar Controls (F1)", &open)) {
    ImGui::Text("FPS: %.1f | Active Input: %s", frames_per_second,
                IsPadInputActive() ? "Controller" : "Mouse & Keyboard");
    ImGui::Separator();
    DrawControlsSection(true, nullptr);
  }
  ImGui::End();
  // Closing this window with its X closes the whole overlay.
  if (!open) SetOverlayOpen(false);
}
