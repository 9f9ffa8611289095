// The launcher as a user meets it: the program opens it in a window of an
// Xvfb server, the test clicks with xdotool (the X test extension, as a
// mouse would) and looks at the screen with xwd.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_desktop.h"
#include "tests/support/xvfb.h"

namespace {

using test_support::Screen;
using test_support::WaitFor;

// Where the launcher's window puts things, from its top-left corner: the
// tab bar's row and, left of each label, Play & Game Disc (open), Upscaling
// & Graphics, Display & GPU, Audio, Controls and Tools & Diagnostics; the
// Exit button.
constexpr int kRow = 63;
constexpr int kTabs[] = {18, 175, 339, 465, 530, 612};
constexpr int kExitX = 1030, kExitY = 700;

int ShellValue(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + "=");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + name.size() + 1));
}

// Each way a person clicks a tab switches to it: a press held after the
// pointer came to rest, a quick tap after the rest (press and release a few
// ms apart, inside one frame), and a click as the pointer arrives. Dear
// ImGui takes a tab on the press, and only when the tab was hovered in the
// frame before.
TEST(LauncherLiveXvfbChildProcessTest, EachWayOfClickingATabSwitchesToIt) {
  test_support::XvfbServer xvfb(1280, 1024);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  test_support::TempDir dir, scratch;
  test_support::BackgroundChild child(ZEMTAR_PROGRAM_PATH, {"--launcher"},
                                      {{"XBE_EXE_DIR", dir.path().string()},
                                       {"XBE_SETTINGS_PATH", (dir / "settings.toml").string()},
                                       {"ZEMTAR_DISABLE_UPDATE_CHECK", "1"},
                                       {"SDL_AUDIODRIVER", "dummy"},
                                       {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
                                      scratch.path());
  ASSERT_TRUE(child.started());
  std::string window;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string found = test_support::Xdotool({"search", "--name", "Launcher$"}, scratch.path()).out;
        window = found.substr(0, found.find('\n'));
        return !window.empty();
      },
      test_support::kHangLimit))
      << test_support::ReadFile(dir / "logs" / "zemtar.log");
  const std::string geometry =
      test_support::Xdotool({"getwindowgeometry", "--shell", window}, scratch.path()).out;
  const int left = ShellValue(geometry, "X"), top = ShellValue(geometry, "Y");
  ASSERT_GE(left, 0) << geometry;
  ASSERT_GE(top, 0) << geometry;
  const int row = top + kRow;

  // Drawn: the open tab differs from the others.
  uint32_t closed_tab = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        Screen s;
        if (!test_support::ShootScreen(scratch.path(), &s)) return false;
        closed_tab = s.At(left + kTabs[1], row);
        return s.At(left + kTabs[0], row) != closed_tab && s.At(left + kTabs[2], row) == closed_tab;
      },
      test_support::kHangLimit));
  // The tab at x shows open (or hovered: the pointer's hover colours the
  // tab under it) and every other one closed.
  const auto only_open = [&](int x) {
    Screen now;
    if (!test_support::ShootScreen(scratch.path(), &now) || now.At(x, row) == closed_tab) return false;
    for (const int other : kTabs)
      if (left + other != x && now.At(left + other, row) != closed_tab) return false;
    return true;
  };
  for (const test_support::Click click : test_support::kEveryClick) {
    SCOPED_TRACE(test_support::ClickName(click));
    for (const int tab : {kTabs[1], kTabs[2], kTabs[3], kTabs[4], kTabs[5], kTabs[0]}) {
      const int x = left + tab;
      std::string error;
      const bool clicked = test_support::ClickAt(
          click, x, row,
          [&] {
            Screen now;
            return test_support::ShootScreen(scratch.path(), &now) && now.At(x, row) != closed_tab;
          },
          scratch.path(), test_support::kHangLimit, &error);
      // A lost click never switches; a loaded machine only draws the
      // frames a click takes more slowly. The first lost one says enough.
      if (!clicked || !WaitFor([&] { return only_open(x); }, test_support::kHangLimit)) {
        ADD_FAILURE() << (clicked ? "the click at x=" + std::to_string(tab) + " did not switch the tab" : error);
        break;
      }
    }
  }

  // Exit, pressed on its edge once the pointer shows over it, ends the
  // launcher.
  const int exit_x = left + kExitX, exit_y = top + kExitY;
  Screen before;
  ASSERT_TRUE(test_support::ShootScreen(scratch.path(), &before));
  std::string error;
  ASSERT_TRUE(test_support::ClickAt(
      test_support::Click::kRestedHeld, exit_x, exit_y,
      [&] {
        Screen now;
        return test_support::ShootScreen(scratch.path(), &now) && now.At(exit_x, exit_y) != before.At(exit_x, exit_y);
      },
      scratch.path(), test_support::kHangLimit, &error))
      << error;
  const test_support::ChildResult result = child.Wait(test_support::kHangLimit);
  EXPECT_FALSE(result.timed_out) << "Exit did not end the launcher";
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

}  // namespace
