/*
 * Holds the game options that the settings file, the overlay and the guest hooks share, in one
 * mutex-guarded store. The options field is what gets persisted and applied. The baseline field is
 * the last state accepted as the file's, so a capture equal to it causes no save. The
 * pending_apply flag hands options to the guest tick, dirty tells the host that a deferred save is
 * due, and applying marks the title's own calls into the game's option routines.
 */
#include "title/game_options.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>

#include "app/settings_file.h"
#include "title/deterministic_mode.h"

namespace {

struct OptionsStore {
  std::mutex mutex;
  GameOptions options;
  GameOptions baseline;
  std::atomic<uint8_t> pending_apply{0};
  std::atomic<uint8_t> dirty{0};
  std::atomic<uint8_t> applying{0};
};

// A function-local static, so the store is built on first use from any thread.
OptionsStore& Store() {
  static OptionsStore store;
  return store;
}

// Integer, finite integral float, or boolean (0/1).
std::optional<int64_t> ReadInteger(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  // Example: 50 gives 50 and true gives 1. A float of 42.0 gives 42, while 42.5, infinity or 1e19
  // give nothing, and the field keeps its value.
  if (auto i = node->value_exact<int64_t>()) return *i;
  if (auto b = node->value_exact<bool>()) return *b ? 1 : 0;
  if (auto d = node->value_exact<double>()) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return int64_t(*d);
  }
  return std::nullopt;
}

// Boolean, or integer (non-zero is true).
std::optional<uint8_t> ReadFlag(const toml::node* node) {
  if (node == nullptr) return std::nullopt;
  if (auto b = node->value_exact<bool>()) return uint8_t(*b);
  // Any non-zero integer, such as 2 or -1, reads as 1; a float is not accepted.
  if (auto i = node->value_exact<int64_t>()) return uint8_t(*i != 0);
  return std::nullopt;
}

void ReadRanged(const toml::table& t, const char* key, int64_t lo, int64_t hi, int32_t* field) {
  // Out-of-range values are clamped rather than rejected, so a sfx_volume of 150 stores 100.
  if (auto v = ReadInteger(t.get(key))) *field = int32_t(std::clamp(*v, lo, hi));
}

void ReadFlagKey(const toml::table& t, const char* key, uint8_t* field) {
  if (auto v = ReadFlag(t.get(key))) *field = *v;
}

}  // namespace

GameOptions DefaultGameOptions() { return GameOptions{}; }

GameOptions ClampGameOptions(const GameOptions& in) {
  GameOptions o = in;
  o.sfx_volume = std::clamp(o.sfx_volume, 0, 100);
  o.music_volume = std::clamp(o.music_volume, 0, 100);
  o.yaw_speed = std::clamp(o.yaw_speed, 0, 100);
  o.pitch_speed = std::clamp(o.pitch_speed, 0, 100);
  if (o.controller_layout < 2 || o.controller_layout > 4) o.controller_layout = 2;
  // The unsigned cast folds negative schemes into the same test, so -1 becomes 1 just as 3 does.
  if (static_cast<uint32_t>(o.camera_config) >= 3) o.camera_config = 1;
  return o;
}

bool SameGameOptions(const GameOptions& a, const GameOptions& b) {
  return a.sfx_volume == b.sfx_volume && a.music_volume == b.music_volume &&
         a.controller_layout == b.controller_layout &&
         a.controller_invert_y == b.controller_invert_y &&
         a.controller_invert_x == b.controller_invert_x && a.yaw_speed == b.yaw_speed &&
         a.pitch_speed == b.pitch_speed && a.vibration == b.vibration &&
         a.look_spring == b.look_spring && a.camera_config == b.camera_config &&
         a.quick_tips == b.quick_tips && a.hud_visible == b.hud_visible &&
         a.auto_hide_hud == b.auto_hide_hud;
}

GameOptions GetPersistedGameOptions() {
  OptionsStore& s = Store();
  std::lock_guard lock(s.mutex);
  return s.options;
}

void SetGameOptions(const GameOptions& opts) {
  OptionsStore& s = Store();
  std::lock_guard lock(s.mutex);
  s.options = ClampGameOptions(opts);
  s.baseline = s.options;
  // Only valid options request an apply. Both copies take the new value, so a later capture equal
  // to it does not count as a change.
  s.pending_apply = opts.valid != 0;
}

void SetGameOptionsFromUi(const GameOptions& opts) {
  GameOptions o = opts;
  o.valid = 1;
  SetGameOptions(o);
}

void ResetGameOptions(bool valid) {
  GameOptions o = DefaultGameOptions();
  o.valid = valid ? 1 : 0;
  SetGameOptions(o);
}

