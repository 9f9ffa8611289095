#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "input/pad_state.h"

// The per-frame JSON state log: one object per presented frame, written by
// the input recorder's step. The game-specific values come from two probes
// the title registers.

struct StateLogGameProbe {
  const char* phase = nullptr;  // null prints "title_menu"
  uint32_t state = 0;
  int32_t in_shell = 1;
  int32_t fmv_active = 0;
  double sim_elapsed_s = 0;
  uint32_t g_frame = 0;
  bool has_player = false;
  float player_x = 0, player_y = 0, player_z = 0;
  bool has_camera = false;
  float cam_yaw = 0, cam_pitch = 0;
  uint32_t cam_mode = 0;
  bool has_combat = false;
  float health = 0;
  float vrel = 0;
  int32_t ammo_clip = -1, ammo_reserve = -1, ammo_clip_size = -1;
  int32_t weapon_type = -1;
  bool has_anim = false;
  uint32_t anim_state = 0;
  float melee_timer = -1.0f;
  uint32_t vrel_fn = 0;
  int32_t vrel_selected = 0;
  bool lock_on_active = false;
  bool sniper_scoped = false;
  uint64_t mkb_actions_fired = 0;
  uint32_t mkb_reload_count = 0;
  bool has_guest_invert = false;
  bool guest_invert_y = false;
};

struct StateLogMkbProbe {
  const char* input_device = "mkb";  // null prints "mkb"
  bool cursor_captured = false;
  bool os_cursor_visible = true;
  bool overlay_open = false;
  bool window_focused = true;
  int32_t mouse_dx = 0, mouse_dy = 0;
  float d_yaw = 0, d_pitch = 0;
  float wasd_x = 0, wasd_y = 0, wasd_mag = 0;
  bool mouse_invert_y = false;
  bool mouse_raw_aim = true;
  float mouse_sens = 1.0f;
  float cm_per_360 = 0;
  int32_t wheel_pulse = 0;
  bool esc_pulse = false;
  bool mkb_hook_bypassed = false;
  std::string ui_screen;
  int32_t ui_hovered_idx = -1;
  int32_t ui_item_count = 0;
};

struct StateLogFrame {
  uint64_t frame_id = 0;
  uint64_t timestamp_us = 0;
  uint64_t eff_us = 0;
  const char* mode = "live";
  PadState pad;
  uint16_t rumble_left = 0;
  uint16_t rumble_right = 0;
};

// One line, ending in a newline.
std::string FormatStateLogLine(const StateLogFrame& frame, const StateLogGameProbe& game,
                               const StateLogMkbProbe& mkb);
