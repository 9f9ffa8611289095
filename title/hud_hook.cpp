/*
 * Hook_HudUpdate does the title's per-HUD-update work: frame flags and aspect state,
 * controller-slot requests, pending options, cheats, the published game state and menu mouse
 * navigation. Player and weapon objects are reached from the world object through guarded reads.
 * CurrentWeapon and CollectOwnedWeapons supply the weapon list used by the refills and the
 * snapshot. TickState remembers which persistent cheat bytes this code turned on for the current
 * player, so each is turned off once when its cheat ends. ClassifyGameState packs the widescreen
 * decision into one word, which the view and HUD replacements read.
 */
#include "title/hud_hook.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "app/monitors.h"
#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "title/cheats.h"
#include "title/deterministic_mode.h"
#include "title/game_options_guest.h"
#include "title/game_state.h"
#include "title/guest_call.h"
#include "title/guest_view.h"
#include "title/menu_mouse_nav.h"
#include "title/widescreen_flags.h"
#include "ui/ui_aspect.h"

using namespace title;

namespace {

constexpr uint32_t kPlayerSize = 0x870;
constexpr uint32_t kPlayerClass = 0x4FCD08;
constexpr uint32_t kLevelTable = 0x5C4F91;
constexpr uint32_t kSetStatusOption = 0x000DC630;

// Player fields.
constexpr uint32_t kWeapon = 0x6FC, kMindControl = 0x764;
constexpr uint32_t kHealthMax = 0x76C, kHealth = 0x770, kVrelMax = 0x774, kVrel = 0x778;
constexpr uint32_t kWeaponHolder = 0x788, kInventoryStart = 0x794, kInventoryEnd = 0x798;
constexpr uint32_t kInfiniteVrel = 0x7C6, kBottomless = 0x7C8, kSuperVrel = 0x7C9;

// Weapon fields.
constexpr uint32_t kWeaponSize = 0x54;
constexpr uint32_t kWeaponType = 0x10, kReserve = 0x44, kMagazine = 0x48, kMagazineSize = 0x4C,
                   kWeaponBottomless = 0x50;

// player is the object the set_ flags belong to. A different player resets all of them.
struct TickState {
  uint32_t player = 0;
  bool set_infinite_vrel = false, set_bottomless = false, set_super_vrel = false;
};
TickState tick;

bool IsWeapon(uint32_t w) {
  if (!GuestRangeValid(w, kWeaponSize)) return false;
  const uint32_t type = Field<uint32_t>(w, kWeaponType);
  // A weapon is an object of 0x54 readable bytes whose type word lies between 1 and 63.
  return type >= 1 && type <= 63;
}

bool InShell() {
  const std::optional<uint8_t> started = Peek<uint8_t>(game_addr::kPlayStarted);
  // Unreadable bytes count as being in the shell.
  if (!started || (*started & 1) == 0) return true;
  const std::optional<uint8_t> shell = Peek<uint8_t>(game_addr::kInShell);
  return !shell || *shell != 0;
}

std::optional<uint32_t> World() {
  const uint32_t w = Peek<uint32_t>(game_addr::kWorld).value_or(0);
  if (!GuestRangeValid(w, 0xD8)) return std::nullopt;
  return w;
}

// Reads at most 63 printable ASCII characters. It stops at the first byte that cannot be read or
// lies outside 0x20 to 0x7E, including a terminating zero.
std::string PrintableName(uint32_t address) {
  std::string name;
  for (uint32_t i = 0; i < 63; ++i) {
    const std::optional<uint8_t> c = Peek<uint8_t>(address + i);
    if (!c || *c < 0x20 || *c > 0x7E) break;
    name.push_back(char(*c));
  }
  return name;
}

// 80 gives 100, NaN gives 100, and 150 stays 150.
float AtLeast100(float v) { return std::isfinite(v) ? std::max(100.0f, v) : 100.0f; }

// Writes a byte only when it differs; true when it wrote.
bool SetByte(uint32_t address, uint8_t value) {
  const std::optional<uint8_t> now = Peek<uint8_t>(address);
  if (!now || *now == value) return false;
  return Poke<uint8_t>(address, value);
}

// Raises a float to target when it is below it (or not finite); true when it wrote.
bool Raise(uint32_t address, float target) {
  const std::optional<float> now = Peek<float>(address);
  if (!now) return false;
  // Never lowers a value. Only a value below target, or one that is not finite, is overwritten.
  if (std::isfinite(*now) && *now >= target) return false;
  return Poke<float>(address, target);
}

struct Changed {
  bool health = false, vrel = false, ammo = false;
};

// Runs one queued action from 0 to 3 and leaves a status message. Actions outside that range do
// nothing. Actions need a mission and a living player.
void RunCheatAction(X86Context& ctx, unsigned char* mem, uint8_t action, bool in_mission,
                    uint32_t player, bool alive, Changed* changed) {
  if (!in_mission) {
    SetCheatStatus(1, "Load into a mission or training room first to use instant player actions.");
    return;
  }
  if (player == 0 || !alive) {
    SetCheatStatus(1, "Cannot apply instant player action while Talo is dead.");
    return;
  }
  switch (action) {
    case 0:
      SetField<float>(player, kHealth, AtLeast100(Field<float>(player, kHealthMax)));
      SetField<float>(player, kVrel, AtLeast100(Field<float>(player, kVrelMax)));
      changed->health = changed->vrel = true;
      SetCheatStatus(0, "Restored 100% Health and 100% Vrel Energy.");
      break;
    case 1: {
      const auto weapons = CollectOwnedWeapons(mem, player, CurrentWeapon(mem, player));
      // Only this action reports an empty inventory. Action 3 refills whatever list it gets.
      if (weapons.empty()) {
        SetCheatStatus(1, "No weapons currently in inventory to refill.");
        break;
      }
      RefillWeapons(mem, weapons, true, true);
      changed->ammo = true;
      SetCheatStatus(0, "Refilled magazines and reserve ammo for all owned weapons.");
      break;
    }
    case 2:
      // The status flag is set through the game's own routine, so it is skipped before play
      // starts; the Vrel refill happens either way.
      SetGameStatusFlag(ctx, mem, 3);
      SetField<float>(player, kVrel, AtLeast100(Field<float>(player, kVrelMax)));
      changed->vrel = true;
      SetCheatStatus(0, "Unlocked all 6 Vrel Powers (TK, RV, MD, PK, MC, AV).");
      break;
    case 3:
      SetGameStatusFlag(ctx, mem, 7);
      RefillWeapons(mem, CollectOwnedWeapons(mem, player, CurrentWeapon(mem, player)), true, true);
      changed->ammo = true;
      SetCheatStatus(0, "Granted full weapon arsenal with maximum ammo.");
      break;
    default:
      break;
  }
}

// Each cheat byte is cleared only if this code set it for this player, so a byte the game set
// itself stays when the cheat is off.
void KeepPersistentCheats(uint32_t p, const std::vector<uint32_t>& weapons, unsigned char* mem,
                          Changed* changed) {
  // Health is raised to at least the maximum, with a floor of 100. Higher health is left alone.
  if (IsCheatActive(kCheatGodMode) && Raise(p + kHealth, AtLeast100(Field<float>(p, kHealthMax))))
    changed->health = true;

  if (IsCheatActive(kCheatInfiniteVrel)) {
    SetByte(p + kInfiniteVrel, 1);
    tick.set_infinite_vrel = true;
    if (Raise(p + kVrel, AtLeast100(Field<float>(p, kVrelMax)))) changed->vrel = true;
  } else if (tick.set_infinite_vrel) {
    SetByte(p + kInfiniteVrel, 0);
    tick.set_infinite_vrel = false;
  }

  if (IsCheatActive(kCheatBottomlessClip)) {
    SetByte(p + kBottomless, 1);
    for (uint32_t w : weapons) {
      if (!GuestRangeValid(w, kWeaponSize)) continue;
      SetByte(w + kWeaponBottomless, 1);
      const int32_t size = Field<int32_t>(w, kMagazineSize);
      // The magazine is filled only for sizes 1 to 999, the same rule RefillWeapons uses.
      if (size >= 1 && size <= 999 && Field<int32_t>(w, kMagazine) < size) {
        SetField<int32_t>(w, kMagazine, size);
        changed->ammo = true;
      }
    }
    tick.set_bottomless = true;
  } else if (tick.set_bottomless) {
    SetByte(p + kBottomless, 0);
    for (uint32_t w : weapons)
      if (GuestRangeValid(w, kWeaponSize)) SetByte(w + kWeaponBottomless, 0);
    tick.set_bottomless = false;
  }

  if (IsCheatActive(kCheatInfiniteReserveAmmo) && RefillWeapons(mem, weapons, false, true))
    changed->ammo = true;

  if (IsCheatActive(kCheatSuperVrel)) {
    SetByte(p + kSuperVrel, 1);
    tick.set_super_vrel = true;
  } else if (tick.set_super_vrel) {
    SetByte(p + kSuperVrel, 0);
    tick.set_super_vrel = false;
  }
}

// Fills the snapshot the cheat UI reads. Values are clamped to their ranges: health 150 with a
// maximum of 100 shows as 100.
void Publish(unsigned char* mem, bool in_mission, uint32_t player, bool alive,
             const std::vector<uint32_t>& weapons) {
  CheatSnapshot s;
  s.in_mission = in_mission;
  s.player_alive = alive;
  if (player != 0) {
    s.mind_control = Field<uint32_t>(player, kMindControl) != 0;
    s.health_max = AtLeast100(Field<float>(player, kHealthMax));
    const float health = Field<float>(player, kHealth);
    s.health = std::isfinite(health) ? std::clamp(health, 0.0f, s.health_max) : 0.0f;
    s.vrel_max = AtLeast100(Field<float>(player, kVrelMax));
    const float vrel = Field<float>(player, kVrel);
    s.vrel = std::isfinite(vrel) ? std::clamp(vrel, 0.0f, s.vrel_max) : 0.0f;
    s.weapon_count = uint32_t(weapons.size());
    if (const uint32_t w = CurrentWeapon(mem, player); w != 0) {
      s.magazine = std::max(0, Field<int32_t>(w, kMagazine));
      s.magazine_size = std::max(0, Field<int32_t>(w, kMagazineSize));
      const uint32_t reserve = Field<uint32_t>(w, kReserve);
      // The reserve is a separate object of two ints, count then capacity. A null or unreadable
      // pointer leaves both at their defaults.
      if (reserve != 0 && GuestRangeValid(reserve, 8)) {
        s.reserve = std::max(0, Field<int32_t>(reserve, 0));
        s.reserve_max = std::max(0, Field<int32_t>(reserve, 4));
      }
    }
  }
  PublishGameState(s);
}

}  // namespace