bool TakePendingGameOptions(GameOptions* out) {
  OptionsStore& s = Store();
  // The unlocked check keeps the common empty case cheap. The exchange under the lock decides, so
  // two callers cannot both take one request.
  if (s.pending_apply.load() == 0) return false;
  std::lock_guard lock(s.mutex);
  const bool was_pending = s.pending_apply.exchange(0) != 0;
  // A request for invalid options is consumed but reports false.
  if (!was_pending || s.options.valid == 0) return false;
  if (out != nullptr) *out = s.options;
  return true;
}

bool TakeGameOptionsDirty() {
  // In deterministic mode a raised flag is not consumed; it stays for a later call.
  if (IsDeterministicMode()) return false;
  return Store().dirty.exchange(0) != 0;
}

void StoreCapturedGameOptions(GameOptions opts, bool defer) {
  if (IsDeterministicMode()) return;
  opts = ClampGameOptions(opts);
  OptionsStore& s = Store();
  bool save_now = false;
  {
    std::lock_guard lock(s.mutex);
    // An invalid capture replaces both copies without marking a save.
    if (opts.valid == 0) {
      s.options = opts;
      s.baseline = opts;
      return;
    }
    opts.valid = 1;
    // The first valid capture after an invalid baseline counts as a change even when every field
    // matches.
    const bool differs = s.baseline.valid == 0 || !SameGameOptions(opts, s.baseline);
    s.options = opts;
    if (differs) {
      s.baseline = opts;
      // Deferred: the host picks up dirty later. Immediate: dirty is cleared and the file is saved
      // after the lock is released.
      if (defer) {
        s.dirty = 1;
      } else {
        s.dirty = 0;
        save_now = true;
      }
    }
  }
  if (save_now) SaveSettings();
}

void LoadGameOptionsSection(const toml::table* root) {
  GameOptions o = DefaultGameOptions();
  const toml::table* t = root != nullptr ? root->get_as<toml::table>("game_options") : nullptr;
  if (t != nullptr) {
    ReadRanged(*t, "sfx_volume", 0, 100, &o.sfx_volume);
    ReadRanged(*t, "music_volume", 0, 100, &o.music_volume);
    ReadRanged(*t, "controller_layout", 2, 4, &o.controller_layout);
    ReadRanged(*t, "yaw_speed", 0, 100, &o.yaw_speed);
    ReadRanged(*t, "pitch_speed", 0, 100, &o.pitch_speed);
    ReadRanged(*t, "camera_config", 0, 2, &o.camera_config);
    ReadFlagKey(*t, "controller_invert_y", &o.controller_invert_y);
    ReadFlagKey(*t, "controller_invert_x", &o.controller_invert_x);
    ReadFlagKey(*t, "vibration", &o.vibration);
    ReadFlagKey(*t, "look_spring", &o.look_spring);
    ReadFlagKey(*t, "quick_tips", &o.quick_tips);
    ReadFlagKey(*t, "hud_visible", &o.hud_visible);
    ReadFlagKey(*t, "auto_hide_hud", &o.auto_hide_hud);
    o = ClampGameOptions(o);
    // A present table, even an empty one, yields valid options, so the defaults from an empty
    // [game_options] are applied to the game.
    o.valid = 1;
  }
  SetGameOptions(o);
}

void SaveGameOptionsSection(toml::table* root) {
  if (root == nullptr) return;
  const GameOptions o = ClampGameOptions(GetPersistedGameOptions());
  if (o.valid == 0) {
    root->erase("game_options");
    return;
  }
  toml::table t;
  t.insert_or_assign("sfx_volume", int64_t{o.sfx_volume});
  t.insert_or_assign("music_volume", int64_t{o.music_volume});
  t.insert_or_assign("controller_layout", int64_t{o.controller_layout});
  t.insert_or_assign("controller_invert_y", o.controller_invert_y != 0);
  t.insert_or_assign("controller_invert_x", o.controller_invert_x != 0);
  t.insert_or_assign("yaw_speed", int64_t{o.yaw_speed});
  t.insert_or_assign("pitch_speed", int64_t{o.pitch_speed});
  t.insert_or_assign("vibration", o.vibration != 0);
  t.insert_or_assign("look_spring", o.look_spring != 0);
  t.insert_or_assign("camera_config", int64_t{o.camera_config});
  t.insert_or_assign("quick_tips", o.quick_tips != 0);
  t.insert_or_assign("hud_visible", o.hud_visible != 0);
  t.insert_or_assign("auto_hide_hud", o.auto_hide_hud != 0);
  // The table is rebuilt whole, so any key not written here drops out of [game_options] on save.
  root->insert_or_assign("game_options", std::move(t));
}

bool IsApplyingGameOptions() { return Store().applying.load() != 0; }
void SetApplyingGameOptions(bool on) { Store().applying = on ? 1 : 0; }

void ResetGameOptionsForTest() {
  OptionsStore& s = Store();
  std::lock_guard lock(s.mutex);
  s.options = GameOptions{};
  s.baseline = GameOptions{};
  s.pending_apply = 0;
  s.dirty = 0;
  s.applying = 0;
}
