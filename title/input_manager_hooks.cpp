/*
 * Answers the game's per-action value queries from mouse-and-keyboard state instead of the game's
 * own lookup. Hook_InputManagerUpdate runs first on each update. It applies pending options and
 * turns the key states from BuildMkbActionState into held and just-pressed edges. It then reads
 * player, weapon and power fields into the shared file-level snapshot and advances the wheel
 * pulses, the mind-control hold timer and the automatic reload. Hook_InputManagerGetActionValue
 * reads only that snapshot through ActionValue, so its answers reflect the most recent update.
 * When input is scripted or the snapshot is inactive, queries fall through to the game.
 */
#include "title/input_manager_hooks.h"

#include <chrono>
#include <cstring>
#include <optional>

#include "input/input_recorder.h"
#include "input/mkb_actions.h"
#include "input/mkb_frame.h"
#include "input/mkb_state.h"
#include "title/game_options_guest.h"
#include "title/game_state.h"
#include "title/guest_call.h"
#include "title/guest_view.h"
#include "title/hook_state.h"

using namespace title;

namespace {

constexpr uint32_t kDefaultInputManager = 0x5EC518;
constexpr uint32_t kTelekinesisHold = 0x116BE0;
constexpr uint32_t kNoReloadPower = 0x115C80;
constexpr uint32_t kShellByShellClass = 0x4F9650;
// Half a second: how long the explode action must stay held on a mind-control target before id 56
// answers 1.
constexpr int64_t kMindControlHoldNs = 500'000'000;
// A reload press less than 0.4 s after the last automatic reload is ignored.
constexpr int64_t kReloadGapNs = 400'000'000;

// Shared by both hooks. held must survive between updates so just_pressed can compare against the
// previous value. zoom_in, zoom_out, push and pull are countdowns in updates, not flags.
struct Snapshot {
  bool active = false;
  uint8_t held[kActionCount] = {};
  uint8_t just_pressed[kActionCount] = {};
  int32_t wheel_step = 0;
  uint8_t input_active = 0;
  float move_x = 0, move_y = 0, peak_motion = 0, net_motion = 0;
  int32_t zoom_in = 0, zoom_out = 0, push = 0, pull = 0;
  uint32_t player = 0, weapon = 0, weapon_type = 0, power_routine = 0;
  uint32_t interact_target = 0, mind_control = 0, busy = 0;
  bool scoped = false;
  bool power_latched = false;
  std::optional<int64_t> mind_control_since;
  bool mind_control_held = false;
  std::optional<int64_t> last_reload;
};
// The single instance; only ResetInputManagerHooksForTest resets it as a whole, including the
// power latch.
Snapshot snap;

// Uses a steady clock, so the hold and reload timers are unaffected by wall-clock changes.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Prefers the register-supplied manager when 0x28 bytes at it are readable, then the fixed
// default, then 0, which KeyboardMode treats as not keyboard.
uint32_t InputManager(uint32_t candidate) {
  if (GuestRangeValid(candidate, 0x28)) return candidate;
  return GuestRangeValid(kDefaultInputManager, 0x28) ? kDefaultInputManager : 0;
}

// Needs the mode word at 0x14 in 2..4 and the word at 0x24 zero; e.g. mode 3 with 0x24 clear
// passes, mode 5 does not.
bool KeyboardMode(uint32_t im) {
  if (im == 0) return false;
  const uint32_t mode = Field<uint32_t>(im, 0x14);
  return mode >= 2 && mode <= 4 && Field<uint32_t>(im, 0x24) == 0;
}

bool Held(int action) { return snap.held[action] != 0; }
bool Just(int action) { return snap.just_pressed[action] != 0; }
bool TelekinesisHold() { return snap.power_routine == kTelekinesisHold; }

// Zeroes every player-derived field first, so a missing world or an unreadable player leaves them
// 0. That makes AutoReload, TelekinesisHold and the mind-control answers inert. Unreadable Peeks
// also read as 0.
void ReadGameState() {
  snap.player = snap.weapon = snap.weapon_type = snap.power_routine = 0;
  snap.interact_target = snap.mind_control = snap.busy = 0;
  const uint32_t world = Peek<uint32_t>(game_addr::kWorld).value_or(0);
  const uint32_t p = Peek<uint32_t>(world + 0xD0).value_or(0);
  if (world != 0 && GuestRangeValid(p, 0x870)) {
    snap.player = p;
    uint32_t w = Field<uint32_t>(p, 0x6FC);
    // With no weapon at 0x6FC, the weapon is taken through the pointer at 0x788, one word in.
    if (w == 0) w = Peek<uint32_t>(Field<uint32_t>(p, 0x788) + 4).value_or(0);
    snap.weapon = w;
    snap.weapon_type = Peek<uint32_t>(w + 0x10).value_or(0);
    snap.power_routine = Peek<uint32_t>(Field<uint32_t>(p, 0x6F4) + 4).value_or(0);
    snap.interact_target = Field<uint32_t>(p, 0x74C);
    snap.mind_control = Field<uint32_t>(p, 0x764);
    snap.busy = Field<uint32_t>(p, 0x854);
  }
  snap.scoped = IsLastCameraScoped();
  // Sniper zoom follows weapon type 3 or a scoped camera, even when no player was found.
  SetSniperZoomActive(snap.weapon_type == 3 || snap.scoped);
}

// Until a power key is pressed, mirrors the game's current power into the selected Vrel power. A
// slot at q+0x158 in 0..5 picks an 8-byte entry from 0x160, and PowerIndexFromCode matches that
// entry's code. The range check ends at 0x18F, the last byte of slot 5's entry.
void SelectPower() {
  if (!snap.power_latched && snap.player != 0) {
    const uint32_t q = Field<uint32_t>(snap.player, 0x6F4);
    if (GuestRangeValid(q + 0x158, 0x18F - 0x158 + 1)) {
      const uint32_t slot = Field<uint32_t>(q, 0x158);
      if (slot <= 5) {
        const uint32_t code = Field<uint32_t>(q, 0x160 + 8 * slot);
        if (const int index = PowerIndexFromCode(nullptr, code); index >= 0) SetSelectedVrelPower(index);
      }
    }
  }
  // A fresh press of any of the six power keys latches and selects it, and the game is no longer
  // mirrored. With several pressed in one update, the highest index wins.
  for (int i = 0; i < 6; ++i) {
    if (!Just(kActionVrelTk + i)) continue;
    snap.power_latched = true;
    SetSelectedVrelPower(i);
  }
}

// Each countdown ticks down once per update, then a wheel step restarts one: 6 updates of zoom
// when scoped, or 5 of push or pull while holding with telekinesis. A step in one direction zeroes
// the opposite counter, and with neither mode all four clear.
void StepPulses() {
  for (int32_t* counter : {&snap.zoom_in, &snap.zoom_out, &snap.push, &snap.pull})
    if (*counter > 0) --*counter;
  if (snap.scoped) {
    snap.push = snap.pull = 0;
    if (snap.wheel_step > 0) {
      snap.zoom_in = 6;
      snap.zoom_out = 0;
    } else if (snap.wheel_step < 0) {
      snap.zoom_out = 6;
      snap.zoom_in = 0;
    }
  } else if (TelekinesisHold()) {
    snap.zoom_in = snap.zoom_out = 0;
    if (snap.wheel_step > 0) {
      snap.push = 5;
      snap.pull = 0;
    } else if (snap.wheel_step < 0) {
      snap.pull = 5;
      snap.push = 0;
    }
  } else {
    snap.zoom_in = snap.zoom_out = snap.push = snap.pull = 0;
  }
}

// Starts the timer on the first update that has a target with explode held, and sets
// mind_control_held once 0.5 s have passed. Releasing the key or losing the target resets both.
void StepMindControlHold() {
  if (snap.mind_control != 0 && Held(kActionMcExplode)) {
    const int64_t now = NowNs();
    if (!snap.mind_control_since) snap.mind_control_since = now;
    snap.mind_control_held = now - *snap.mind_control_since >= kMindControlHoldNs;
  } else {
    snap.mind_control_since.reset();
    snap.mind_control_held = false;
  }
}

// The reserve has cartridges left, or the game's own bottomless switch is on.
bool ReserveAllows(uint32_t w) {
  const uint32_t reserve = Field<uint32_t>(w, 0x44);
  // A zero reserve pointer or a nonzero byte at 0x50 allows the reload without reading any count.
  if (reserve == 0 || Field<uint8_t>(w, 0x50) != 0) return true;
  const std::optional<int32_t> left = Peek<int32_t>(reserve);
  return left && *left >= 1;
}

void AutoReload(X86Context& ctx, unsigned char* mem) {
  // Acts only on a fresh press, with a player, no mind-control target, not busy, and outside the
  // two excluded power routines.
  if (!Just(kActionReload) || snap.player == 0 || snap.mind_control != 0 || snap.busy != 0) return;
  if (snap.power_routine == kNoReloadPower || snap.power_routine == kTelekinesisHold) return;
  const uint32_t w = snap.weapon;
  if (!GuestRangeValid(w, 84)) return;
  const int64_t now = NowNs();
  if (snap.last_reload && now - *snap.last_reload < kReloadGapNs) return;
  const uint32_t weapon_class = Field<uint32_t>(w, 0);
  const std::optional<uint32_t> routine = Peek<uint32_t>(weapon_class + 0x1C);
  // The routine comes from the weapon class at +0x1C and must lie in 0x11000..0x4CFFFF before the
  // guest is called there.
  if (!routine || *routine < 0x11000 || *routine > 0x4CFFFF) return;
  const int32_t count = Field<int32_t>(w, 0x48), size = Field<int32_t>(w, 0x4C);
  // Skips a full magazine, an implausible count or size (negative count, size outside 1..999) and
  // an empty reserve.
  if (count >= size || count < 0 || size < 1 || size > 999 || !ReserveAllows(w)) return;
  CallWeaponReload(ctx, mem, w, *routine);
  if (weapon_class == kShellByShellClass) {
    // One cartridge per call: on while each call adds one, up to 8 calls.
    int32_t last = count;
    for (int calls = 1; calls < 8; ++calls) {
      const int32_t now_count = Field<int32_t>(w, 0x48);
      // Stops once a call adds nothing, the magazine fills or the reserve runs out; e.g. count 3
      // of 6 gives the first call plus two more, ending at 6.
      if (now_count <= last || now_count >= size || !ReserveAllows(w)) break;
      last = now_count;
      CallWeaponReload(ctx, mem, w, *routine);
    }
  }
  // Stamped even when the extra calls added nothing, so the 0.4 s gap counts from this attempt.
  snap.last_reload = now;
  NoteAutoReload();
}

// The table of answers; nullopt for ids the game's own code answers.
std::optional<float> ActionValue(uint32_t id) {
  const bool scoped_or_sniper = snap.weapon_type == 3 || snap.scoped;
  auto flag = [](bool b) { return b ? 1.0f : 0.0f; };
  auto any_power = [](bool just) {
    for (int i = kActionVrelTk; i <= kActionVrelAv; ++i)
      if (just ? Just(i) : Held(i)) return true;
    return just ? Just(kActionVrelUse) : Held(kActionVrelUse);
  };
  switch (id) {
    case 0: return flag(Just(kActionMoveLeft) || Just(kActionMoveRight) || Just(kActionJump));
    // Movement ids pair up (1/9, 2/10, 3/11, 4/12) and split each signed axis into non-negative
    // halves; e.g. move_x -0.7 answers 0.7 for ids 3 and 11 and 0 for ids 4 and 12.
    case 1: case 9: return snap.move_y > 0 ? snap.move_y : 0.0f;
    case 2: case 10: return snap.move_y < 0 ? -snap.move_y : 0.0f;
    case 3: case 11: return snap.move_x < 0 ? -snap.move_x : 0.0f;
    case 4: case 12: return snap.move_x > 0 ? snap.move_x : 0.0f;
    case 5: return flag(TelekinesisHold() && snap.push > 0);
    case 6: return flag(TelekinesisHold() && snap.pull > 0);
    case 7: case 8: case 14: case 39: case 40: case 41: case 42: return 0.0f;
    // On when the peak motion reaches 8 or the net motion reaches 20.
    case 13: return flag(snap.peak_motion >= 8 || snap.net_motion >= 20);
    case 16: return flag(any_power(false));
    case 17: return flag(any_power(true));
    // Ids 18..23 are the six power slots. A slot answers when its own key is held, or when the use
    // key is held and that slot is the selected power.
    case 18: case 19: case 20: case 21: case 22: case 23: {
      const int slot = int(id) - 18;
      return flag(Held(kActionVrelTk + slot) || (Held(kActionVrelUse) && GetSelectedVrelPower() == slot));
    }
    // Suppressed while scoped or holding with telekinesis, the two modes in which StepPulses turns
    // wheel steps into zoom or push and pull.
    case 24: return flag(Just(kActionWeaponNext) && !snap.scoped && !TelekinesisHold());
    case 25: return flag(Just(kActionWeaponPrev) && !snap.scoped && !TelekinesisHold());
    case 26: return flag(Held(kActionFire));
    case 27: return flag(Just(kActionFire));
    // Fine aim splits by mode: with a scope or a type-3 weapon it answers id 29, otherwise ids 43,
    // 44 and 51.
    case 29: return flag(Just(kActionFineAim) && scoped_or_sniper);
    case 30: return flag(Just(kActionInteract) && snap.interact_target != 0);
    case 31: return flag(Just(kActionInteract));
    case 32: return flag(Just(kActionMelee));
    case 33: return flag(Just(kActionObjectives));
    case 35: return flag(Just(kActionJump));
    case 38: return flag(Just(kActionCrouch));
    case 43: return flag(Held(kActionFineAim) && !scoped_or_sniper);
    case 44: case 51: return flag(Just(kActionFineAim) && !scoped_or_sniper);
    case 46: return flag(Just(kActionTkCamControl) && TelekinesisHold());
    // Zoom answers while the pulse countdown runs or while weapon-next or weapon-previous is held.
    case 52: return flag(snap.scoped && (snap.zoom_in > 0 || Held(kActionWeaponNext)));
    case 53: return flag(snap.scoped && (snap.zoom_out > 0 || Held(kActionWeaponPrev)));
    case 54: return flag(Just(kActionWallMove));
    case 55: return flag(snap.mind_control != 0 && Held(kActionReload));
    case 56: return flag(snap.mind_control != 0 && snap.mind_control_held);
    case 127: return flag(Just(kActionPause) || Just(kActionJump) || Just(kActionInteract));
    case 128: return flag(Just(kActionPause));
    case 134: return flag(snap.input_active != 0);
    default: return std::nullopt;
  }
}

}  // namespace

