/*
 * Turns one frame record and two probe structs into a single JSON object line. A local Line
 * builder appends "key":value pairs, opening the object with "{" before the first pair and ","
 * before each later one; Finish closes it with "}\n". Frame, pad and mouse fields are written on
 * every call. The player, camera, combat, animation, invert and UI groups appear only when their
 * flag or text says they hold data. Non-finite floats and negative sentinel values leave their
 * keys out.
 */
#include "input/state_log.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Builds the object one pair at a time, so key order in the output is the order of the calls.
class Line {
 public:
  // Formats the value with printf rules and writes it unquoted, so numbers and the bare literals
  // from Bool stay valid JSON.
  void Add(const char* key, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    text_ += first_ ? "{" : ",";
    first_ = false;
    text_ += '"';
    text_ += key;
    text_ += "\":";
    char buffer[128];
    va_list args;
    va_start(args, format);
    // A formatted value longer than 127 characters is cut at the buffer's size.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text_ += buffer;
  }
  // Texts are written as given: the producers supply plain identifiers.
  void Text(const char* key, const std::string& value) {
    text_ += first_ ? "{" : ",";
    first_ = false;
    text_ += '"';
    text_ += key;
    text_ += "\":\"";
    text_ += value;
    text_ += '"';
  }
  // Goes through Add with "%s", so true and false are written as JSON literals, not strings.
  void Bool(const char* key, bool value) { Add(key, "%s", value ? "true" : "false"); }
  // Adds the closing brace and the newline that makes each frame one line of the log.
  std::string Finish() { return text_ + "}\n"; }

 private:
  std::string text_;
  bool first_ = true;
};

}  // namespace

std::string FormatStateLogLine(const StateLogFrame& f, const StateLogGameProbe& g,
                               const StateLogMkbProbe& m) {
  Line line;
  line.Add("frame_id", "%llu", (unsigned long long)f.frame_id);
  line.Add("timestamp_us", "%llu", (unsigned long long)f.timestamp_us);
  line.Add("eff_us", "%llu", (unsigned long long)f.eff_us);
  line.Text("mode", f.mode);
  line.Text("phase", g.phase != nullptr ? g.phase : "title_menu");
  line.Add("state", "%u", g.state);
  line.Add("in_shell", "%d", g.in_shell);
  line.Add("fmv_active", "%d", g.fmv_active);
  line.Add("sim_elapsed_s", "%.4f", g.sim_elapsed_s);
  line.Add("g_frame", "%u", g.g_frame);
  line.Add("pad_buttons", "%u", unsigned(f.pad.buttons));
  line.Add("pad_lx", "%d", f.pad.thumb[0]);
  line.Add("pad_ly", "%d", f.pad.thumb[1]);
  line.Add("pad_rx", "%d", f.pad.thumb[2]);
  line.Add("pad_ry", "%d", f.pad.thumb[3]);
  // The two triggers are read from the analog array by their named indices; thumb entries 0 to 3
  // map to lx, ly, rx and ry in that order.
  line.Add("pad_lt", "%u", unsigned(f.pad.analog[kAnalogLeftTrigger]));
  line.Add("pad_rt", "%u", unsigned(f.pad.analog[kAnalogRightTrigger]));
  line.Add("rumble_left", "%u", unsigned(f.rumble_left));
  line.Add("rumble_right", "%u", unsigned(f.rumble_right));
  line.Text("input_device", m.input_device != nullptr ? m.input_device : "mkb");
  line.Bool("cursor_captured", m.cursor_captured);
  line.Bool("os_cursor_visible", m.os_cursor_visible);
  line.Bool("overlay_open", m.overlay_open);
  line.Bool("window_focused", m.window_focused);
  line.Add("mouse_dx", "%d", m.mouse_dx);
  line.Add("mouse_dy", "%d", m.mouse_dy);
  line.Add("d_yaw", "%.6f", double(m.d_yaw));
  line.Add("d_pitch", "%.6f", double(m.d_pitch));
  line.Add("wasd_x", "%.5f", double(m.wasd_x));
  line.Add("wasd_y", "%.5f", double(m.wasd_y));
  line.Add("wasd_mag", "%.5f", double(m.wasd_mag));
  line.Bool("mouse_invert_y", m.mouse_invert_y);
  line.Bool("mouse_raw_aim", m.mouse_raw_aim);
  line.Add("mouse_sens", "%.4f", double(m.mouse_sens));
  line.Add("cm_per_360", "%.4f", double(m.cm_per_360));
  line.Add("wheel_pulse", "%d", m.wheel_pulse);
  line.Bool("esc_pulse", m.esc_pulse);
  line.Bool("mkb_hook_bypassed", m.mkb_hook_bypassed);

  // printf would print nan or inf, which is not valid JSON. So one non-finite coordinate drops all
  // three: x=1, y=NaN, z=2 writes no player keys.
  if (g.has_player && std::isfinite(g.player_x) && std::isfinite(g.player_y) &&
      std::isfinite(g.player_z)) {
    line.Add("player_x", "%.4f", double(g.player_x));
    line.Add("player_y", "%.4f", double(g.player_y));
    line.Add("player_z", "%.4f", double(g.player_z));
  }
  if (g.has_camera && std::isfinite(g.cam_yaw) && std::isfinite(g.cam_pitch)) {
    line.Add("cam_yaw", "%.6f", double(g.cam_yaw));
    line.Add("cam_pitch", "%.6f", double(g.cam_pitch));
    line.Add("cam_mode", "%u", g.cam_mode);
  }
  // Each combat value is guarded on its own. The probe's -1 defaults mean absent, so ammo_clip -1
  // with ammo_reserve 30 writes only ammo_reserve.
  if (g.has_combat) {
    if (std::isfinite(g.health)) line.Add("health", "%.3f", double(g.health));
    if (std::isfinite(g.vrel)) line.Add("vrel", "%.3f", double(g.vrel));
    if (g.ammo_clip >= 0) line.Add("ammo_clip", "%d", g.ammo_clip);
    if (g.ammo_reserve >= 0) line.Add("ammo_reserve", "%d", g.ammo_reserve);
    if (g.ammo_clip_size >= 0) line.Add("ammo_clip_size", "%d", g.ammo_clip_size);
    if (g.weapon_type >= 0) line.Add("weapon_type", "%d", g.weapon_type);
  }
  if (g.has_anim) {
    line.Add("anim_state", "%u", g.anim_state);
    line.Add("vrel_fn", "%u", g.vrel_fn);
    line.Add("vrel_selected", "%d", g.vrel_selected);
    line.Bool("lock_on_active", g.lock_on_active);
    line.Bool("sniper_scoped", g.sniper_scoped);
    line.Add("mkb_actions_fired", "%llu", (unsigned long long)g.mkb_actions_fired);
    line.Add("mkb_reload_count", "%u", g.mkb_reload_count);
    // The probe's default of -1 marks no running timer, so negative or non-finite values leave
    // melee_timer out.
    if (g.melee_timer >= 0.0f && std::isfinite(g.melee_timer))
      line.Add("melee_timer", "%.4f", double(g.melee_timer));
  }
  if (g.has_guest_invert) line.Bool("guest_invert_y", g.guest_invert_y);
  // An empty screen name means no menu is shown; the hovered index and item count are written only
  // together with it.
  if (!m.ui_screen.empty()) {
    line.Text("ui_screen", m.ui_screen);
    line.Add("ui_hovered_idx", "%d", m.ui_hovered_idx);
    line.Add("ui_item_count", "%d", m.ui_item_count);
  }
  return line.Finish();
}
