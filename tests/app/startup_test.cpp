/*
 * Tests startup decisions and shutdown paths. These cover when the launcher is shown, names
 * derived from an instance number, how the message loop treats an earlier quit message, the
 * boot-failure message box, and the line written to the log at process exit. Launcher decisions
 * take callbacks for the Shift key and the image probe, so the test controls their answers and
 * counts how often each is consulted. Window tests reset the headless platform first.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "app/game_window.h"
#include "base/log.h"
#include "app/settings.h"
#include "platform/window/window_headless.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<WideString> Args(std::initializer_list<const char16_t*> list) {
  // The program name comes first, so the switches given start at index 1.
  std::vector<WideString> out{u"Zemtar"};
  for (const char16_t* a : list) out.push_back(a);
  return out;
}

TEST(StartupTest, LauncherRules) {
  test_support::ScopedEnv show("XBE_SHOW_LAUNCHER", std::nullopt);
  test_support::ScopedEnv autotest("XBE_AUTOTEST", std::nullopt);
  int shift_asked = 0, probe_asked = 0;
  bool shift = false, image = true;
  bool interactive = true;
  auto decide = [&](std::vector<WideString> args, bool skip_setting) {
    return ShouldShowLauncher(
        args, [&] { ++shift_asked; return shift; }, [&] { ++probe_asked; return image; },
        skip_setting, interactive);
  };
  EXPECT_TRUE(decide(Args({u"--launcher", u"--no-launcher"}), true));  // rule 1 wins
  EXPECT_FALSE(decide(Args({u"--no-launcher"}), false));
  EXPECT_FALSE(decide(Args({u"--relaunched"}), false));
  EXPECT_TRUE(decide(Args({u"--relaunched="}), false));  // "=" without a value is no switch
  // Only the --relaunched= case consulted Shift, so the recognised switches before it settled the
  // answer without reading the key.
  EXPECT_EQ(shift_asked, 1);
  EXPECT_TRUE(decide(Args({}), false));   // skip_launcher false shows it
  EXPECT_FALSE(decide(Args({}), true));   // skip_launcher true skips it
  shift = true;
  EXPECT_TRUE(decide(Args({}), true));    // Shift held shows it anyway
  shift = false;
  image = false;
  EXPECT_TRUE(decide(Args({}), true));    // no image found: the launcher asks for one
  interactive = false;                    // headless: nobody could answer it
  EXPECT_FALSE(decide(Args({}), false));
  // Even with interactive false, asking to capture the launcher to a BMP still shows it.
  EXPECT_TRUE(decide(Args({u"--capture-launcher-bmp", u"x.bmp"}), false));
  interactive = true;
  {
    test_support::ScopedEnv off("XBE_SHOW_LAUNCHER", std::string("0"));
    test_support::ScopedEnv empty("XBE_AUTOTEST", std::string(""));
    image = true;
    // With the image found again and skip_launcher true, setting XBE_SHOW_LAUNCHER to 0 and
    // XBE_AUTOTEST to an empty value still gives no launcher.
    EXPECT_FALSE(decide(Args({}), true));
  }
  {
    test_support::ScopedEnv on("XBE_AUTOTEST", std::string("1"));
    // A non-empty XBE_AUTOTEST keeps the launcher hidden even though skip_launcher is false and an
    // image is found.
    EXPECT_FALSE(decide(Args({}), false));
  }
}

TEST(StartupTest, InstanceNames) {
  // Instances 0 and 1 share the plain hdd folder, but only instance 0 keeps the bare title. From 1
  // on, the number is appended in brackets.
  EXPECT_EQ(HardDiskFolderName(0), "hdd");
  EXPECT_EQ(HardDiskFolderName(1), "hdd");
  EXPECT_EQ(HardDiskFolderName(2), "hdd2");
  EXPECT_EQ(WindowTitleFor("Zemtar: The Quellmark", 0), "Zemtar: The Quellmark");
  EXPECT_EQ(WindowTitleFor("Zemtar: The Quellmark", 1), "Zemtar: The Quellmark [1]");
  EXPECT_EQ(WindowTitleFor("Zemtar: The Quellmark", 8), "Zemtar: The Quellmark [8]");
}

TEST(StartupTest, AQuitLeftByTheLauncherDoesNotEndTheGameLoop) {
  platform::headless::Reset();
  GetSettings() = Settings{};
  const platform::WindowHandle window = CreateMainWindow();
  platform::PostQuitMessage(0);  // the launcher's window posted this when it went away
  // Another thread asks the window to close. The loop must pass over the quit posted beforehand,
  // keep running until this close, and then return 0.
  std::thread overlay([] { RequestMainWindowClose(); });
  EXPECT_EQ(RunMessageLoop(), 0);
  overlay.join();
  EXPECT_FALSE(platform::IsWindow(window));  // the loop ran until the window closed
}

TEST(StartupTest, BootFailureShowsOneMessageBox) {
  platform::headless::Reset();
  CreateMainWindow();
  // ReportBootFailure returns 1 and must raise exactly one error box, owned by the main window.
  EXPECT_EQ(ReportBootFailure(), 1);
  const auto boxes = platform::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "The game failed to start, see the log in the logs folder.");
  EXPECT_EQ(boxes[0].caption, "Zemtar");
  EXPECT_EQ(boxes[0].flags, platform::kMbIconError);
  EXPECT_EQ(boxes[0].owner, GetMainWindow());
}

TEST(StartupTest, ChildProcessEndsWithTheExitLineLast) {
  test_support::TempDir dir;
  // EXPECT_EXIT runs the block in a child process and matches the regex against its stderr, so the
  // exit line must appear there as well as in the log.
  EXPECT_EXIT(
      {
        OpenLog(dir.path().string(), "exit", false);
        LogPrint(kLogInfo, "before");
        EndProcess(0);
      },
      ::testing::ExitedWithCode(0), "Exit \\(0\\)");
  const std::string log = test_support::ReadFile(dir / "exit.log");
  EXPECT_NE(log.find("before"), std::string::npos);
  // The last 9 characters are exactly "Exit (0)\n", so nothing is logged after the exit line.
  EXPECT_EQ(log.substr(log.size() - 9), "Exit (0)\n") << log;
}

}  // namespace
