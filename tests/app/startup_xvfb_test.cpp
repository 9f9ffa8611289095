#include "app/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/game_window.h"
#include "base/log.h"
#include "app/settings.h"
#include "app/splash.h"
#include "platform/window/window.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

namespace {

// A 2x2 white BMP (32 bits, bottom-up).
std::string TinyBmp() {
  std::string bmp = "BM";
  auto u32 = [&bmp](uint32_t v) { for (int i = 0; i < 4; ++i) bmp += char(v >> (8 * i)); };
  auto u16 = [&bmp](uint16_t v) { bmp += char(v); bmp += char(v >> 8); };
  u32(54 + 16); u32(0); u32(54);
  u32(40); u32(2); u32(2); u16(1); u16(32); u32(0); u32(16); u32(2835); u32(2835); u32(0); u32(0);
  for (int i = 0; i < 4; ++i) u32(0xFFFFFFFF);
  return bmp;
}

TEST(StartupXvfbTest, ProgramUnderXvfbReadsTheRealDisplay) {
  test_support::XvfbServer xvfb(1280, 1024);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  test_support::TempDir dir, scratch;
  // With a display the program would ask for a disc image in a dialog; a
  // test never waits on one, so the run is non-interactive and time-limited.
  auto result = test_support::RunChild(ZEMTAR_PROGRAM_PATH, {"--non-interactive"},
                                       {{"XBE_EXE_DIR", dir.path().string()}}, scratch.path(),
                                       std::chrono::seconds(60));
  EXPECT_FALSE(result.timed_out) << "waited on a dialog";
  EXPECT_EQ(result.exit_code, 1) << result.err;  // no disc image beside it
  const std::string log = test_support::ReadFile(dir / "logs" / "zemtar.log");
  EXPECT_NE(log.find("Desktop: 1280x1024"), std::string::npos) << log;
  EXPECT_EQ(result.err.find("running headless"), std::string::npos) << result.err;
}

TEST(StartupXvfbTest, GameWindowUnderXvfbIsShownFromTheFirstFrameAndClosesThroughTheLoop) {
  test_support::XvfbServer xvfb(1280, 1024);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  test_support::TempDir dir;
  test_support::ScopedEnv exe("XBE_EXE_DIR", dir.path().string());
  test_support::WriteFile(dir / "splash.bmp", TinyBmp());
  ASSERT_TRUE(platform::InitWindowSystem(platform::Backend::kSdl));
  GetSettings() = Settings{};
  GetSettings().display_mode = kDisplayWindowed;
  GetSettings().width = 640;
  GetSettings().height = 480;

  EXPECT_EQ(OpenGameWindow(), "hdd");
  const platform::WindowHandle window = GetMainWindow();
  ASSERT_NE(platform::NativeWindow(window), nullptr);
  EXPECT_TRUE(SplashVisible());
  EXPECT_FALSE(platform::IsWindowVisible(window));  // hidden until the first frame

  // The presenting guest thread: its first present shows the window, then the
  // overlay's quit closes it.
  std::atomic<bool> shown_when_returned{false};
  std::thread guest([&] {
    CloseSplash();
    shown_when_returned = platform::IsWindowVisible(window);
    RequestMainWindowClose();
  });
  EXPECT_EQ(RunMessageLoop(), 0);
  guest.join();
  EXPECT_TRUE(shown_when_returned);
  EXPECT_FALSE(SplashVisible());
  EXPECT_FALSE(platform::IsWindow(window));
}

}  // namespace
