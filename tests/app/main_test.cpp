#include <gtest/gtest.h>

#include <string>

#include "base/command_line.h"
#include "app/settings_file.h"
#include "platform/thread/thread.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::RunChild;
using test_support::TempDir;
using test_support::WriteFile;

const char* const kSample = R"(display_mode = "windowed"
width = 1600
height = 900
fps_cap = 50
vsync = false
upscaler = "cas"
render_percent = 80
upscale_sharpness = 60
master_volume = 70
join_ip = "10.0.0.2"
iso_path = "/games/Zemtar.iso"
)";

class MainChildProcessTest : public testing::Test {
 protected:
  test_support::ChildResult Run(const std::vector<std::string>& args) {
    return RunChild(ZEMTAR_PROGRAM_PATH, args,
                    {{"XBE_EXE_DIR", dir.path().string()}, {"XBE_HEADLESS", "1"}}, scratch.path());
  }
  TempDir dir;
  TempDir scratch;
};

TEST_F(MainChildProcessTest, SaveSettingsExitWritesAFileThatLoadsBackIdentical) {
  WriteFile(dir / "settings.toml", kSample);
  auto first = Run({"--save-settings-exit", "--fps-cap", "30", "--upscaler", "dlss"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "") << "the settings save prints nothing";
  EXPECT_NE(ReadFile(dir / "logs" / "zemtar.log").find("save_settings_exit: ok"), std::string::npos);
  const std::string written = ReadFile(dir / "settings.toml");

  // Loaded back in this process: the file's values, not the run-only ones.
  test_support::ScopedEnv path("XBE_SETTINGS_PATH", (dir / "settings.toml").string());
  test_support::ScopedEnv fps("XBE_FPS_CAP", std::nullopt);
  test_support::ScopedEnv vsync("XBE_VSYNC", std::nullopt);
  SetRawCommandLine(u"Zemtar");
  ResetSettingsForTest();
  LoadSettings();
  const Settings& s = GetSettings();
  EXPECT_EQ(s.display_mode, kDisplayWindowed);
  EXPECT_EQ(s.width, 1600u);
  EXPECT_EQ(s.height, 900u);
  EXPECT_EQ(s.fps_cap, 50u);
  EXPECT_FALSE(s.vsync);
  EXPECT_EQ(s.present_mode, kPresentVrr);
  EXPECT_EQ(s.upscaler, kUpscalerCas);
  EXPECT_EQ(s.render_percent, 80u);
  EXPECT_EQ(s.upscale_quality, kQualityCustom);
  EXPECT_EQ(s.upscale_sharpness, 60u);
  EXPECT_EQ(s.master_volume, 70u);
  EXPECT_EQ(s.join_ip, "10.0.0.2");
  EXPECT_EQ(s.iso_path, "/games/Zemtar.iso");
  ResetSettingsForTest();

  // Saving what was written writes the same bytes again.
  auto second = Run({"--save-settings-exit"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(ReadFile(dir / "settings.toml"), written);
}

TEST_F(MainChildProcessTest, SaveSettingsExitReportsAFailedSave) {
  std::filesystem::create_directories(dir / "settings.toml" / "occupied");
  auto result = Run({"--save-settings-exit"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(ReadFile(dir / "logs" / "zemtar.log").find("save_settings_exit: failed"),
            std::string::npos);
}

// Without a disc image beside the program every run below ends at the
// choice of the image, with exit code 1, after the start-up lines.
TEST_F(MainChildProcessTest, LogIsPerInstanceAndAppendedAfterRelaunch) {
  EXPECT_EQ(Run({}).exit_code, 1);
  EXPECT_EQ(Run({"--instance", "2"}).exit_code, 1);
  EXPECT_NE(ReadFile(dir / "logs" / "zemtar.log").find("Settings:"), std::string::npos);
  EXPECT_NE(ReadFile(dir / "logs" / "zemtar-2.log").find("Settings:"), std::string::npos);

  EXPECT_EQ(Run({"--relaunched"}).exit_code, 1);
  const std::string relaunched = ReadFile(dir / "logs" / "zemtar.log");
  EXPECT_NE(relaunched.find("Settings:"), std::string::npos) << "appended, not truncated";
  EXPECT_NE(relaunched.find("Relaunched: default.xbe"), std::string::npos);

  EXPECT_EQ(Run({}).exit_code, 1);
  EXPECT_EQ(ReadFile(dir / "logs" / "zemtar.log").find("Relaunched"), std::string::npos);
}

// A start that ends before the game, while the update check it began still
// runs, ends with its own exit code: no thread the program started runs on
// into the C run-time's clean-up of the libraries at exit. With every thread
// on one processor the check is often still starting when the start ends.
TEST_F(MainChildProcessTest, AnEndBeforeTheGameLeavesNoThreadToCrashIn) {
  const uint64_t own = platform::CurrentThreadAffinityMask();
  ASSERT_NE(own, 0u);
  int error = 0;
  // Its lowest processor alone, which the child inherits.
  ASSERT_TRUE(platform::PinCurrentThread(own & -own, error)) << error;
  for (int start = 0; start < 30; ++start) {
    const test_support::ChildResult run = Run({"--relaunched"});
    EXPECT_EQ(run.exit_code, 1) << "start " << start << (run.timed_out ? " hung" : "") << "\n" << run.err;
    if (run.exit_code != 1) break;
  }
  EXPECT_TRUE(platform::PinCurrentThread(own, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "CrashDumps"));
}

}  // namespace
