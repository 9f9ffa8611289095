// The in-game overlay as a user meets it: the program runs windowed on an
// Xvfb server over the demo disc, without any test script, and the test
// presses keys with xdotool (the X test extension, as a keyboard would) and
// looks at the screen with xwd.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_folder_suite.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_desktop.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::WaitFor;
using test_support::ReadFile;
using test_support::Screen;

constexpr int kScreenWidth = 1280, kScreenHeight = 1024;

class OverlayLiveXvfbChildProcessTest : public test_support::ProgramFolderSuite {
 protected:
  fs::path SettingsFile() const { return scratch_ / "settings.toml"; }

  // Starts the demo in a window of the Xvfb server and waits until its
  // picture is on the screen. A settings file of its own keeps the start-up
  // update check away from the network; `settings` adds lines to it.
  void StartDemo(const std::string& settings = "") {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    fs::create_directories(scratch_ / "run");
    fs::create_directories(scratch_ / "child");
    test_support::WriteFile(SettingsFile(), "check_updates_on_startup = false\n" + settings);
    child_ = std::make_unique<test_support::BackgroundChild>(
        program() / "Zemtar",
        std::vector<std::string>{"--iso", (fs::path(ZEMTAR_BIN_DIR) / "demo" / "zemtar_demo.xiso.iso").string(),
                                 "--no-shader-cache"},
        std::vector<std::pair<std::string, std::string>>{
            {"XBE_EXE_DIR", program().string()},
            {"XBE_AUTO_START", "1"},
            {"XBE_SETTINGS_PATH", SettingsFile().string()},
            {"XDG_RUNTIME_DIR", (scratch_ / "run").string()},
            {"SDL_AUDIODRIVER", "dummy"},
            {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
        scratch_ / "child");
    ASSERT_TRUE(child_->started());
    // The demo's background and its orange quad, where the scaled 640x480
    // frame puts them; the first start builds the game code first.
    ASSERT_TRUE(WaitFor(
        [this] {
          Screen s;
          return Shot(&s) && s.At(640, 100) == 0x102030 && s.At(300, 500) == 0xE04010;
        },
        400s))
        << Log();
    window_ = Xdotool({"search", "--name", "^Zemtar: The Quellmark$"});
    window_ = window_.substr(0, window_.find('\n'));
    ASSERT_FALSE(window_.empty());
    FocusGame();
  }

  void FocusGame() { Xdotool({"windowfocus", "--sync", window_}); }

  // Ends the program the way a user would (Alt+F4) and expects a clean exit.
  void CloseDemo() {
    FocusGame();
    Xdotool({"key", "alt+F4"});
    const test_support::ChildResult result = child_->Wait(60s);
    EXPECT_FALSE(result.timed_out) << "Alt+F4 did not close the window";
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }

  std::string Xdotool(const std::vector<std::string>& args) {
    const test_support::ChildResult r = test_support::Xdotool(args, scratch_);
    EXPECT_EQ(r.exit_code, 0) << "xdotool " << args.front() << ": " << r.err;
    return r.out;
  }

  // A quick tap, as short as xdotool makes it, then time for a few slow
  // frames, so that the next key lands in a later frame.
  void Tap(const std::string& key) {
    Xdotool({"key", key});
    std::this_thread::sleep_for(1500ms);
  }
  // Down for `time`, as a hand holds a key, then up.
  void Hold(const std::string& key, std::chrono::milliseconds time) {
    Xdotool({"keydown", key});
    std::this_thread::sleep_for(time);
    Xdotool({"keyup", key});
    std::this_thread::sleep_for(1s);
  }

  bool Shot(Screen* out) {
    return test_support::ShootScreen(scratch_, out) && out->width == kScreenWidth && out->height == kScreenHeight;
  }

  // Points of the screen's middle, where the overlay's window sits, that
  // differ from `plain` (the link quad in the top-right corner stays out).
  static int Changed(const Screen& plain, const Screen& now) {
    int count = 0;
    for (int y = 300; y < 740; y += 8)
      for (int x = 300; x < 980; x += 8) count += now.At(x, y) != plain.At(x, y) ? 1 : 0;
    return count;
  }
  static constexpr int kPoints = 55 * 85;

  bool WaitForOverlay(const Screen& plain, bool open, std::chrono::seconds limit = test_support::kHangLimit) {
    return WaitFor(
        [&] {
          Screen now;
          if (!Shot(&now)) return false;
          const int changed = Changed(plain, now);
          return open ? changed > kPoints * 9 / 10 : changed < kPoints / 10;
        },
        limit);
  }

  std::string Log() const { return ReadFile(program() / "logs" / "zemtar.log"); }

  test_support::XvfbServer xvfb_{kScreenWidth, kScreenHeight};
  test_support::TempDir scratch_dir_;
  const fs::path scratch_ = scratch_dir_.path();
  std::unique_ptr<test_support::BackgroundChild> child_;
  std::string window_;
};

// F2 opens the overlay on its Cheats tab and, pressed there again, closes
// it; held down it toggles once; while another program has the keyboard it
// does nothing.
TEST_F(OverlayLiveXvfbChildProcessTest, F2TogglesQuickCheatsOnlyWhileTheGameIsInFront) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  Screen plain;
  ASSERT_TRUE(Shot(&plain));

  Hold("F2", 2000ms);  // long past the keyboard's auto-repeat
  ASSERT_TRUE(WaitForOverlay(plain, true)) << "F2 did not open the overlay";
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(WaitForOverlay(plain, true, 2s)) << "held F2 toggled more than once";
  // Right of the last tab the bar shows the window's own colour, over the
  // game's white quadrant and its blue one alike: the game must not show
  // through as a box beside the tabs.
  Screen open;
  ASSERT_TRUE(Shot(&open));
  ASSERT_NE(plain.At(860, 288), plain.At(1040, 288));
  EXPECT_EQ(open.At(860, 288), open.At(1040, 288));

  // The overlay is on Cheats: F2 there closes it (on another tab it would
  // only switch to Cheats).
  Hold("F2", 800ms);
  ASSERT_TRUE(WaitForOverlay(plain, false)) << "F2 on the Cheats tab did not close the overlay";

  // Another program in front: its F2 is not the game's.
  test_support::TempDir clock_scratch;
  test_support::BackgroundChild clock("/usr/bin/xclock", {"-geometry", "120x120+10+10"}, {}, clock_scratch.path());
  ASSERT_TRUE(clock.started());
  std::string clock_window;
  ASSERT_TRUE(WaitFor(
      [&] {
        const test_support::ChildResult r =
            test_support::RunChild("/usr/bin/xdotool", {"search", "--name", "^xclock$"}, {}, scratch_, 20s);
        clock_window = r.out.substr(0, r.out.find('\n'));
        return !clock_window.empty();
      },
      test_support::kHangLimit));
  Xdotool({"windowfocus", "--sync", clock_window});
  Hold("F2", 800ms);
  std::this_thread::sleep_for(1s);
  Screen behind;
  ASSERT_TRUE(Shot(&behind));
  EXPECT_LT(Changed(plain, behind), kPoints / 10) << "F2 reached the game behind another window";
  clock.Wait(0ms);  // ends it

  CloseDemo();
}

// Quick taps of F2, press and release a few milliseconds apart, mostly fall
// between two frames at a low frame rate: each one toggles the quick cheats
// once all the same.
TEST_F(OverlayLiveXvfbChildProcessTest, EveryQuickTapOfF2TogglesTheCheatsOnceAtALowFrameRate) {
  ASSERT_NO_FATAL_FAILURE(StartDemo("fps_cap = 4\n"));
  Screen plain;
  ASSERT_TRUE(Shot(&plain));
  constexpr int kTaps = 6;
  int toggles = 0;
  bool open = false;
  for (int tap = 0; tap < kTaps; ++tap) {
    Xdotool({"key", "F2"});
    if (WaitForOverlay(plain, !open, 8s)) {
      ++toggles;
      open = !open;
    }
    // A second toggle of the same tap would show here.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(WaitForOverlay(plain, open, 4s)) << "tap " << tap + 1 << " toggled twice";
  }
  EXPECT_EQ(toggles, kTaps) << "taps that toggled the quick cheats";
  if (open) {
    Xdotool({"key", "F2"});
    ASSERT_TRUE(WaitForOverlay(plain, false));
  }
  CloseDemo();
}

// F1 opens the overlay; the keyboard alone walks Dear ImGui's navigation to
// the upscale quality and picks the next one. The choice is saved at once,
// the renderer switches its render size while the game runs, and it stays
// saved after the program ends.
TEST_F(OverlayLiveXvfbChildProcessTest, KeyboardChangesTheUpscaleQualityLiveAndSavesIt) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  Screen plain;
  ASSERT_TRUE(Shot(&plain));
  EXPECT_EQ(Log().find("resized render="), std::string::npos);

