#pragma once

#include <toml++/toml.h>

#include <cstdint>

// The game's own options (volumes, controller layout and inversion, camera
// speeds, vibration, look spring, camera scheme, tips, HUD switches) kept in
// step with [game_options] of settings.toml in both directions.

struct GameOptions {
  uint8_t valid = 0;
  int32_t sfx_volume = 100;
  int32_t music_volume = 100;
  int32_t controller_layout = 2;
  uint8_t controller_invert_y = 1;
  uint8_t controller_invert_x = 0;
  int32_t yaw_speed = 44;
  int32_t pitch_speed = 43;
  uint8_t vibration = 1;
  uint8_t look_spring = 1;
  int32_t camera_config = 1;
  uint8_t quick_tips = 1;
  uint8_t hud_visible = 1;
  uint8_t auto_hide_hud = 0;
};

GameOptions DefaultGameOptions();
// Volumes and speeds to 0..100, a layout outside 2..4 to 2, a camera scheme
// of 3 or more to 1; flags as they are.
GameOptions ClampGameOptions(const GameOptions& in);
// The 13 option fields (not valid) are equal.
bool SameGameOptions(const GameOptions& a, const GameOptions& b);

GameOptions GetPersistedGameOptions();
// The loader's entry: keeps opts.valid, and only valid options are applied.
void SetGameOptions(const GameOptions& opts);
// The overlay's entry: always valid, applied at the next tick.
void SetGameOptionsFromUi(const GameOptions& opts);
void ResetGameOptions(bool valid);
// True (once) when options wait to be written into the game; out may be null.
bool TakePendingGameOptions(GameOptions* out);
// A capture from the game changed the options: the file should be saved.
bool TakeGameOptionsDirty();
// Options read back from the game; nothing in deterministic mode.
void StoreCapturedGameOptions(GameOptions opts, bool defer);

// [game_options]: a null root or a missing table stores the defaults, not
// valid, so nothing is applied to the game.
void LoadGameOptionsSection(const toml::table* root);
// Writes the table while the options are valid, else removes it.
void SaveGameOptionsSection(toml::table* root);

// Set while the title itself drives the game's option routines, so their
// replacements do not capture the intermediate state.
bool IsApplyingGameOptions();
void SetApplyingGameOptions(bool on);

// Tests: defaults, not valid, flags clear.
void ResetGameOptionsForTest();
