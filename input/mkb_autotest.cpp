/*
 * Reads the mouse-and-keyboard test script line by line into the event lists of the shared
 * MkbState. Each line is a verb, matched without regard to case and with aliases, followed by
 * whitespace-separated fields. A line whose fields fail to parse is dropped without a message, and
 * unknown verbs are ignored. LoadMkbAutotest clears the held mouse buttons and reads the script
 * under the state mutex. It sets autotest_active only once the file has opened, then passes the
 * controls settings to the gamepad module after the lock is released.
 */
#include "input/mkb_autotest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/command_line.h"
#include "base/log.h"
#include "app/monitors.h"
#include "input/autotest_script.h"
#include "input/gamepads.h"
#include "input/mkb_state.h"
#include "input/script_text.h"
#include "platform/hostfile/regular_file.h"

namespace {

// Two optional floats give the client size. If either one fails, both fall back to the target
// output size, and a zero dimension becomes 1920 or 1080.
void ReadClientSize(std::istream& in, MkbCursorEvent* e) {
  float w, h;
  if (ReadFloat(in, &w) && ReadFloat(in, &h)) {
    e->client_w = w;
    e->client_h = h;
    return;
  }
  const PixelSize size = TargetOutputSize();
  e->client_w = size.width != 0 ? float(size.width) : 1920.0f;
  e->client_h = size.height != 0 ? float(size.height) : 1080.0f;
}

void ParseLine(const std::string& raw, const std::u16string& out_dir, MkbState& s) {
  std::istringstream in(StripComment(raw));
  std::string verb;
  // Blank lines and lines holding only a comment produce no verb and are skipped.
  if (!(in >> verb)) return;
  verb = UpperAscii(verb);
  if (verb == "KEY_MS" || verb == "MOUSE_BTN_MS") {
    MkbKeyEvent e;
    std::string names;
    // The key names are one comma-separated token without spaces. Unknown names are skipped, and
    // the event is kept only if at least one name resolves.
    if (!ReadU64(in, &e.from) || !ReadU64(in, &e.to) || !(in >> names)) return;
    std::istringstream list(names);
    for (std::string name; std::getline(list, name, ',');)
      if (KeyCode code = KeyFromName(name)) e.keys.push_back(code);
    if (!e.keys.empty()) s.script_keys.push_back(std::move(e));
  } else if (verb == "MOUSE_MS" || verb == "MOUSE_MOVE_MS") {
    MkbMouseEvent e;
    int64_t dx, dy;
    if (!ReadU64(in, &e.at) || !ReadI64(in, &dx) || !ReadI64(in, &dy)) return;
    // Deltas are read as 64-bit values. A line whose delta falls outside int32 is rejected rather
    // than truncated.
    if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX) return;
    e.dx = int32_t(dx);
    e.dy = int32_t(dy);
    s.script_mouse.push_back(e);
  } else if (verb == "WHEEL_MS" || verb == "MOUSE_WHEEL_MS") {
    MkbWheelEvent e;
    int64_t delta;
    if (!ReadU64(in, &e.at) || !ReadI64(in, &delta) || delta < INT32_MIN || delta > INT32_MAX) return;
    e.delta = int32_t(delta);
    s.script_wheel.push_back(e);
  } else if (verb == "PAD_MS" || verb == "PAD_PULSE_MS") {
    AutotestPadEvent e;
    std::string buttons;
    if (!ReadU64(in, &e.start) || !ReadU64(in, &e.end) || !(in >> buttons)) return;
    // The button token comes first, then optional stick and trigger fields from the rest of the
    // line.
    ParsePadButtons(buttons, &e);
    ParsePadSticksAndTriggers(in, &e);
    s.script_pads.push_back(e);
  } else if (verb == "SET_MS" || verb == "SET_OPT") {
    MkbSettingEvent e;
    // The setting name and value are each one whitespace-free token.
    if (!ReadU64(in, &e.at) || !(in >> e.name >> e.value)) return;
    s.script_settings.push_back(std::move(e));
  } else if (verb == "CURSOR_MS" || verb == "UI_CURSOR_MS") {
    MkbCursorEvent e;
    if (!ReadU64(in, &e.at) || !ReadFloat(in, &e.ui_x) || !ReadFloat(in, &e.ui_y)) return;
    e.has_position = 1;
    s.script_cursor.push_back(e);
  } else if (verb == "UI_CLICK_MS" || verb == "LMB_CLICK_MS") {
    MkbCursorEvent e;
    if (!ReadU64(in, &e.at)) return;
    e.click = 1;
    float x, y;
    // The click position is optional. Without it the event carries only the click, with
    // has_position left at 0.
    if (ReadFloat(in, &x) && ReadFloat(in, &y)) {
      e.ui_x = x;
      e.ui_y = y;
      e.has_position = 1;
    }
    s.script_cursor.push_back(e);
  } else if (verb == "CLIENT_CURSOR_MS" || verb == "CLIENT_CLICK_MS") {
    MkbCursorEvent e;
    if (!ReadU64(in, &e.at) || !ReadFloat(in, &e.client_x) || !ReadFloat(in, &e.client_y)) return;
    e.is_client = 1;
    e.has_position = 1;
    // Both verbs set the position, but only CLIENT_CLICK_MS also clicks.
    e.click = verb == "CLIENT_CLICK_MS";
    ReadClientSize(in, &e);
    s.script_cursor.push_back(e);
  } else if (verb == "RMB_CLICK_MS" || verb == "UI_BACK_MS") {
    MkbCursorEvent e;
    if (!ReadU64(in, &e.at)) return;
    e.back = 1;
    s.script_cursor.push_back(e);
  } else if (verb == "CAPTURE_MS") {
    MkbCaptureEvent e;
    std::string file;
    if (!ReadU64(in, &e.at) || !(in >> file)) return;
    // A relative capture file name is resolved against the output directory chosen in
    // LoadMkbAutotest.
    e.path = ResolveOutputPath(file, out_dir);
    s.script_captures.push_back(std::move(e));
  } else if (verb == "EXIT_MS") {
    uint64_t at;
    // When several EXIT_MS lines appear, the latest time wins.
    if (ReadU64(in, &at)) s.script_exit_ms = std::max(s.script_exit_ms, at);
  }
}