  Tap("F1");
  ASSERT_TRUE(WaitForOverlay(plain, true)) << "F1 did not open the overlay";
  // The first tab (Upscaling & Graphics), into its body, down to the second
  // combo (Upscale Quality), open it, one entry down, choose it. The two
  // steps down to the combo go in one burst, mostly between two of the
  // demo's frames: each must count. (Under 2 ms apart SDL would take the
  // second press for the first one's repeat.)
  for (const char* key : {"Down", "space", "Down", "space"}) Tap(key);
  Xdotool({"key", "--delay", "5", "Down", "Down"});
  std::this_thread::sleep_for(1500ms);
  for (const char* key : {"space", "Down", "space"}) Tap(key);

  const std::regex quality("upscale_quality = '([a-z_]+)'");
  std::smatch saved;
  std::string settings;
  ASSERT_TRUE(WaitFor(
      [&] {
        settings = ReadFile(SettingsFile());
        return std::regex_search(settings, saved, quality);
      },
      test_support::kHangLimit))
      << settings;
  EXPECT_EQ(saved[1], "ultra_quality") << settings;
  // Applied while running: the renderer's render size follows (77% of the
  // 1280x960 view).
  EXPECT_TRUE(WaitFor([this] { return Log().find("resized render=986x738") != std::string::npos; },
                      test_support::kHangLimit))
      << Log();

