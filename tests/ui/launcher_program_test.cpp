/*
 * Runs the built program as a child process with a capture option and a tab, then checks three
 * things: that it exits with 0, that it writes a launcher picture of the window's size, and that
 * its log records a capture with no game launch.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;

// The program itself: the process entry runs the launcher for its options,
// and a capture ends the run without PLAY.
TEST(LauncherProgramTest, CaptureOptionShowsTheLauncherAndWritesItsPicture) {
  test_support::TempDir dir;
  test_support::TempDir scratch;
  const std::string bmp = (dir / "launcher.bmp").string();
  // The log is read under dir, the directory given as XBE_EXE_DIR, while the child works in the
  // separate scratch directory.
  const test_support::ChildResult result = test_support::RunChild(
      ZEMTAR_PROGRAM_PATH, {"--capture-launcher-bmp", bmp, "--launcher-tab=2"},
      {{"XBE_EXE_DIR", dir.path().string()},
       {"XBE_HEADLESS", "1"},
       {"ZEMTAR_DISABLE_UPDATE_CHECK", "1"},
       {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
      scratch.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string picture = ReadFile(bmp);
  // A 54-byte BMP header plus 4 bytes per pixel of a 1180 by 740 window: 54 + 873200 * 4 = 3492854
  // bytes.
  ASSERT_EQ(picture.size(), 54u + 1180u * 740u * 4u) << result.err;
  EXPECT_EQ(picture.substr(0, 2), "BM");
  const std::string log = ReadFile(dir / "logs" / "zemtar.log");
  EXPECT_NE(log.find("launcher: captured BMP"), std::string::npos) << log;
  EXPECT_NE(log.find("launch_game=false"), std::string::npos) << log;
}

}  // namespace
