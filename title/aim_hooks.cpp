/*
 * Adds mouse look at hooked points in the game's camera code. The manual-aim hook adds the mouse
 * angle, scaled for zoom and the game's speed options, to the yaw and pitch the game passes on the
 * stack. It also holds the look-spring word at 0 and restores it when mouse look stops. It leaves
 * its zoomed pitch for the telekinesis hook, which applies that pitch once. Under scripted input
 * every hook leaves the game alone.
 */
#include "title/aim_hooks.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "title/guest_view.h"
#include "title/hook_state.h"

using namespace title;

namespace {

constexpr uint32_t kLookSpringWord = 0x5ECEB8;
constexpr uint32_t kSpeedOptions = 0x5ECD70;  // yaw, pitch (int32)
constexpr uint32_t kSpeedDivisors = 0x5CD288;  // yaw, pitch (float)
constexpr float kDefaultYawFactor = 1.1033f;
constexpr float kDefaultPitchFactor = 1.0846f;
constexpr float kTkPitchLimit = 1.2217305f;  // 70 degrees
constexpr int kFineAimAction = 5;

// held_word is the game's value, saved when a hold starts and written back by EndHold. tk_pitch
// carries one frame's pitch from the camera hook to Hook_UpdateTKPitch.
std::atomic<bool> hold_on{false};
std::atomic<uint32_t> held_word{0};
std::atomic<float> tk_pitch{0.0f};

void EndHold() {
  // Because of the exchange, the word is restored only once however many callers end the hold.
  if (!hold_on.exchange(false)) return;
  Poke<uint32_t>(kLookSpringWord, held_word.load());
}

float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

float SpeedFactor(int32_t speed, float divisor, float fallback) {
  if (!std::isfinite(divisor) || std::fabs(divisor) <= 0.0001f) return fallback;
  // The factor is the speed option plus 15, divided by the game's divisor; for example, speed 5
  // with divisor 20 gives 1.0. A near-zero divisor or result falls back to the default.
  const float factor = float(speed + 15) / divisor;
  return std::fabs(factor) < 0.0001f ? fallback : factor;
}

bool IsTelekinesisState(uint32_t routine) {
  return routine == 0x116BE0 || routine == 0x117380 || routine == 0x1174F0;
}

}  // namespace

bool IsLookSpringHeld() { return hold_on.load(); }
uint32_t HeldLookSpringWord() { return held_word.load(); }
void SetHeldLookSpringWord(uint32_t word) { held_word = word; }

