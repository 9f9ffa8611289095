#pragma once

#include <cstdint>
#include <string>

// The per-frame mouse-and-keyboard step, mouse look, and the small queries
// the game hooks, the overlay and the HUD use.

struct MenuMouseInput {
  float x = 0, y = 0;  // menu space: x 0..512, y -10..455
  uint8_t valid = 0, moved = 0, left_down = 0, click = 0, back = 0;
  int32_t wheel = 0;
};

void MkbFrameTick(uint64_t frame, uint8_t phase, bool no_pointer, std::u16string* capture_path,
                  bool* request_exit, bool pointer_menu);
// Drains the raw counts; the look delta in radians.
bool ComputeMouseLook(float* yaw, float* pitch, int32_t* raw_dx = nullptr,
                      int32_t* raw_dy = nullptr);
bool IsMouseLookActive();
bool IsActionDown(uint32_t action);
bool IsRawAimEnabled();
bool IsMouseInvertY();
bool IsPadInputActive();
bool IsCursorCaptured();
bool IsOsCursorVisible();
bool IsOverlayOpen();
void SetOverlayOpen(bool open);
// Lets the UI take the mouse while the overlay is open: after each change
// of the overlay state, and each frame.
void SyncUiMouseWithOverlay(bool force);
bool IsRebindCaptureActive();
void CancelRebindCapture();
// F2 as the game window's messages tell it: its presses counted from the
// start (repeats left out), `unbound` without those a key rebind took, and
// whether the last press is still down. A tap between two frames is here
// even when the key state never showed it.
struct F2Presses {
  uint32_t all = 0;
  uint32_t unbound = 0;
  bool down = false;
};
F2Presses GetF2Presses();
bool IsMkbAutotestActive();
int32_t GetSelectedVrelPower();
void SetSelectedVrelPower(int32_t slot);
int32_t TakeVrelPowerRequest();
bool TakeMenuClickFlag();
bool TakeMenuMouseInput(MenuMouseInput* out);
MenuMouseInput* GetMenuCursor(MenuMouseInput* out);
void PulseMenuPadButtons(bool a, bool b, bool start);
void SetMenuScreenInfo(const char* name, int32_t hovered, int32_t count);
