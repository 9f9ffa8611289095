/*
 * Turns one frame's keyboard-and-mouse actions into presses on a PadState, only ORing button bits
 * in and raising analogs to 255, so whatever the pad already held stays pressed. MapActionsToPad
 * branches on actions->phase. Phases 0 and 4 get d-pad and accept/back presses, and phase 1 gets
 * only Start. Every other phase reads the guest's controller layout to place movement on the left
 * stick, actions on face analogs, the wheel on d-pad or Black, and power actions through
 * PressPowerSlot.
 */
#include "title/pad_mapper.h"

#include <cmath>

#include "input/mkb_frame.h"
#include "input/mkb_pad.h"
#include "input/pad_state.h"
#include "title/guest_view.h"
#include "title/hook_state.h"

namespace {

// Indices into actions->pressed; kVrelTk through kVrelAv must stay consecutive and in this order,
// because the slot loop presses kVrelTk + 0..5.
enum Action {
  kMoveForward, kMoveBackward, kMoveLeft, kMoveRight, kFire, kFineAim, kReload, kJump, kCrouch,
  kWallMove, kInteract, kMelee, kVrelUse, kWeaponNext, kWeaponPrev, kVrelTk, kVrelPk, kVrelMd,
  kVrelMc, kVrelRv, kVrelAv, kTkCamControl, kMcExplode, kPause, kObjectives,
};

// Guest address of the layout word; values outside 2..4, or a failed read, are treated as 2.
constexpr uint32_t kControllerLayout = 0x5ECEB4;

// Rounds to the thumb range and saturates. For example, 0.5 gives 16383.5, which rounds to 16384;
// -1.0 gives -32767; NaN gives 0; anything past ±1 clamps to -32768 or 32767.
int16_t StickValue(float v) {
  const double scaled = std::round(double(v) * 32767.0);  // halves away from zero
  if (std::isnan(scaled)) return 0;
  if (scaled < -32767.0) return -32768;
  return scaled > 32767.0 ? 32767 : int16_t(scaled);
}

struct Press {
  PadState* pad;
  void Button(uint16_t bit) const { pad->buttons |= bit; }
  void Analog(int index) const { pad->analog[index] = 255; }
};

// The press of power slot 0..5 for the layout.
void PressPowerSlot(const Press& p, int slot, int32_t layout) {
  switch (slot) {
    case 0: p.Analog(kAnalogLeftTrigger); break;
    case 1: layout == 2 ? p.Analog(kAnalogWhite) : p.Button(kPadDpadUp); break;
    case 2: layout == 2 ? p.Analog(kAnalogBlack) : p.Analog(kAnalogWhite); break;
    case 3: layout == 2 ? p.Button(kPadDpadUp) : p.Button(kPadDpadDown); break;
    case 4: p.Button(kPadDpadLeft); break;
    case 5: p.Button(kPadDpadRight); break;
    default: break;
  }
}

}  // namespace

void MapActionsToPad(const MkbFrameActions* actions, PadState* pad) {
  if (actions == nullptr || pad == nullptr) return;
  const auto on = [&](int a) { return actions->pressed[a] != 0; };
  const Press p{pad};
  const uint8_t context = actions->phase;

  if (context == 0 || context == 4) {
    if (on(kMoveForward)) p.Button(kPadDpadUp);
    if (on(kMoveBackward)) p.Button(kPadDpadDown);
    if (on(kMoveLeft)) p.Button(kPadDpadLeft);
    if (on(kMoveRight)) p.Button(kPadDpadRight);
    if (on(kInteract) || on(kJump)) {
      p.Analog(kAnalogA);
      if (context == 0) p.Button(kPadStart);
    }
    if (on(kObjectives)) p.Button(kPadBack);
    // The pause pulse is Start in phase 4 but the B analog in phase 0.
    if (actions->pause_pulse != 0) context == 4 ? p.Button(kPadStart) : p.Analog(kAnalogB);
    return;
  }
  if (context == 1) {
    if (actions->pause_pulse != 0 || on(kInteract) || on(kJump) || on(kFire)) p.Button(kPadStart);
    return;
  }

  int32_t layout = title::Peek<int32_t>(kControllerLayout).value_or(2);
  if (layout < 2 || layout > 4) layout = 2;

  // The stick is written only while there is movement, so a connected controller's stick is left
  // alone otherwise.
  if (actions->move_mag > 0.0f) {
    pad->thumb[0] = StickValue(actions->move_x);
    pad->thumb[1] = StickValue(actions->move_y);
  }
  if (on(kFire)) p.Analog(kAnalogRightTrigger);
  if (on(kInteract)) p.Analog(kAnalogA);
  if (on(kMelee)) p.Analog(kAnalogX);
  if (on(kJump)) p.Analog(layout == 4 ? kAnalogY : layout == 3 ? kAnalogB : kAnalogA);
  if (layout == 2) {
    if (on(kCrouch)) p.Analog(kAnalogB);
    if (on(kWallMove)) p.Button(kPadLeftThumb);
    if (on(kFineAim)) p.Analog(kAnalogY);
  } else if (layout == 3) {
    if (on(kCrouch) || on(kWallMove)) p.Button(kPadLeftThumb);
    if (on(kFineAim)) p.Analog(kAnalogY);
  } else {
    if (on(kCrouch) || on(kWallMove)) p.Analog(kAnalogB);
    if (on(kFineAim)) p.Button(kPadLeftThumb);
  }
  // With the scoped camera each wheel direction has its own d-pad press; otherwise either
  // direction gives the same single press.
  if (actions->wheel_up != 0 || actions->wheel_down != 0) {
    if (IsLastCameraScoped()) {
      if (actions->wheel_up != 0) p.Button(kPadDpadUp);
      if (actions->wheel_down != 0) p.Button(kPadDpadDown);
    } else if (layout == 2) {
      p.Button(kPadDpadDown);
    } else {
      p.Analog(kAnalogBlack);
    }
  }
  // Uses the guest's selected power, so the press depends on the current selection as well as the
  // layout.
  if (on(kVrelUse)) PressPowerSlot(p, GetSelectedVrelPower(), layout);
  for (int slot = 0; slot < 6; ++slot) {
    if (on(kVrelTk + slot)) PressPowerSlot(p, slot, layout);
  }
  if (on(kObjectives)) p.Button(kPadBack);
}