// Compares the two bytes at address against the six codes; mem is not used, and an unreadable
// address gives -1.
int PowerIndexFromCode(unsigned char*, uint32_t address) {
  if (!GuestRangeValid(address, 2)) return -1;
  const char code[2] = {char(Field<uint8_t>(address, 0)), char(Field<uint8_t>(address, 1))};
  static const char* const kCodes[6] = {"TK", "PK", "MD", "MC", "RV", "AV"};
  for (int i = 0; i < 6; ++i)
    if (std::memcmp(code, kCodes[i], 2) == 0) return i;
  return -1;
}

void CallWeaponReload(X86Context& ctx, unsigned char* mem, uint32_t weapon, uint32_t routine) {
  if (!GuestRangeValid(weapon, 4)) return;
  // The weapon is passed in ecx.
  CallGuestFromHook(ctx, mem, routine, {.ecx = weapon});
}

// Options are applied first, even when input is scripted. Edges compare against the previous held
// state, so an action is just pressed on exactly one update.
void Hook_InputManagerUpdate(X86Context& ctx, unsigned char* mem) {
  ApplyPendingGameOptions(ctx, mem);
  if (IsInputScripted()) {
    snap.active = false;
    SetSniperZoomActive(false);
    return;
  }
  MkbActionState state;
  BuildMkbActionState(&state);
  for (int i = 0; i < kActionCount; ++i) {
    snap.just_pressed[i] = state.pressed[i] != 0 && snap.held[i] == 0;
    snap.held[i] = state.pressed[i] != 0;
  }
  snap.wheel_step = state.wheel_step;
  snap.input_active = state.input_active;
  snap.move_x = state.move_x;
  snap.move_y = state.move_y;
  snap.peak_motion = state.peak_motion;
  snap.net_motion = state.net_motion;

  // The manager comes from edi here, but from esi in the value hook.
  const uint32_t im = InputManager(ctx.edi);
  // Active only in gameplay with no overlay and keyboard mode. Leaving that state clears the hold
  // timer and pulses, so nothing carries over when it becomes active again.
  snap.active = state.in_gameplay == 1 && state.overlay_open == 0 && KeyboardMode(im);
  if (!snap.active) {
    snap.mind_control_since.reset();
    snap.mind_control_held = false;
    snap.zoom_in = snap.zoom_out = snap.push = snap.pull = 0;
    SetSniperZoomActive(false);
    return;
  }
  ReadGameState();
  SelectPower();
  StepPulses();
  StepMindControlHold();
  AutoReload(ctx, mem);
}