// Both outputs are reset first. in_mission turns true once a level is live outside the shell and
// video, even if the player object then fails its checks.
bool GetPlayerState(unsigned char*, bool* in_mission, uint32_t* player) {
  if (in_mission != nullptr) *in_mission = false;
  if (player != nullptr) *player = 0;
  const std::optional<uint32_t> world = World();
  if (!world) return false;
  const bool shell = InShell() || IsGameVideoPlaying();
  if (Field<int32_t>(*world, 0x70) == 8 || Field<int32_t>(*world, 0xD4) == 0 || shell) return false;
  if (in_mission != nullptr) *in_mission = true;
  const uint32_t p = Field<uint32_t>(*world, 0xD0);
  if (!GuestRangeValid(p, kPlayerSize)) return false;
  // The object is accepted when either its class word matches or its word at +8 is 0x6A.
  if (Field<uint32_t>(p, 0) != kPlayerClass && Field<uint32_t>(p, 8) != 0x6A) return false;
  if (player != nullptr) *player = p;
  return true;
}

// The level index at +8 selects a 163-byte row of the level table. For example, level 5 reads
// kLevelTable + 815. A nonzero byte returns the front-end object itself.
uint32_t ActiveHudScreen(unsigned char*) {
  const uint32_t f = Peek<uint32_t>(game_addr::kFrontEnd).value_or(0);
  if (!GuestRangeValid(f, 0x3E0)) return 0;
  const uint32_t level = Field<uint32_t>(f, 8);
  if (level > 162) return 0;
  const std::optional<uint8_t> in_mission = Peek<uint8_t>(kLevelTable + 163 * level);
  return in_mission && *in_mission != 0 ? f : 0;
}

