/*
 * Tests the startup splash screen against the headless window platform. Each test writes splash
 * images into a temporary folder that XBE_EXE_DIR points at, calls ShowSplash, and then inspects
 * the resulting window, found by its class name. The cases cover which image is chosen, where the
 * window is placed, when nothing is shown, and how CloseSplash holds the splash for a while before
 * showing the game window. That hold is driven by an injected clock.
 */
#include "app/splash.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <vector>

#include "base/command_line.h"
#include "app/game_window.h"
#include "app/settings.h"
#include "platform/window/window_headless.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

void WriteImage(const std::filesystem::path& path, int width, int height) {
  // Every byte is 0x80, so each pixel is mid grey at half alpha. The extension picks PNG, and any
  // other path is written as BMP.
  std::vector<uint8_t> rgba(size_t(width) * height * 4, 0x80);
  if (path.extension() == ".png")
    stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4);
  else
    stbi_write_bmp(path.c_str(), width, height, 4, rgba.data());
}

// Scans handles 1 to 63 for a live window of the splash class. It returns 0 when none is found,
// which the tests use to check that no splash exists.
platform::WindowHandle SplashWindow() {
  // The splash is the only window these tests create besides the game window.
  for (platform::WindowHandle h = 1; h < 64; ++h)
    if (platform::GetWindowState(h).class_name == "ZemtarSplash" && platform::IsWindow(h)) return h;
  return 0;
}

class SplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::headless::Reset();
    // Settings and the command line go back to defaults with no relaunch switch, and any splash
    // left from an earlier test is destroyed.
    GetSettings() = Settings{};
    SetRawCommandLine(u"Zemtar");
    DestroySplash();
  }
  void TearDown() override {
    DestroySplash();
    SetSplashClockForTest(nullptr);
  }
  test_support::TempDir dir_;
  // Declared after dir_, so the folder exists before its path is put into the environment.
  test_support::ScopedEnv exe_dir_{"XBE_EXE_DIR", dir_.path().string()};
};

TEST_F(SplashTest, BmpBeforePngAndCentredOnThePrimaryScreen) {
  WriteImage(dir_ / "splash.bmp", 2, 2);
  WriteImage(dir_ / "splash.png", 4, 3);
  ASSERT_TRUE(ShowSplash());
  platform::WindowState s = platform::GetWindowState(SplashWindow());
  // A 2x2 image at left 959 and top 539 has its centre at (960, 540) on the headless primary
  // screen. Its size also shows the BMP was used over the 4x3 PNG.
  EXPECT_EQ(s.rect, (platform::Rect{959, 539, 961, 541}));
  EXPECT_EQ(s.title, "Zemtar: The Quellmark");
  EXPECT_EQ(s.ex_style, platform::kExStyleLayered);
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(s.topmost);  // raised once, then made an ordinary window again
  ASSERT_EQ(s.pixels.size(), 4u);
  // Premultiplying grey 0x80 by alpha 0x80 gives 128*128/255, about 64, so each colour channel
  // reads 0x40.
  EXPECT_EQ(s.pixels[0], 0x80404040u);  // premultiplied
}

TEST_F(SplashTest, ACorruptBmpFallsBackToThePng) {
  test_support::WriteFile(dir_ / "splash.bmp", "BM not really");
  WriteImage(dir_ / "splash.png", 4, 3);
  ASSERT_TRUE(ShowSplash());
  EXPECT_EQ(platform::GetWindowState(SplashWindow()).rect.width(), 4);
}

TEST_F(SplashTest, NoImageOrARelaunchShowsNothing) {
  EXPECT_FALSE(ShowSplash());
  WriteImage(dir_ / "splash.png", 4, 3);
  SetRawCommandLine(u"Zemtar --relaunched");
  EXPECT_FALSE(ShowSplash());
  EXPECT_EQ(SplashWindow(), 0u);
}

TEST_F(SplashTest, ALargerImageSitsAtANegativeOffset) {
  platform::DisplayInfo tiny;
  tiny.device_name = "DISPLAY1";
  tiny.primary = true;
  tiny.monitor = {0, 0, 2, 2};
  platform::headless::SetDisplays({tiny});
  WriteImage(dir_ / "splash.png", 4, 3);
  ASSERT_TRUE(ShowSplash());
  // On the 2x2 screen the 4x3 image starts at (2-4)/2 = -1 across and at (2-3)/2, which truncates
  // to 0, down.
  EXPECT_EQ(platform::GetWindowState(SplashWindow()).rect, (platform::Rect{-1, 0, 3, 3}));
}

TEST_F(SplashTest, FirstPresentWaitsOutTheSecondThenShowsTheGameWindow) {
  struct Case {
    int64_t first_present_after_ns;
    int64_t expected_wait_ns;
  };
  // The clock starts at 10^12 ns. A first present 0.2 s after showing must sleep 0.8 s more, while
  // one 3 s later sleeps nothing.
  for (Case c : {Case{200'000'000, 800'000'000}, Case{3'000'000'000, 0}}) {
    platform::headless::Reset();
    int64_t now = 1'000'000'000'000;
    int64_t slept = 0;
    SplashClock clock{[&] { return now; }, [&](uint32_t ms) {
                        now += int64_t(ms) * 1'000'000;
                        slept += int64_t(ms) * 1'000'000;
                      }};
    SetSplashClockForTest(&clock);
    WriteImage(dir_ / "splash.png", 4, 3);
    platform::WindowHandle game = CreateMainWindow();
    ASSERT_TRUE(ShowSplash());
    now += c.first_present_after_ns;
    CloseSplash();
    EXPECT_EQ(slept, c.expected_wait_ns);
    EXPECT_TRUE(platform::IsWindowVisible(game));
    EXPECT_FALSE(SplashVisible());
    EXPECT_EQ(SplashWindow(), 0u);
    CloseSplash();  // later presents return at once
    EXPECT_EQ(slept, c.expected_wait_ns);
  }
}

}  // namespace