// An unset value or "0" means no script. "1" defers to XBE_MKB_AUTOTEST_SCRIPT, and any other
// value is itself the path.
std::string ScriptPath() {
  const std::string value = EnvText("XBE_MKB_AUTOTEST");
  if (value.empty() || value == "0") return "";
  if (value == "1") return EnvText("XBE_MKB_AUTOTEST_SCRIPT");
  return value;
}

}  // namespace

void LoadMkbAutotest() {
  MkbState& s = GetMkbState();
  ControlsSettings controls;
  {
    std::lock_guard lock(s.mutex);
    std::fill(s.button_held, s.button_held + 5, 0);
    s.suppressed_buttons = 0;
    const std::string path = ScriptPath();
    if (!path.empty()) {
      std::ifstream file;
      // The file is opened only when the path checks out as a regular file. Otherwise the
      // open-failure message below is logged.
      if (platform::CheckRegularFile(path) == platform::FileReadResult::kOk) file.open(path);
      if (!file.is_open()) {
        LogPrint(kLogError, "mkb: failed to open XBE_MKB_AUTOTEST=%s", path.c_str());
      } else {
        const std::string dir = EnvText("XBE_AUTOTEST_OUT_DIR");
        // Capture output goes to XBE_AUTOTEST_OUT_DIR, or to the executable's directory when that
        // is unset. The directory is created here and any error is ignored.
        const std::filesystem::path out = dir.empty() ? ExeDirectory() : std::filesystem::path(dir);
        std::error_code ignored;
        std::filesystem::create_directories(out, ignored);
        const std::u16string out_dir = Utf8ToWide(out.string());
        for (std::string line; std::getline(file, line);) ParseLine(line, out_dir, s);
        // This is set even when no line parsed, so an empty script still counts as active.
        s.autotest_active = true;
        LogPrint(kLogInfo,
                 "mkb: loaded XBE_MKB_AUTOTEST=%s (keys=%zu mouse=%zu wheel=%zu pads=%zu sets=%zu "
                 "caps=%zu exit_ms=%llu)",
                 path.c_str(), s.script_keys.size(), s.script_mouse.size(), s.script_wheel.size(),
                 s.script_pads.size(), s.script_settings.size(), s.script_captures.size(),
                 (unsigned long long)s.script_exit_ms);
      }
    }
    // The controls are copied while the lock is held, and the gamepad setters run after it is
    // released.
    controls = s.controls;
  }
  SetRumbleStrength(controls.rumble_strength);
  SetStickDeadzones(controls.controller_deadzone_left, controls.controller_deadzone_right);
  SetTouchpadAsBack(controls.dualsense_touchpad_back != 0);
}