// Returns 0 when stretched UI is chosen, the output is not wide, the game's widescreen byte is
// off, or a video is playing. Otherwise the result has bit 24 set, plus bit 0 for correction, bit
// 16 for a full page and bit 8 for a menu drawn over play. The front end gives 0x01010001. Plain
// play without aspect-correct mode gives 0x01000000, and a menu in play gives 0x01000101.
uint32_t ClassifyGameState(unsigned char* mem) {
  if (GetUiAspectMode() == UiAspectMode::kStretched || !IsWidescreenOutput()) return 0;
  const std::optional<uint8_t> wide = Peek<uint8_t>(game_addr::kWidescreen);
  if (!wide || *wide == 0 || IsGameVideoPlaying()) return 0;

  const std::optional<uint32_t> world = World();
  const int32_t state = world ? Field<int32_t>(*world, 0x70) : 0;
  const bool level_up = world && Field<int32_t>(*world, 0xD4) != 0 && state != 8;
  const bool gameplay = !InShell() && level_up;
  const bool front_end = !gameplay;
  // Leaving gameplay drops the level-end record, so it does not carry into the next level.
  if (front_end) ClearLevelEndRecord();

  const uint32_t screen = ActiveHudScreen(mem);
  bool menu = false;
  if (screen != 0 && GuestRangeValid(screen + 0x324, 0x3BC - 0x324) &&
      (Field<uint8_t>(screen, 0x324) != 0 || Field<uint8_t>(screen, 0x3B4) != 0 ||
       Field<uint8_t>(screen, 0x3B5) != 0)) {
    menu = true;
  } else {
    // Without a readable menu byte on the screen, any non-zero level state during a live level
    // counts as a menu.
    menu = state != 0 && level_up;
  }

  bool page = false;
  if (screen != 0 && menu && GuestRangeValid(screen + 0xB0, 0x2F0 - 0xB0) &&
      Field<uint32_t>(screen, 0xC0) == 0 && Field<uint32_t>(screen, 0xC4) != 0) {
    // The page index must be at most 15 to stay within the pointer table at +0x258. The chosen
    // page's name at +8 decides whether it counts as a full page.
    const uint32_t index = Field<uint32_t>(screen, 0x254);
    if (index <= 15) {
      const uint32_t s = Field<uint32_t>(screen, 0x258 + 4 * index);
      if (GuestRangeValid(s, 0x68)) {
        const std::string name = PrintableName(s + 8);
        page = name.find("Stats") != std::string::npos || name.find("LevelEnd") != std::string::npos;
      }
    }
  }
  const bool recorded = screen != 0 && gameplay && IsLevelEndRecordedFor(screen);

  // Bit 0 follows these cases; in plain play it also depends on the aspect-correct mode.
  const bool correct = recorded || menu || front_end || GetUiAspectMode() == UiAspectMode::kAspectCorrect;
  const bool full_page = page || recorded || front_end;
  uint32_t result = 1u << 24;
  if (correct) result |= 1;
  if (correct && full_page) result |= 1u << 16;
  if (menu && correct && !full_page) result |= 1u << 8;
  return result;
}

