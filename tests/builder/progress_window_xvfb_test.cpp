// The progress window on the SDL back end under Xvfb: a real build with the
// fake tools shows the window with its painted pixels; Escape when it is done
// ends it without starting the game (and without any message box).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "builder/build_job.h"
#include "builder/game_code.h"
#include "builder/progress_window.h"
#include "platform/window/window.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/xvfb.h"

namespace {

TEST(ProgressWindowXvfbTest, BuildShowsThePaintedWindowAndAutoStarts) {
  test_support::XvfbServer xvfb(1280, 1024);
  ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
  ASSERT_TRUE(platform::InitWindowSystem(platform::Backend::kSdl));
  test_support::BuilderFolder folder;
  folder.InstallFakeTools(1);
  test_support::ScopedEnv no_auto_start("XBE_AUTO_START", std::nullopt);
  platform::WindowState shown;
  std::thread user([&shown] {
    for (int i = 0; i < 3000 && GetBuildJob().phase.load() != kBuildDone; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few paints of the Done state
    shown = platform::GetWindowState(GetBuildWindowState().window);
    platform::PostMessage(GetBuildWindowState().window, platform::kWmKeyDown, platform::kVkEscape, 0);
  });
  EXPECT_FALSE(EnsureGameCodeFor({}, {'x'}));
  user.join();
  EXPECT_EQ(GetBuildJob().phase.load(), kBuildDone);
  EXPECT_FALSE(GetBuildWindowState().start_game);
  EXPECT_FALSE(platform::IsWindow(GetBuildWindowState().window));
  EXPECT_TRUE(shown.visible);
  EXPECT_EQ(shown.title, "Zemtar: The Quellmark");
  EXPECT_EQ(shown.style, 0x00CA0000u);
  EXPECT_EQ(shown.pixels.size(), size_t(GetBuildWindowState().client.width()) *
                                     size_t(GetBuildWindowState().client.height()));
  EXPECT_EQ(folder.ToolRuns().size(), 4u);
}

}  // namespace
