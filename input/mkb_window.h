#pragma once

#include <cstdint>

#include "input/mkb_cursor.h"
#include "input/mkb_state.h"
#include "platform/window/window.h"

// The game window's side of mouse and keyboard: the window message hook
// (keys, buttons, raw motion, wheel, focus, the F1 overlay toggle, rebind
// capture) and everything that must run on the window thread.

// The raw mouse packet a WM_INPUT message points to (lParam): the device
// type (0 = mouse) and RAWMOUSE's fields.
using RawMousePacket = platform::RawMouseInput;

// The window-shown callback.
void RegisterRawMouse(platform::WindowHandle window);
// The window message hook: true = handled, *result returned.
bool MkbWindowProcHook(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                       intptr_t lparam, intptr_t* result);
// Lets the UI take the mouse or not.
void SetUiMouseEnabled(bool enable, bool force);
bool IsMkbWindowThread();
// Maps a client point of the window into the game's menu space (512 x 465).
void UpdateMenuCursor(platform::WindowHandle window, int32_t x, int32_t y);
// The same mapping for a w x h client area; false when the view is under a pixel.
bool MapClientToMenu(float x, float y, float w, float h, float* ui_x, float* ui_y);
KeyCode KeyCodeFromVirtualKey(uint32_t virtual_key, intptr_t lparam);
