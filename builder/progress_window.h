#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/window.h"

// The small window shown while the game code is built: title, status line,
// progress bar, percentage and time left; when done, Start (A), Exit (B) and
// a check box to delete the compiler files. Driven by keyboard, mouse and
// gamepad; a close asks before cancelling. Main thread only.

struct BuildWindowState {
  platform::WindowHandle window = 0;
  bool start_game = false;
  bool delete_compiler_files = false;
  uint64_t compiler_folder_bytes = 0;
  uint16_t previous_pad_buttons = 0;
  platform::Rect client{0, 0, 520, 130};  // the client area the window was made with
  uint32_t dpi = 96;
};

BuildWindowState& GetBuildWindowState();
void ResetBuildWindowStateForTest();

// Messages of the window, as on Windows.
constexpr uint32_t kWmPaint = 0x000F;
constexpr uint32_t kWmEraseBackground = 0x0014;
constexpr uint32_t kWmTimer = 0x0113;
// Posted by the build worker when it ends: wParam 1 succeeded, 0 failed or
// cancelled.
constexpr uint32_t kWmBuildFinished = platform::kWmApp + 1;

intptr_t BuildProgressWndProc(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                              intptr_t lparam);

// Ends the window (its only way out): stores `start_game`; when the build is
// done and the check box is set, removes the compiler folder first.
void DeleteCompilerFolder(platform::WindowHandle window, bool start_game);

// What one paint draws, for the window back end and for tests.
struct ProgressColor {
  uint8_t r, g, b;
  bool operator==(const ProgressColor&) const = default;
};
struct ProgressDrawItem {
  enum Kind { kFill, kText } kind = kFill;
  platform::Rect rect;
  ProgressColor color{0, 0, 0};
  std::string text;  // kText: one line, vertically centred in rect
  enum Align { kLeft, kCentre, kRight } align = kLeft;
};
std::vector<ProgressDrawItem> PaintBuildProgress(const platform::Rect& client, uint32_t dpi,
                                                 int64_t now_ms);

// Pieces of the paint.
std::string BuildStatusLine();
std::string TimeLeftText(int64_t now_ms);

// The layout for a client rectangle at a DPI.
struct ProgressLayout {
  platform::Rect title, status, bar, bottom, start_button, exit_button, check_row, check_box;
  int32_t label_left = 0;
  int32_t unit = 10;
};
ProgressLayout LayoutBuildProgress(const platform::Rect& client, uint32_t dpi);

// True when this run starts the game by itself after a build.
bool IsAutoStartRun();

// Tests feed pad buttons through this; null reads the gamepads.
void SetPadButtonSourceForTest(std::function<uint16_t()> source);
// Draws the paint into the window's pixels (the window layer shows them).
void PaintProgressWindow(platform::WindowHandle window);
