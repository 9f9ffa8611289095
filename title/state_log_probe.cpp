/*
 * Fills one state-log probe from guest memory, leaving a group's has_ flag false and its defaults
 * in place when its values fail a range check. FillStateLogGameProbe clears the output, copies
 * phase and clocks from ReadGameState, then FillPlayer reads position, health, Vrel, ammunition,
 * animation and hook counters. Camera yaw and pitch come last, because cam_mode needs the vrel_fn
 * that FillPlayer stored.
 */
#include "title/state_log_probe.h"

#include <cmath>

#include "input/mkb_frame.h"
#include "input/state_log.h"
#include "title/game_state.h"
#include "title/guest_view.h"
#include "title/hook_state.h"

using namespace title;

namespace {

// Both reject NaN and infinities; Below compares magnitude, so -5e5 passes a 1e6 limit.
bool InRange(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool Below(float v, float limit) { return std::isfinite(v) && std::fabs(v) < limit; }

// Known vrel_fn values pick modes 2 to 4; any other value, including 0 when no player was read,
// gives 1 if scoped, else 0.
uint32_t CameraMode(uint32_t vrel_fn, bool scoped) {
  switch (vrel_fn) {
    case 0x114D80: case 0x115160: case 0x1153E0: return 3;
    case 0x115C80: case 0x116630: return 2;
    case 0x116BE0: case 0x117380: case 0x1174F0: return 4;
    default: return scoped ? 1 : 0;
  }
}

void FillPlayer(uint32_t p, StateLogGameProbe* out) {
  // The position object holds x, y and z at +4, +8 and +0xC, which is the 12 bytes checked.
  if (const std::optional<uint32_t> pos = Peek<uint32_t>(p + 0x70); pos && GuestRangeValid(*pos + 4, 12)) {
    const float x = Field<float>(*pos, 4), y = Field<float>(*pos, 8), z = Field<float>(*pos, 0xC);
    if (Below(x, 1e6f) && Below(y, 1e6f) && Below(z, 1e6f)) {
      out->has_player = true;
      out->player_x = x;
      out->player_y = y;
      out->player_z = z;
    }
  }
  const float health = Field<float>(p, 0x770), vrel = Field<float>(p, 0x778);
  // Health and Vrel are kept or dropped together.
  if (InRange(health, -100, 100000) && InRange(vrel, -100, 100000)) {
    out->has_combat = true;
    out->health = health;
    out->vrel = vrel;
  }
  uint32_t weapon = Field<uint32_t>(p, 0x6FC);
  // Falls back to the word 4 bytes into the object at +0x788 when +0x6FC holds no weapon.
  if (weapon == 0) weapon = Peek<uint32_t>(Field<uint32_t>(p, 0x788) + 4).value_or(0);
  if (weapon != 0 && GuestRangeValid(weapon + 0x10, 0x44)) {
    const int32_t clip = Field<int32_t>(weapon, 0x48);
    const int32_t reserve = Peek<int32_t>(Field<uint32_t>(weapon, 0x44)).value_or(0);
    if (clip <= 9999 && reserve <= 99999) {
      out->has_combat = true;
      out->ammo_clip = clip;
      out->ammo_reserve = reserve;
      // Clip size and type are optional inside an accepted weapon; out-of-range values keep the
      // defaults.
      const int32_t size = Field<int32_t>(weapon, 0x4C);
      if (size >= 1 && size <= 999) out->ammo_clip_size = size;
      const uint32_t type = Field<uint32_t>(weapon, 0x10);
      if (type <= 63) out->weapon_type = int32_t(type);
    }
  }
  out->vrel_fn = Peek<uint32_t>(Field<uint32_t>(p, 0x6F4) + 4).value_or(0);
  // Always marked present; an unreadable state pointer gives anim_state 0.
  out->has_anim = true;
  out->anim_state = Peek<uint32_t>(Field<uint32_t>(p, 0x438) + 0x44).value_or(0);
  if (const std::optional<float> melee = PeekFloat(p + 0x85C); melee && *melee >= 0.0f && *melee < 1e6f) {
    out->melee_timer = *melee;
  }
  out->vrel_selected = GetSelectedVrelPower();
  out->lock_on_active = Field<uint32_t>(p, 0x740) != 0 || Field<uint8_t>(p, 0x710) != 0;
  out->sniper_scoped = IsLastCameraScoped();
  out->mkb_actions_fired = TakeFiredActionMask();
  out->mkb_reload_count = GetAutoReloadCount();
}

}  // namespace

void FillStateLogGameProbe(StateLogGameProbe* out) {
  GameStateSample s;
  ReadGameState(&s);
  *out = StateLogGameProbe{};
  out->phase = GamePhaseLogName(s.phase);
  out->state = uint32_t(s.state);
  out->in_shell = s.in_shell;
  out->fmv_active = s.fmv_active;
  out->sim_elapsed_s = s.sim_elapsed_s;
  out->g_frame = s.g_frame;

  if (s.play_started != 0) {
    if (const std::optional<uint32_t> invert = Peek<uint32_t>(0x5ECD5C)) {
      out->has_guest_invert = true;
      // A zero guest word means inverted.
      out->guest_invert_y = *invert == 0;
    }
  }
  uint32_t p = s.player;
  if (p == 0 && s.front_end != 0) p = Peek<uint32_t>(s.front_end + 0x3B8).value_or(0);
  // The range check covers fields up to p + 0x78C; the melee timer lies beyond it and is read
  // through PeekFloat instead.
  if (p != 0 && GuestRangeValid(p + 0x70, 0x71C)) FillPlayer(p, out);

  const uint32_t camera = LastCameraObject();
  if (camera != 0 && GuestRangeValid(camera + 0x2D8, 0xAC)) {
    const float yaw = Field<float>(camera, 0x2D8), pitch = Field<float>(camera, 0x2DC);
    if (Below(yaw, 1e4f) && Below(pitch, 1e4f)) {
      out->has_camera = true;
      out->cam_yaw = yaw;
      out->cam_pitch = pitch;
    }
    // Set whenever the camera range is readable, even if yaw and pitch were rejected.
    out->cam_mode = CameraMode(out->vrel_fn, IsLastCameraScoped());
  }
}
