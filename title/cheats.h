#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <string>

// The overlay's six persistent cheats and four one-shot actions: the shared
// state between the overlay, which switches and queues them, and the game
// hooks, which apply them on a guest thread.

struct CheatInfo {
  uint32_t index;
  const char* key;  // also the key in [cheats]
  const char* title;
  const char* description;
};

struct CheatActionInfo {
  uint32_t index;
  const char* title;
  const char* description;
};

constexpr uint8_t kCheatCount = 6;
constexpr uint8_t kCheatActionCount = 4;
constexpr size_t kCheatQueueLimit = 32;

enum CheatIndex : uint8_t {
  kCheatGodMode = 0,
  kCheatInfiniteVrel = 1,
  kCheatBottomlessClip = 2,
  kCheatInfiniteReserveAmmo = 3,
  kCheatSuperVrel = 4,
  kCheatOneHitKills = 5,
};

// The overlay's view of the game, as the HUD hook last published it, with
// the current status message.
struct CheatSnapshot {
  uint8_t deterministic = 0;
  uint8_t in_mission = 0;
  uint8_t player_alive = 0;
  uint8_t mind_control = 0;
  float health = 0;
  float health_max = 100;
  float vrel = 0;
  float vrel_max = 100;
  int32_t magazine = 0;
  int32_t magazine_size = 0;
  int32_t reserve = 0;
  int32_t reserve_max = 0;
  uint32_t weapon_count = 0;
  uint32_t active_cheats = 0;
  uint64_t status_counter = 0;
  uint8_t status_level = 0;  // 0 information, 1 warning
  std::string status_text;
};

const CheatInfo* GetCheatTable();              // kCheatCount rows
const CheatActionInfo* GetCheatActionTable();  // kCheatActionCount rows

void SetCheat(uint8_t index, bool on);
// The armed flag, whatever the mode.
bool IsCheatEnabled(uint8_t index);
// What the game hooks apply: never in deterministic mode.
bool IsCheatActive(uint8_t index);
bool ToggleCheat(uint8_t index);
void DisableAllCheats();
uint32_t CountActiveCheats();
bool TakeCheatsChanged();

void SetCheatStatus(uint8_t level, const std::string& text);
void ClearCheatStatus();

void QueueCheatAction(uint8_t action);
bool PopCheatAction(uint8_t* out);

void PublishGameState(const CheatSnapshot& snapshot);
CheatSnapshot GetCheatSnapshot();

// [cheats]: a table that was in the file, or any cheat once changed, is
// written back even with every cheat off; otherwise it stays out.
void LoadCheats(const toml::table* root);
void SaveCheats(toml::table* root);

// Tests: everything off and empty, nothing persisted.
void ResetCheatsForTest();
