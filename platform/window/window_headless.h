#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window/window.h"

// The scriptable side of the headless back end: tests set up displays and
// input state, inject system events and read back what was shown.
namespace platform::headless {

struct ShownMessageBox {
  WindowHandle owner = 0;
  std::string text;
  std::string caption;
  uint32_t flags = 0;
};

// Forgets all windows and queued messages and restores one 1920x1080 60 Hz
// primary display at 96 DPI with a 1920x1040 work area.
void Reset();
void SetDisplays(const std::vector<DisplayInfo>& displays);
// DPI the window reports (0 = unknown, the default).
void SetWindowDpi(uint32_t dpi);
void SetModeChangeFails(bool fails);
int ModeChangeCount();
// An event arriving from the system for `window`, as if the user acted.
void InjectMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void SetKeyDown(uint32_t virtual_key, bool down);
std::vector<ShownMessageBox> MessageBoxes();
// Answers message boxes; by default OK for an OK box and Cancel otherwise.
void SetMessageBoxResponder(std::function<int(const ShownMessageBox&)> responder);

}  // namespace platform::headless
