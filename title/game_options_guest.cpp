/*
 * Moves the game options between the store and the game's memory, and hooks four game routines to
 * keep the two in step. Each option sits in two blocks of guest memory: writes go to the first
 * block, and also to the second while it is flagged in use. ApplyGameOptionsToGuest can also call
 * the game's volume, status-option and layout routines while the applying flag is set, so that the
 * hooks ignore those calls. Each hook runs the game's routine and then either pushes the persisted
 * options into the game or captures the game's values into the store with a deferred save.
 */
#include "title/game_options_guest.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/log.h"
#include "title/aim_hooks.h"
#include "title/deterministic_mode.h"
#include "title/game_routine.h"
#include "title/game_state.h"
#include "title/guest_call.h"
#include "title/guest_view.h"

using namespace title;
using namespace game_options_addr;

namespace {

// Each option's word or byte in the first block and in the second one.
constexpr uint32_t kSfx[2] = {0x5ECD4C, 0x5ED1BC};
constexpr uint32_t kMusic[2] = {0x5ECD50, 0x5ED1C0};
constexpr uint32_t kLayout[2] = {0x5ECEB4, 0x5ED2A8};
constexpr uint32_t kNotInvertedY[2] = {0x5ECD5C, 0x5ED1CC};
constexpr uint32_t kInvertX[2] = {0x5ECD60, 0x5ED1D0};
constexpr uint32_t kYaw[2] = {0x5ECD70, 0x5ED1E0};
constexpr uint32_t kPitch[2] = {0x5ECD74, 0x5ED1E4};
constexpr uint32_t kVibration[2] = {0x5ECEA2, 0x5ED037};
constexpr uint32_t kLookSpring[2] = {0x5ECEB8, 0x5ED047};
constexpr uint32_t kCameraConfig[2] = {0x5ECEB0, 0x5ED2A4};
constexpr uint32_t kQuickTips[2] = {0x5ECEA3, 0x5ED045};
constexpr uint32_t kHudVisible[2] = {0x5ECEA5, 0x5ED048};
constexpr uint32_t kAutoHideHud[2] = {0x5ECEAB, 0x5ED04A};

constexpr uint32_t kSoundSystem = 0x5ECAE0;  // .. 0x5ECB1B
constexpr uint32_t kSoundReady = 0x5ECB1C;
constexpr uint32_t kSoundEnabled = 0x5CCBE4;
constexpr uint32_t kVolumeScale = 0x51F108;
constexpr uint32_t kRegistryStart = 0x5ECB04, kRegistryEnd = 0x5ECB08;
constexpr uint32_t kSfxObject = 0x5ECB14, kMusicObject = 0x5ECB18;
constexpr uint32_t kLevelTable = 0x5C4F91;
constexpr uint32_t kVibrationDevice = 0x5CC840;
constexpr uint32_t kLayoutReady = 0x5ED2B0;

constexpr uint32_t kSetVolume = 0x0026A700;
constexpr uint32_t kSetStatusOption = 0x000DC630;
constexpr uint32_t kSetLayout = 0x000DCEE0;

void WriteBlock(int block, const GameOptions& o) {
  Poke<int32_t>(kSfx[block], o.sfx_volume);
  Poke<int32_t>(kMusic[block], o.music_volume);
  Poke<int32_t>(kLayout[block], o.controller_layout);
  // The game keeps the opposite of the inverted-y option, so invert 1 writes 0 and invert 0 writes
  // 1.
  Poke<int32_t>(kNotInvertedY[block], o.controller_invert_y != 0 ? 0 : 1);
  Poke<int32_t>(kInvertX[block], o.controller_invert_x);
  Poke<int32_t>(kYaw[block], o.yaw_speed);
  Poke<int32_t>(kPitch[block], o.pitch_speed);
  Poke<uint8_t>(kVibration[block], o.vibration);
  Poke<int32_t>(kCameraConfig[block], o.camera_config);
  Poke<uint8_t>(kQuickTips[block], o.quick_tips);
  Poke<uint8_t>(kHudVisible[block], o.hud_visible);
  Poke<uint8_t>(kAutoHideHud[block], o.auto_hide_hud);
  // While the aim hook holds the look spring off, the option lives in its
  // saved word and reaches the game when the hold ends.
  if (block == 0 && IsLookSpringHeld()) {
    // Only the low byte of the held word carries the flag; the upper 24 bits are kept.
    SetHeldLookSpringWord((HeldLookSpringWord() & ~0xFFu) | o.look_spring);
  } else {
    Poke<uint8_t>(kLookSpring[block], o.look_spring);
  }
}

bool LiveSoundReady() {
  // Needs bit 0 of the ready byte set and a non-zero enabled byte; a ready byte of 2 fails.
  if (!GuestRangeValid(kSoundSystem, kSoundReady - kSoundSystem)) return false;
  const std::optional<uint8_t> ready = Peek<uint8_t>(kSoundReady);
  const std::optional<uint8_t> enabled = Peek<uint8_t>(kSoundEnabled);
  return ready && (*ready & 1) != 0 && enabled && *enabled != 0;
}

// Searches the registry, a word array between two guest pointers, for the object. An empty,
// misaligned or over-1024-byte range, or one outside guest memory, counts as absent.
bool InRegistry(uint32_t object) {
  const uint32_t start = Peek<uint32_t>(kRegistryStart).value_or(0);
  const uint32_t end = Peek<uint32_t>(kRegistryEnd).value_or(0);
  if (end <= start) return false;
  const uint32_t length = end - start;
  if (length % 4 != 0 || length > 1024 || !GuestRangeValid(start, length)) return false;
  for (uint32_t at = start; at < end; at += 4)
    if (Field<uint32_t>(at, 0) == object) return true;
  return false;
}

// Checks the object's own list, whose bounds are the words at offsets 8 and 12. An empty list
// passes; otherwise it must be non-null, 4-aligned, at most 4096 bytes and inside guest memory.
bool OwnListSound(uint32_t object) {
  const uint32_t start = Field<uint32_t>(object, 8);
  const uint32_t end = Field<uint32_t>(object, 12);
  if (start == end) return true;
  if (start < 1 || start >= end || start % 4 != 0 || (end - start) % 4 != 0 || end - start > 4096)
    return false;
  return GuestRangeValid(start, end - start);
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

bool IsGameStatusReadable() { return GuestRangeValid(kStatus, kStatusSize); }

// The volume routine takes its value in the low lane of xmm0 and the object in edi. The hook's
// xmm0 is therefore saved, replaced with the volume, and restored after the call.
void SetGuestVolume(X86Context& ctx, unsigned char* mem, uint32_t object, float volume) {
  if (object == 0 || !GuestRangeValid(object, 0x2C) || !LiveSoundReady()) return;
  if (!InRegistry(object) || !OwnListSound(object)) return;
  auto* xmm0 = reinterpret_cast<unsigned char*>(&ctx) + kContextXmm0Offset;
  unsigned char saved[16];
  std::memcpy(saved, xmm0, sizeof saved);
  const float lanes[4] = {volume, 0, 0, 0};
  std::memcpy(xmm0, lanes, sizeof lanes);
  CallGuestFromHook(ctx, mem, kSetVolume, {.edi = object});
  std::memcpy(xmm0, saved, sizeof saved);
}

void ApplyGameOptionsToGuest(X86Context& ctx, unsigned char* mem, const GameOptions& in,
                             bool apply_now) {
  if (!IsGameStatusReadable()) return;
  const GameOptions o = ClampGameOptions(in);
  // Read before the blocks are overwritten, so a layout change can be detected for the layout call
  // below.
  const int32_t old_layout = Field<int32_t>(kLayout[0], 0);
  WriteBlock(0, o);
  if (Field<uint8_t>(kSecondBlockInUse, 0) != 0) WriteBlock(1, o);
  // Without apply_now only the option words change, and no guest routine is called.
  if (!apply_now) return;

  // Undone also when a guest call leaves by an exception, so the store
  // never stays blocked.
  struct Applying {
    // The second-block flag is saved before the constructor clears it and is put back by the
    // destructor, so the guest calls below see the second block as unused.
    uint8_t second_block = Field<uint8_t>(kSecondBlockInUse, 0);
    Applying() {
      SetApplyingGameOptions(true);
      SetField<uint8_t>(kSecondBlockInUse, 0, 0);
    }
    ~Applying() {
      Poke<uint8_t>(kSecondBlockInUse, second_block);
      SetApplyingGameOptions(false);
    }
  } applying;

  if (LiveSoundReady()) {
    // Volumes of 0..100 are scaled by the game's factor, or 0.01 when it is unreadable: a volume
    // of 80 gives 0.8, and any product above 1 is clamped to 1.
    const float scale = Peek<float>(kVolumeScale).value_or(0.01f);
    const float sfx = Clamp01(float(o.sfx_volume) * scale);
    const float music = Clamp01(float(o.music_volume) * scale);
    SetGuestVolume(ctx, mem, Peek<uint32_t>(kSfxObject).value_or(0), sfx);
    const uint32_t front_end = Peek<uint32_t>(game_addr::kFrontEnd).value_or(0);
    if (front_end != 0 && GuestRangeValid(front_end, 0x3C0)) {
      const uint32_t level = Field<uint32_t>(front_end, 8);
      // The level number indexes a table with 163-byte rows, and levels above 162 are not looked
      // up. A non-zero byte there also sets the sound at offset 0x3BC of the front-end object to
      // the sfx volume.
      const std::optional<uint8_t> in_mission = level <= 162 ? Peek<uint8_t>(kLevelTable + 163 * level)
                                                             : std::nullopt;
      if (in_mission && *in_mission != 0)
        SetGuestVolume(ctx, mem, Field<uint32_t>(front_end, 0x3BC), sfx);
    }
    SetGuestVolume(ctx, mem, Peek<uint32_t>(kMusicObject).value_or(0), music);
  }
  if (Peek<uint32_t>(kVibrationDevice).value_or(0) != 0)
    CallGuestFromHook(ctx, mem, kSetStatusOption, {.ecx = kStatus}, {2, o.vibration});
  // The layout routine runs only when the layout changed and the word at kLayoutReady is non-zero.
  if (o.controller_layout != old_layout && Peek<uint32_t>(kLayoutReady).value_or(0) != 0)
    CallGuestFromHook(ctx, mem, kSetLayout, {.esi = kStatus}, {uint32_t(o.controller_layout)});
}

void CaptureGameOptionsFromGuest(GameOptions* out, unsigned char*) {
  if (out == nullptr) return;
  GameOptions o = DefaultGameOptions();
  if (IsGameStatusReadable()) {
    o.sfx_volume = Field<int32_t>(kSfx[0], 0);
    o.music_volume = Field<int32_t>(kMusic[0], 0);
    o.controller_layout = Field<int32_t>(kLayout[0], 0);
    o.controller_invert_x = Field<int32_t>(kInvertX[0], 0) != 0;
    o.controller_invert_y = Field<int32_t>(kNotInvertedY[0], 0) == 0;
    o.yaw_speed = Field<int32_t>(kYaw[0], 0);
    o.pitch_speed = Field<int32_t>(kPitch[0], 0);
    const uint32_t device = Peek<uint32_t>(kVibrationDevice).value_or(0);
    const std::optional<uint8_t> live = device != 0 ? Peek<uint8_t>(device + 0x161) : std::nullopt;
    // Vibration is read from the live device byte when a device exists, else from the first block.
    o.vibration = live ? *live != 0 : Field<uint8_t>(kVibration[0], 0) != 0;
    o.look_spring = IsLookSpringHeld() ? (HeldLookSpringWord() & 0xFF) != 0
                                       : Field<uint8_t>(kLookSpring[0], 0) != 0;
    o.camera_config = Field<int32_t>(kCameraConfig[0], 0);
    o.quick_tips = Field<uint8_t>(kQuickTips[0], 0) != 0;
    o.hud_visible = Field<uint8_t>(kHudVisible[0], 0) != 0;
    o.auto_hide_hud = Field<uint8_t>(kAutoHideHud[0], 0) != 0;
    o = ClampGameOptions(o);
  }
  // Captures come back invalid; CaptureIntoStore marks them valid before storing.
  o.valid = 0;
  *out = o;
}

void ApplyPendingGameOptions(X86Context& ctx, unsigned char* mem) {
  if (IsDeterministicMode() || IsApplyingGameOptions()) return;
  const std::optional<uint8_t> play = Peek<uint8_t>(game_addr::kPlayStarted);
  // Nothing is applied until bit 0 of the play-started byte is set; the request stays pending
  // until then.
  if (!play || (*play & 1) == 0) return;
  GameOptions o;
  if (TakePendingGameOptions(&o)) ApplyGameOptionsToGuest(ctx, mem, o, true);
}

namespace {

// Hooks act only on the game's status object, outside deterministic mode and outside the title's
// own applying, and only while the status block is readable.
bool Skip(uint32_t object) {
  return IsDeterministicMode() || IsApplyingGameOptions() || object != kStatus ||
         !IsGameStatusReadable();
}

void CaptureIntoStore(unsigned char* mem) {
  GameOptions o;
  CaptureGameOptionsFromGuest(&o, mem);
  o.valid = 1;
  StoreCapturedGameOptions(o, true);
}

}  // namespace

extern "C" {

void sub_000DA750(X86Context& ctx, unsigned char* mem) {
  // Taken from the first stack argument before the routine runs.
  const uint32_t object = Peek<uint32_t>(ctx.esp + 4).value_or(0);
  RunGameRoutine(ctx, mem, "sub_000DA750");
  if (Skip(object)) return;
  const GameOptions o = GetPersistedGameOptions();
  if (o.valid == 0) return;
  // The routine's result in eax is restored after the apply, so its caller still sees it.
  const uint32_t eax = ctx.eax;
  ApplyGameOptionsToGuest(ctx, mem, o, false);
  ctx.eax = eax;
  LogPrint(kLogInfo,
           "settings: applied persisted [game_options] on GameStatus init (sfx=%d, music=%d, "
           "layout=%u, inv_y=%u, vib=%u)",
           o.sfx_volume, o.music_volume, unsigned(o.controller_layout), unsigned(o.controller_invert_y),
           unsigned(o.vibration));
}

void sub_000DBF50(X86Context& ctx, unsigned char* mem) {
  const uint32_t object = ctx.ecx;
  RunGameRoutine(ctx, mem, "sub_000DBF50");
  if (Skip(object)) return;
  const uint32_t eax = ctx.eax;
  const GameOptions o = GetPersistedGameOptions();
  // Valid persisted options override what the profile loaded; when there are none, the loaded
  // profile seeds the store.
  if (o.valid != 0) {
    ApplyGameOptionsToGuest(ctx, mem, o, true);
    LogPrint(kLogInfo, "settings: re-applied [game_options] after ZemtarProfile load (sfx=%d, music=%d)",
             o.sfx_volume, o.music_volume);
  } else {
    CaptureIntoStore(mem);
    LogPrint(kLogInfo, "settings: seeded [game_options] from ZemtarProfile");
  }
  ctx.eax = eax;
}

void sub_000DD0D0(X86Context& ctx, unsigned char* mem) {
  const uint32_t object = ctx.eax;
  RunGameRoutine(ctx, mem, "sub_000DD0D0");
  // After the routine, the game's values are captured and a save is deferred.
  if (!Skip(object)) CaptureIntoStore(mem);
}

void sub_000DC090(X86Context& ctx, unsigned char* mem) {
  if (Skip(ctx.ecx)) return RunGameRoutine(ctx, mem, "sub_000DC090");
  // While the aim hook holds look spring at 0, the player's byte is written for the routine and
  // the 0 is put back afterwards; the values are then captured.
  if (IsLookSpringHeld()) {
    // The profile keeps the player's look spring, not the hold's 0.
    Poke<uint8_t>(0x5ECEB8, uint8_t(HeldLookSpringWord() & 0xFF));
    RunGameRoutine(ctx, mem, "sub_000DC090");
    Poke<uint8_t>(0x5ECEB8, 0);
  } else {
    RunGameRoutine(ctx, mem, "sub_000DC090");
  }
  CaptureIntoStore(mem);
}

}  // extern "C"
