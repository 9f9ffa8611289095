#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

// The X display a live test runs the program on (DISPLAY, an Xvfb server),
// seen and used as a person would: the screen as xwd writes it, and the
// pointer and keyboard through xdotool (the X test extension).
namespace test_support {

struct Screen {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row

  uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// The whole screen; false when xwd fails or writes what cannot be read.
bool ShootScreen(const std::filesystem::path& scratch, Screen* out);

ChildResult Xdotool(const std::vector<std::string>& args, const std::filesystem::path& scratch);

// The ways a person clicks the left button on something:
enum class Click {
  kRestedHeld,      // moves there, rests, presses for 120 ms
  kRestedQuick,     // moves there, rests, taps (a touchpad tap: a few ms)
  kRightAfterMove,  // presses and releases as the pointer arrives
};
constexpr Click kEveryClick[] = {Click::kRestedHeld, Click::kRestedQuick, Click::kRightAfterMove};
const char* ClickName(Click click);

// Clicks at (x, y) of the screen. A rested click moves first, waits until
// `hovered` says the program shows the pointer there (a frame has taken the
// move), rests a few frames more, then clicks. False, with the reason in
// `error`, when xdotool fails or the hover never shows within `limit`.
bool ClickAt(Click click, int x, int y, const std::function<bool()>& hovered, const std::filesystem::path& scratch,
             std::chrono::seconds limit, std::string* error);

}  // namespace test_support