bool Hook_InputManagerGetActionValue(X86Context& ctx, unsigned char*) {
  // Declines, letting the game answer, unless mouse look is on, no overlay is open, input is not
  // scripted and the last update was active.
  if (IsInputScripted() || !IsMouseLookActive() || IsOverlayOpen() || !snap.active) return false;
  const uint32_t im = InputManager(ctx.esi);
  if (!KeyboardMode(im) || !GuestRangeValid(ctx.esp + 4, 4)) return false;
  // The action id is the first stack argument at esp+4. Ids above 134, and ids the table does not
  // answer, fall through to the game.
  const uint32_t id = Field<uint32_t>(ctx.esp, 4);
  if (id > 134) return false;
  const std::optional<float> value = ActionValue(id);
  if (!value) return false;
  // Nonzero answers are reported, except for ids 127, 128 and 134.
  if (*value != 0 && id != 127 && id != 128 && id != 134) NoteFiredAction(id);
  // Pushes onto the eight-slot x87 stack: the top index decrements modulo 8 (top 0 becomes 7), and
  // the value is stored there as a double.
  ctx.x87_top = (ctx.x87_top - 1) & 7;
  ctx.x87[ctx.x87_top & 7] = double(*value);
  return true;
}

void ResetInputManagerHooksForTest() { snap = Snapshot{}; }
