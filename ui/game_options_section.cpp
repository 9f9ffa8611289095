/*
 * Draws the in-game options section from a copy of the persisted GameOptions. Every widget edits
 * the copy, and only when something changed this frame is the copy handed back through
 * SetGameOptionsFromUi and the caller's `changed` flag set. Small helpers clamp sliders to 0..100,
 * map 0/1 bytes to checkboxes and attach hover tips to the widget just drawn. A reset button
 * restores the defaults through both ResetGameOptions and SetGameOptionsFromUi.
 */
#include <imgui.h>

#include <algorithm>

#include "input/gamepads.h"
#include "title/game_options.h"
#include "ui/settings_sections.h"

namespace {

// The stored value is clamped before display, so an out-of-range field shows at the nearest end;
// the field is written only when the slider moved.
bool SliderTo100(const char* label, int32_t& field, const char* format) {
  int value = std::clamp(int(field), 0, 100);
  if (!ImGui::SliderInt(label, &value, 0, 100, format)) return false;
  field = std::clamp(value, 0, 100);
  return true;
}

// Must follow the widget it describes, because IsItemHovered looks at the last item drawn.
void Tip(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Any nonzero byte shows as checked; a click stores exactly 0 or 1.
bool Toggle(const char* label, uint8_t& field, const char* tip) {
  bool value = field != 0;
  const bool clicked = ImGui::Checkbox(label, &value);
  Tip(tip);
  if (clicked) field = value ? 1 : 0;
  return clicked;
}

}  // namespace

void DrawGameOptionsSection(bool& changed) {
  ui::SectionHeading("In-Game Controller & Gameplay Options ([game_options])");
  ImGui::TextDisabled("Live-synced with Zemtar Xbox profile options and persisted in settings.toml [game_options].");
  GameOptions opts = GetPersistedGameOptions();
  bool edited = false;

  const char* layouts[] = {"Config 1 (Default)", "Config 2", "Config 3"};
  // Layouts are stored as 2..4 and shown as 0..2: stored 3 shows Config 2, and picking Config 3
  // stores 4; other stored values clamp to the nearest entry.
  int layout = std::clamp(int(opts.controller_layout) - 2, 0, 2);
  if (ImGui::Combo("Controller Button Layout", &layout, layouts, 3)) {
    opts.controller_layout = layout + 2;
    edited = true;
  }
  Tip("Synced 1:1 with in-game Options -> Controller Config (1, 2, or 3).");
  const char* cameras[] = {"Camera A", "Camera B (Default)", "Camera C"};
  int camera = std::clamp(int(opts.camera_config), 0, 2);
  if (ImGui::Combo("Camera Preset", &camera, cameras, 3)) {
    opts.camera_config = camera;
    edited = true;
  }
  Tip("Synced 1:1 with in-game Options -> Camera Preset (A, B, or C).");
  edited |= SliderTo100("Horizontal Look Sensitivity", opts.yaw_speed, "%d");
  Tip("Controller right-stick horizontal turn speed (0..100, default 44).");
  edited |= SliderTo100("Vertical Look Sensitivity", opts.pitch_speed, "%d");
  Tip("Controller right-stick vertical pitch speed (0..100, default 43).");

  if (ImGui::BeginTable("##InGameOptsToggles", 2, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    edited |= Toggle("Controller Invert Y-Axis", opts.controller_invert_y,
                     "Controller right-stick pitch inversion (Xbox default: Inverted). Independent from PC Mouse Invert Y.");
    edited |= Toggle("Controller Invert X-Axis", opts.controller_invert_x, "Controller right-stick yaw inversion (default: Normal).");
    if (Toggle("Controller Vibration", opts.vibration, "Enables or disables in-game Xbox controller rumble motors.")) {
      edited = true;
      // Turning vibration off also calls SetPadRumble with all zeros at once.
      if (opts.vibration == 0) SetPadRumble(0, 0, 0);
    }
    edited |= Toggle("Controller Look Spring", opts.look_spring,
                     "Auto-centers controller camera pitch while moving (automatically bypassed while aiming with Mouse & Keyboard).");
    ImGui::TableNextColumn();
    edited |= Toggle("Quick Tips", opts.quick_tips, "Show in-game tutorial Quick Tips popups.");
    edited |= Toggle("HUD Visibility", opts.hud_visible, "Show health, Vrel energy, and weapon HUD in gameplay.");
    edited |= Toggle("Auto-Hide HUD", opts.auto_hide_hud, "Automatically fade the HUD out when out of combat.");
    ImGui::EndTable();
  }
  // One hand-back per frame, however many widgets changed.
  if (edited) {
    SetGameOptionsFromUi(opts);
    changed = true;
  }
  if (ImGui::Button("Reset In-Game Options to Defaults")) {
    // Both calls run so the persisted options and the live ones get the defaults.
    ResetGameOptions(true);
    SetGameOptionsFromUi(DefaultGameOptions());
    changed = true;
  }
}
