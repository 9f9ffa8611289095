/*
 * Reads and writes the [controls] table of a toml++ settings tree, keeping the values in the
 * shared mouse-and-keyboard state and handing the gamepad ones to the gamepad layer. Every key is
 * optional: a missing or wrongly typed value leaves that setting as it was. LoadControlsSettings
 * edits the settings and bindings under the state's mutex and copies them out. It then calls the
 * gamepad setters after the lock is released. SaveControlsSettings writes every field back under
 * the same mutex.
 */
#include "input/controls_settings.h"

#include <algorithm>
#include <cmath>

#include "input/gamepads.h"
#include "input/mkb_state.h"
#include "input/script_text.h"

namespace {

// Above this a double no longer holds every integer exactly, so larger float or integer values are
// refused rather than rounded.
constexpr double kMaxExactInteger = 9007199254740991.0;  // 2^53 - 1

// Boolean, or integer (non-zero = true).
bool ReadBool(const toml::node* node, uint8_t* out) {
  // A false return leaves *out untouched, which lets a caller try an older key name next, as
  // mouse_raw_aim then raw_aim.
  if (node == nullptr) return false;
  if (auto b = node->value_exact<bool>()) {
    *out = *b;
    return true;
  }
  if (auto i = node->value_exact<int64_t>()) {
    *out = *i != 0;
    return true;
  }
  return false;
}

// Integer, boolean (1/0), or a whole finite float.
bool ReadInteger(const toml::node* node, int64_t* out) {
  if (node == nullptr) return false;
  if (auto i = node->value_exact<int64_t>()) {
    *out = *i;
    return true;
  }
  if (auto b = node->value_exact<bool>()) {
    *out = *b ? 1 : 0;
    return true;
  }
  if (auto d = node->value_exact<double>()) {
    // Only whole values such as 25.0 pass; 25.5, NaN, infinity or anything beyond 2^53-1 is
    // refused, so the cast below is exact.
    if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > kMaxExactInteger) return false;
    *out = int64_t(*d);
    return true;
  }
  return false;
}

// An absent or unreadable node keeps *out; otherwise the value is clamped to 0..limit, so -5
// becomes 0 and 150 with limit 100 becomes 100.
void ReadPercent(const toml::node* node, uint32_t limit, uint32_t* out) {
  int64_t v;
  if (ReadInteger(node, &v)) *out = uint32_t(std::clamp<int64_t>(v, 0, limit));
}

// An index past the end or a non-string entry gives key code 0, so a one-name array leaves the
// secondary key at 0.
KeyCode KeyAt(const toml::array& array, size_t index) {
  if (index >= array.size()) return 0;
  const auto text = array[index].value_exact<std::string>();
  return text ? KeyFromName(*text) : 0;
}

}  // namespace

