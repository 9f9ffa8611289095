/*
 * Tests the monitor helpers against displays faked by the headless window platform. Each test sets
 * up displays or settings, then checks display labels, which monitor the settings select, output
 * and render sizes, and the merged list of display modes. SetUp clears the fake displays and the
 * global settings before every test, so nothing carries over from one test to the next.
 */
#include "app/monitors.h"

#include <gtest/gtest.h>

#include "app/game_window.h"
#include "app/settings.h"
#include "platform/window/window_headless.h"

namespace {

// Builds one display starting at x = `left` and y = 0, with its work area equal to its monitor
// rectangle and identical current and desktop modes at 32 bits; for example, left 2560 with width
// 1920 puts the right edge at 4480.
platform::DisplayInfo MakeDisplay(const char* name, const char* device_string, bool primary,
                                  int32_t left, uint32_t width, uint32_t height, uint32_t hz) {
  platform::DisplayInfo d;
  d.device_name = name;
  d.device_string = device_string;
  d.primary = primary;
  d.monitor = {left, 0, left + int32_t(width), int32_t(height)};
  d.work = d.monitor;
  d.has_current_mode = d.has_desktop_mode = true;
  d.current_mode = d.desktop_mode = {width, height, 32, hz};
  return d;
}

class MonitorsTest : public ::testing::Test {
 protected:
  // The headless displays and GetSettings() are shared across the whole process, so both must be
  // reset before each test.
  void SetUp() override {
    platform::headless::Reset();
    GetSettings() = Settings{};
  }
};

TEST_F(MonitorsTest, LabelsNameNumberModePrimaryAndDevice) {
  platform::headless::SetDisplays(
      {MakeDisplay("DISPLAY1", "Generic Monitor", true, 0, 2560, 1440, 144),
       MakeDisplay("DISPLAY2", "", false, 2560, 1920, 1080, 60)});
  std::vector<MonitorInfo> monitors = EnumerateMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  // The device string is added only when it is not empty, and the display number follows the order
  // in the list, starting at 1.
  EXPECT_EQ(monitors[0].label, "Display 1: 2560x1440 @ 144 Hz (Primary) - Generic Monitor");
  EXPECT_EQ(monitors[1].label, "Display 2: 1920x1080 @ 60 Hz");
  EXPECT_EQ(monitors[1].device_name, "DISPLAY2");
  EXPECT_EQ(monitors[1].refresh_hz, 60u);
  EXPECT_TRUE(monitors[0].primary);
}

TEST_F(MonitorsTest, SelectedMonitorFollowsTheSettingOrFallsBackToPrimary) {
  platform::headless::SetDisplays({MakeDisplay("DISPLAY1", "", true, 0, 1920, 1080, 60),
                                   MakeDisplay("DISPLAY2", "", false, 1920, 2560, 1440, 60)});
  // With no monitor setting, the primary display (number 1) is chosen.
  EXPECT_EQ(SelectedMonitor(), 1u);
  GetSettings().monitor = "DISPLAY2";
  EXPECT_EQ(SelectedMonitor(), 2u);
  EXPECT_EQ(SelectedDesktopResolution(), (PixelSize{2560, 1440}));
  GetSettings().monitor = "display2";  // case-sensitive: no match
  EXPECT_EQ(SelectedMonitor(), 1u);
}

TEST_F(MonitorsTest, TargetOutputSizeRules) {
  const PixelSize desktop{1920, 1080};
  // In windowed mode, a height of 0 falls back to the desktop size; borderless mode ignores width
  // and height.
  EXPECT_EQ(TargetOutputSizeFor(kDisplayWindowed, 1600, 0, desktop), desktop);
  EXPECT_EQ(TargetOutputSizeFor(kDisplayWindowed, 1600, 900, desktop), (PixelSize{1600, 900}));
  EXPECT_EQ(TargetOutputSizeFor(kDisplayFullscreen, 1600, 900, desktop), (PixelSize{1600, 900}));
  EXPECT_EQ(TargetOutputSizeFor(kDisplayBorderless, 1600, 900, desktop), desktop);
}

TEST_F(MonitorsTest, OutputSizeIsRecomputedWhenItsInputsChange) {
  Settings& s = GetSettings();
  // The size is checked after every change, so a stale value left over from the last call would
  // fail here.
  EXPECT_EQ(OutputSize(), (PixelSize{1920, 1080}));
  s.display_mode = kDisplayWindowed;
  s.width = 1280;
  s.height = 720;
  EXPECT_EQ(OutputSize(), (PixelSize{1280, 720}));
  s.height = 800;
  EXPECT_EQ(OutputSize(), (PixelSize{1280, 800}));
  s.display_mode = kDisplayBorderless;
  platform::headless::SetDisplays({MakeDisplay("DISPLAY1", "", true, 0, 2560, 1440, 60)});
  EXPECT_EQ(OutputSize(), (PixelSize{2560, 1440}));
}

TEST_F(MonitorsTest, Widescreen) {
  // A 3:2 size (1440x960) counts as widescreen, but 5:4 (1280x1024) does not.
  EXPECT_TRUE(IsWidescreen({1280, 720}));
  EXPECT_TRUE(IsWidescreen({1920, 1080}));
  EXPECT_TRUE(IsWidescreen({1440, 960}));
  EXPECT_FALSE(IsWidescreen({640, 480}));
  EXPECT_FALSE(IsWidescreen({1280, 1024}));
}

TEST_F(MonitorsTest, RenderScale) {
  // 1080/480 at 100 percent gives 2.25, while 100/4800 at 33 percent works out near 0.007 and is
  // expected to stay at 0.1.
  EXPECT_FLOAT_EQ(RenderScaleFor(480, 100, 1080), 2.25f);
  EXPECT_FLOAT_EQ(RenderScaleFor(0, 100, 1080), 1.0f);
  EXPECT_FLOAT_EQ(RenderScaleFor(4800, 33, 100), 0.1f);
}

TEST_F(MonitorsTest, DisplayModesMergeDriverAndStandardSizes) {
  platform::DisplayInfo d = MakeDisplay("DISPLAY1", "", true, 0, 1920, 1080, 60);
  d.modes = {{1920, 1080, 32, 60}, {1920, 1080, 32, 144}, {1280, 720, 32, 60},
             {800, 600, 32, 60},   {1024, 768, 16, 60},   {600, 400, 32, 60}};
  platform::headless::SetDisplays({d});
  // 1920x1080 appears once even though the driver lists two refresh rates; the 16-bit 1024x768 and
  // 600x400 modes are absent, and the list is sorted by size.
  std::vector<PixelSize> expected = {{640, 480},   {800, 600},  {960, 720},  {1280, 720},
                                     {1280, 800},  {1600, 900}, {1920, 1080}};
  EXPECT_EQ(EnumerateDisplayModes(""), expected);
  EXPECT_EQ(EnumerateDisplayModes("DISPLAY1"), expected);
}

}  // namespace