  Tap("F1");
  ASSERT_TRUE(WaitForOverlay(plain, false)) << "F1 did not close the overlay";
  CloseDemo();
  EXPECT_NE(ReadFile(SettingsFile()).find("upscale_quality = 'ultra_quality'"), std::string::npos);
}

// Each way a person clicks a tab switches to it, at the demo's slow frame
// rates: a press held after the pointer came to rest, a quick tap after the
// rest, and a click as the pointer arrives (press and release inside one
// frame). Dear ImGui takes a tab on the press, and only when the tab was
// hovered in the frame before.
TEST_F(OverlayLiveXvfbChildProcessTest, EachWayOfClickingATabSwitchesToIt) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  Screen plain;
  ASSERT_TRUE(Shot(&plain));
  Tap("F1");
  ASSERT_TRUE(WaitForOverlay(plain, true)) << "F1 did not open the overlay";
  // The tab bar's row: Upscaling & Graphics (open), Audio, Controls,
  // Diagnostics and Cheats, each left of its label.
  constexpr int kRow = 282, kFirst = 219;
  constexpr int kTabs[] = {kFirst, 500, 560, 641, 743};
  Screen open;
  ASSERT_TRUE(Shot(&open));
  const uint32_t closed_tab = open.At(500, kRow);
  ASSERT_NE(open.At(kFirst, kRow), closed_tab);
  // The tab at x shows open (or hovered: the pointer's hover colours the
  // tab under it) and every other one closed.
  const auto only_open = [&](int x) {
    Screen now;
    if (!Shot(&now) || now.At(x, kRow) == closed_tab) return false;
    for (const int other : kTabs)
      if (other != x && now.At(other, kRow) != closed_tab) return false;
    return true;
  };
  for (const test_support::Click click : test_support::kEveryClick) {
    SCOPED_TRACE(test_support::ClickName(click));
    for (const int x : {641, 500, 560, 743, kFirst}) {
      std::string error;
      const bool clicked = test_support::ClickAt(
          click, x, kRow,
          [&] {
            Screen now;
            return Shot(&now) && now.At(x, kRow) != closed_tab;
          },
          scratch_, test_support::kHangLimit, &error);
      // A lost click never switches; a loaded machine only draws the frames
      // a click takes more slowly. The first lost one says enough.
      if (!clicked || !WaitFor([&] { return only_open(x); }, test_support::kHangLimit)) {
        ADD_FAILURE() << (clicked ? "the click at x=" + std::to_string(x) + " did not switch the tab" : error);
        break;
      }
    }
  }
  Tap("F1");
  ASSERT_TRUE(WaitForOverlay(plain, false)) << "F1 did not close the overlay";
  CloseDemo();
}

}  // namespace