uint32_t CurrentWeapon(unsigned char*, uint32_t player) {
  if (!GuestRangeValid(player, kPlayerSize)) return 0;
  uint32_t w = Field<uint32_t>(player, kWeapon);
  // A null weapon field falls back to the word at holder+4, read through a guard.
  if (w == 0) {
    const uint32_t holder = Field<uint32_t>(player, kWeaponHolder);
    w = Peek<uint32_t>(holder + 4).value_or(0);
  }
  return GuestRangeValid(w, kWeaponSize) ? w : 0;
}

// The current weapon comes first, and duplicates are skipped. The inventory span may hold at most
// 64 four-byte entries, and each entry points to an object holding the weapon at +4.
std::vector<uint32_t> CollectOwnedWeapons(unsigned char*, uint32_t player, uint32_t current) {
  std::vector<uint32_t> out;
  if (current != 0 && IsWeapon(current)) out.push_back(current);
  if (!GuestRangeValid(player, kPlayerSize)) return out;
  const uint32_t start = Field<uint32_t>(player, kInventoryStart);
  const uint32_t end = Field<uint32_t>(player, kInventoryEnd);
  if (end <= start || end - start > 256 || (end - start) % 4 != 0 || !GuestRangeValid(start, end - start))
    return out;
  for (uint32_t at = start; at < end; at += 4) {
    const uint32_t entry = Field<uint32_t>(at, 0);
    const uint32_t w = Peek<uint32_t>(entry + 4).value_or(0);
    if (IsWeapon(w) && std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  }
  return out;
}

bool RefillWeapons(unsigned char*, const std::vector<uint32_t>& weapons, bool magazines, bool reserves) {
  bool changed = false;
  for (uint32_t w : weapons) {
    if (!GuestRangeValid(w, kWeaponSize)) continue;
    if (magazines) {
      const int32_t size = Field<int32_t>(w, kMagazineSize);
      if (size >= 1 && size <= 999 && Field<int32_t>(w, kMagazine) < size) {
        SetField<int32_t>(w, kMagazine, size);
        changed = true;
      }
    }
    if (reserves) {
      const uint32_t r = Field<uint32_t>(w, kReserve);
      if (r != 0 && GuestRangeValid(r, 8)) {
        const int32_t capacity = Field<int32_t>(r, 4);
        // Reserves are raised to a capacity from 1 to 99999. Magazines are raised to a size from 1
        // to 999. Neither is ever lowered.
        if (capacity >= 1 && capacity <= 99999 && Field<int32_t>(r, 0) < capacity) {
          SetField<int32_t>(r, 0, capacity);
          changed = true;
        }
      }
    }
  }
  return changed;
}

void SetGameStatusFlag(X86Context& ctx, unsigned char* mem, uint32_t id) {
  const std::optional<uint8_t> play = Peek<uint8_t>(game_addr::kPlayStarted);
  // Runs only after play has started and while the status object can be read.
  if (!play || (*play & 1) == 0 || !IsGameStatusReadable()) return;
  const uint8_t second_block = Field<uint8_t>(game_options_addr::kSecondBlockInUse, 0);
  // The second-block byte is zero only for the duration of the call; its earlier value is written
  // back afterwards.
  SetField<uint8_t>(game_options_addr::kSecondBlockInUse, 0, 0);
  // ecx carries the status object, and the stack carries the id and 1.
  CallGuestFromHook(ctx, mem, kSetStatusOption, {.ecx = game_options_addr::kStatus}, {id, 1});
  Poke<uint8_t>(game_options_addr::kSecondBlockInUse, second_block);
}

void Hook_HudUpdate(X86Context& ctx, unsigned char* mem) {
  // The frame flags and aspect state are set here every update, before the view replacement
  // refines them.
  ClearWidescreenFrameFlags();
  SetUiAspectActive((ClassifyGameState(mem) & 1) != 0);
  ResolveControllerSlotRequest();
  ApplyPendingGameOptions(ctx, mem);

  if (IsDeterministicMode()) {
    // In deterministic mode no cheat runs. Only a snapshot marked deterministic is published, and
    // TickState is cleared.
    tick = TickState{};
    CheatSnapshot empty;
    empty.deterministic = 1;
    PublishGameState(empty);
  } else {
    bool in_mission = false;
    uint32_t player = 0;
    const bool valid = GetPlayerState(mem, &in_mission, &player);
    // A new player object resets TickState, so bytes set on the old object are not cleared on the
    // new one.
    if (player != tick.player) tick = TickState{player};
    const float health = valid ? Field<float>(player, kHealth) : 0.0f;
    const bool alive = valid && std::isfinite(health) && health > 0.0f;
    std::vector<uint32_t> weapons;
    if (alive) weapons = CollectOwnedWeapons(mem, player, CurrentWeapon(mem, player));

    Changed changed;
    uint8_t action = 0;
    while (PopCheatAction(&action)) RunCheatAction(ctx, mem, action, in_mission, player, alive, &changed);
    if (alive) KeepPersistentCheats(player, weapons, mem, &changed);

    if (changed.health || changed.vrel || changed.ammo) {
      // A byte is set on the front-end screen for each kind of value that changed, and only while
      // a mission screen is active.
      if (const uint32_t h = ActiveHudScreen(mem); h != 0) {
        if (changed.health) SetField<uint8_t>(h, 0x3D8, 1);
        if (changed.vrel) SetField<uint8_t>(h, 0x3D9, 1);
        if (changed.ammo) SetField<uint8_t>(h, 0x3DB, 1);
      }
    }
    Publish(mem, in_mission, valid ? player : 0, alive, weapons);
  }

  // Mouse navigation runs only when input is not scripted and the overlay is closed. Otherwise the
  // menu info is reset to an empty name with -1.
  if (!IsInputScripted() && !IsOverlayOpen()) {
    RunMenuMouseNavigation(ctx, mem);
  } else {
    SetMenuScreenInfo("", -1, 0);
  }
}

void ResetHudHookForTest() { tick = TickState{}; }