void Hook_CameraApplyManualAim(X86Context& ctx, unsigned char*) {
  const uint32_t camera = ctx.edi;
  if (GuestRangeValid(camera, 0x384)) SetLastCameraObject(camera);
  const bool word_readable = GuestRangeValid(kLookSpringWord, 4);
  if (IsInputScripted()) {
    if (word_readable) EndHold();
    return;
  }
  const bool look = IsMouseLookActive();
  if (word_readable) {
    if (look) {
      // The game's word is saved only when a hold begins, so the 0 written on each later frame
      // never replaces it.
      if (!hold_on.load()) {
        held_word = Field<uint32_t>(kLookSpringWord, 0);
        hold_on = true;
      }
      SetField<uint32_t>(kLookSpringWord, 0, 0);
    } else {
      EndHold();
      return;
    }
  }
  if (!look || !GuestRangeValid(ctx.esp + 4, 12)) return;
  const float scale = Field<float>(ctx.esp, 12);
  if (!std::isfinite(scale) || scale <= 0.000001f || scale > 1.0f) return;

  float yaw = 0, pitch = 0;
  if (!ComputeMouseLook(&yaw, &pitch)) {
    tk_pitch = 0.0f;
    return;
  }
  float zoom = 1.0f;
  if (const std::optional<float> value = PeekFloat(camera + 0x37C); value && *value > 0.8f) {
    const float level = Peek<float>(camera + 0x380).value_or(0.0f);
    // When the value at +0x37C is above 0.8, zoom damps the mouse. Level 0 gives 20/60 ≈ 0.333 and
    // level 1 gives 4/60 ≈ 0.0667. Above 1 the factor stays at 1/15, and negative levels count as
    // 0.
    zoom = level > 1.0f ? 0.06666667f : (20.0f - 16.0f * std::max(0.0f, level)) / 60.0f;
  }
  yaw *= zoom;
  pitch *= zoom;
  tk_pitch = pitch;

  float yaw_factor = kDefaultYawFactor, pitch_factor = kDefaultPitchFactor;
  if (GuestRangeValid(kSpeedOptions, 8) && GuestRangeValid(kSpeedDivisors, 8)) {
    yaw_factor = SpeedFactor(Field<int32_t>(kSpeedOptions, 0), Field<float>(kSpeedDivisors, 0),
                             kDefaultYawFactor);
    pitch_factor = SpeedFactor(Field<int32_t>(kSpeedOptions, 4), Field<float>(kSpeedDivisors, 4),
                               kDefaultPitchFactor);
  }
  const float yaw_in = FiniteOrZero(Field<float>(ctx.esp, 4));
  const float pitch_in = FiniteOrZero(Field<float>(ctx.esp, 8));
  // The mouse angle is divided by the stack scale and the speed factor; for example, yaw 0.01 with
  // scale 0.5 and factor 1.0 adds 0.02. Only a scale in (0.000001, 1] gets this far.
  SetField<float>(ctx.esp, 4, yaw_in + yaw / (scale * yaw_factor));
  SetField<float>(ctx.esp, 8, pitch_in + pitch / (scale * pitch_factor));
}

void Hook_RemoteViewAim(X86Context& ctx, unsigned char*) {
  if (IsInputScripted() || !IsMouseLookActive() || !GuestRangeValid(ctx.esp, 8)) return;
  float yaw = 0, pitch = 0;
  if (!ComputeMouseLook(&yaw, &pitch)) return;
  // Here pitch goes to the first stack float and yaw to the second, with no zoom or speed scaling.
  SetField<float>(ctx.esp, 0, FiniteOrZero(Field<float>(ctx.esp, 0)) + pitch);
  SetField<float>(ctx.esp, 4, FiniteOrZero(Field<float>(ctx.esp, 4)) + yaw);
}

void Hook_UpdateTKPitch(X86Context& ctx, unsigned char*) {
  if (IsInputScripted() || !IsMouseLookActive()) return;
  const uint32_t player = ctx.edi;
  if (!GuestRangeValid(player + 0x6F4, 0x54)) return;
  const uint32_t power = Field<uint32_t>(player, 0x6F4);
  if (!GuestRangeValid(power, 8) || !IsTelekinesisState(Field<uint32_t>(power, 4))) return;
  // The exchange takes the pitch, so each camera delta moves the telekinesis pitch once. It is
  // subtracted, then clamped to ±70 degrees.
  const float delta = tk_pitch.exchange(0.0f);
  if (delta == 0.0f) return;
  const float pitch = FiniteOrZero(Field<float>(player, 0x744)) - delta;
  SetField<float>(player, 0x744, std::clamp(pitch, -kTkPitchLimit, kTkPitchLimit));
}

bool Hook_CameraAutoSteerBypass(X86Context& ctx, unsigned char*) {
  if (IsInputScripted() || !IsMouseLookActive() || !IsRawAimEnabled()) return false;
  // Holding the fine-aim action outside sniper zoom keeps the game's auto-steer.
  if (IsActionDown(kFineAimAction) && !IsSniperZoomActive()) return false;
  if (GuestRangeValid(ctx.esp + 24, 8)) {
    // Both stack slots hold guest pointers, and a zero is written through each before returning
    // true.
    for (const uint32_t slot : {ctx.esp + 24, ctx.esp + 28}) {
      const uint32_t out = Field<uint32_t>(slot, 0);
      Poke<uint32_t>(out, 0);
    }
  }
  return true;
}

void ResetAimHooksForTest() {
  hold_on = false;
  held_word = 0;
  tk_pitch = 0.0f;
}