void LoadControlsSettings(const toml::table* root) {
  if (root == nullptr) return;
  const toml::table* controls = root->get_as<toml::table>("controls");
  if (controls == nullptr) return;
  MkbState& s = GetMkbState();
  ControlsSettings c;
  {
    std::lock_guard lock(s.mutex);
    ControlsSettings& cs = s.controls;
    // Only a string changes the mode, compared without case; "controller" and "mkb" also set
    // pad_active, and any other string selects auto (0) without touching pad_active.
    if (auto mode = controls->get("input_mode"); mode != nullptr) {
      if (auto text = mode->value_exact<std::string>()) {
        const std::string lower = LowerAscii(*text);
        if (lower == "controller") {
          cs.input_mode = 2;
          s.pad_active = 1;
        } else if (lower == "mkb") {
          cs.input_mode = 1;
          s.pad_active = 0;
        } else {
          cs.input_mode = 0;
        }
      }
    }
    // A float is preferred and an integer accepted; NaN is skipped and other values are clamped to
    // 0.05..20, so 0.01 becomes 0.05 and 35 becomes 20.
    if (const toml::node* node = controls->get("mouse_sensitivity")) {
      std::optional<double> v = node->value_exact<double>();
      if (!v)
        if (auto i = node->value_exact<int64_t>(); i && std::fabs(double(*i)) <= kMaxExactInteger)
          v = double(*i);
      if (v && !std::isnan(*v))
        cs.mouse_sensitivity = float(*v < double(0.05f) ? 0.05f : *v > 20.0 ? 20.0 : *v);
    }
    ReadBool(controls->get("mouse_invert_y"), &cs.mouse_invert_y);
    if (!ReadBool(controls->get("mouse_raw_aim"), &cs.mouse_raw_aim))
      ReadBool(controls->get("raw_aim"), &cs.mouse_raw_aim);
    // A bool or integer is read first; failing that, a float above 0.001 turns smoothing on, so
    // 0.0 turns it off.
    if (const toml::node* node = controls->get("mouse_smoothing"); !ReadBool(node, &cs.mouse_smoothing))
      if (node != nullptr)
        if (auto d = node->value_exact<double>()) cs.mouse_smoothing = *d > 0.001;
    ReadPercent(controls->get("rumble_strength"), 100, &cs.rumble_strength);
    ReadPercent(controls->get("controller_deadzone_left"), 40, &cs.controller_deadzone_left);
    ReadPercent(controls->get("controller_deadzone_right"), 40, &cs.controller_deadzone_right);
    if (!ReadBool(controls->get("dualsense_touchpad_back"), &cs.dualsense_touchpad_back))
      ReadBool(controls->get("touchpad_as_back"), &cs.dualsense_touchpad_back);
    // Each action is looked up by its id; an action with no array keeps its current binding, while
    // an array replaces both keys.
    if (const toml::table* bindings = controls->get_as<toml::table>("bindings")) {
      for (int i = 0; i < kActionCount; ++i) {
        const toml::array* keys = bindings->get_as<toml::array>(kActionBindings[i].id);
        if (keys == nullptr) continue;
        s.bindings[i] = {KeyAt(*keys, 0), KeyAt(*keys, 1)};
      }
    }
    c = cs;
  }
  // The copy c is pushed after the lock is dropped, and the setters run even when the keys were
  // absent; they clamp again themselves (rumble to 100, deadzones to 40).
  SetRumbleStrength(c.rumble_strength);
  SetStickDeadzones(c.controller_deadzone_left, c.controller_deadzone_right);
  SetTouchpadAsBack(c.dualsense_touchpad_back != 0);
}

void SaveControlsSettings(toml::table* root) {
  if (root == nullptr) return;
  MkbState& s = GetMkbState();
  std::lock_guard lock(s.mutex);
  const ControlsSettings& c = s.controls;
  toml::table controls;
  // Mode 1 and 2 are written as the names the loader reads; any other value is written as "auto",
  // which loads back as 0.
  controls.insert("input_mode", c.input_mode == 1 ? "mkb" : c.input_mode == 2 ? "controller" : "auto");
  controls.insert("mouse_sensitivity", double(c.mouse_sensitivity));
  controls.insert("mouse_invert_y", c.mouse_invert_y != 0);
  controls.insert("mouse_raw_aim", c.mouse_raw_aim != 0);
  controls.insert("mouse_smoothing", c.mouse_smoothing != 0);
  controls.insert("rumble_strength", int64_t(c.rumble_strength));
  controls.insert("controller_deadzone_left", int64_t(c.controller_deadzone_left));
  controls.insert("controller_deadzone_right", int64_t(c.controller_deadzone_right));
  controls.insert("dualsense_touchpad_back", c.dualsense_touchpad_back != 0);
  toml::table bindings;
  // Primary then secondary, the same order KeyAt reads back as index 0 and 1.
  for (int i = 0; i < kActionCount; ++i)
    bindings.insert(kActionBindings[i].id,
                    toml::array{KeyName(s.bindings[i].primary), KeyName(s.bindings[i].secondary)});
  controls.insert("bindings", std::move(bindings));
  // The whole table is replaced, so keys that are not written above do not survive a save.
  root->insert_or_assign("controls", std::move(controls));
}
