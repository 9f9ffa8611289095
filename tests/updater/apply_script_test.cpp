/*
 * Checks the shell script that installs a staged update. Its paths must be single-quoted shell
 * words, and a run under /bin/sh must copy the new program over the old folder while keeping the
 * user's files. A failed copy must leave the staging folder and start nothing. The run tests build
 * real folders in a temporary directory and run the script there. LaunchApplyHelper must also
 * refuse to start when no staged executable exists.
 */
#include "updater/apply_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "updater/updater_state.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::WriteFile;
using zemtar::UpdateState;

// Far above any process id the kernel hands out: the wait ends at once.
constexpr uint32_t kEndedProcessId = 0x7ffffff0;

// The trailing comment line makes the file over 4200 bytes long without changing what it runs.
// Owner-execute is set so the script can launch it.
void WriteExecutable(const fs::path& path, const std::string& script) {
  fs::create_directories(path.parent_path());
  WriteFile(path, script + "\n#" + std::string(4200, 'x') + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Polls for a file that the launched program creates, up to test_support::kHangLimit.
bool WaitForFile(const fs::path& path) {
  return test_support::WaitFor([&] { return fs::exists(path); }, test_support::kHangLimit);
}

TEST(ApplyScriptTest, PathsAreSingleQuotedWords) {
  // A trailing slash is dropped except for the root.
  EXPECT_EQ(zemtar::ToScriptPath("/opt/zemtar/"), "'/opt/zemtar'");
  EXPECT_EQ(zemtar::ToScriptPath("/"), "'/'");
  // Each single quote becomes '\'' so that $(...) and backticks stay literal text inside the
  // quotes.
  EXPECT_EQ(zemtar::ToScriptPath("/home/o'neil/$(rm -rf ~)/`x`"), "'/home/o'\\''neil/$(rm -rf ~)/`x`'");
  std::string script = zemtar::WriteApplyScript("/opt/a b/", "/opt/a b/update_staging/extracted",
                                                "/opt/a b/update_staging", 4242);
  EXPECT_NE(script.find("WAIT_PID=4242\n"), std::string::npos);
  EXPECT_NE(script.find("TARGET_DIR='/opt/a b'\n"), std::string::npos);
  // /bin/sh would read a carriage return as part of each word.
  EXPECT_EQ(script.find('\r'), std::string::npos);
}

class ApplyScriptRunTest : public ::testing::Test {
 protected:
  // The target name holds a space, an apostrophe and $HOME, so a real run exercises the quoting.
  fs::path Target() const { return dir / "Zemtar Game's $HOME"; }
  fs::path Stage() const { return Target() / "update_staging"; }
  fs::path Staged() const { return Stage() / "extracted" / "pkg"; }

  int RunScript(uint32_t pid = kEndedProcessId) {
    WriteFile(dir / "apply.sh", zemtar::WriteApplyScript(Target(), Staged(), Stage(), pid));
    // std::system returns the shell's exit status, and 0 means the script finished without error.
    return std::system(("/bin/sh '" + (dir / "apply.sh").string() + "'").c_str());
  }

  test_support::TempDir dir;
};

TEST_F(ApplyScriptRunTest, CopiesTheNewProgramAndKeepsTheUsersFiles) {
  // The old program folder.
  WriteFile(Target() / "settings.toml", "mine");
  WriteFile(Target() / "hdd" / "save.bin", "save");
  WriteFile(Target() / "game.iso", "disc");
  WriteFile(Target() / "Zemtar.so", "old game code");
  WriteFile(Target() / "compiler" / "work" / "Zemtar" / "built.txt", "stamp");
  WriteFile(Target() / "data" / "old.pak", "old");
  // The staged update, with files that must not be copied.
  WriteExecutable(Staged() / "Zemtar", "#!/bin/sh\ntouch \"$PWD/started\"");
  WriteFile(Staged() / "data" / "old.pak", "new");
  WriteFile(Staged() / "data" / "more.pak", "more");
  WriteFile(Staged() / "data" / "deep" / "a b's.pak", "deep");
  WriteFile(Staged() / "data" / "deep" / "settings.toml", "theirs");
  WriteFile(Staged() / "settings.toml", "theirs");
  WriteFile(Staged() / "hdd" / "save.bin", "theirs");
  WriteFile(Staged() / "sub" / "work" / "tmp.o", "x");
  WriteFile(Staged() / "Extra.ISO", "x");

  // The staged program creates started in its working directory, so finding that file in the
  // target shows the script started it from there.
  ASSERT_EQ(RunScript(), 0);
  EXPECT_TRUE(WaitForFile(Target() / "started"));
  EXPECT_EQ(ReadFile(Target() / "data" / "old.pak"), "new");
  EXPECT_EQ(ReadFile(Target() / "data" / "more.pak"), "more");
  EXPECT_EQ(ReadFile(Target() / "data" / "deep" / "a b's.pak"), "deep");
  // Staged settings.toml, save data and ISO files are not copied at any depth, and the ISO check
  // ignores case. A work folder is skipped as well.
  EXPECT_FALSE(fs::exists(Target() / "data" / "deep" / "settings.toml"));
  EXPECT_FALSE(fs::exists(Target() / ".update-new"));
  EXPECT_EQ(ReadFile(Target() / "settings.toml"), "mine");
  EXPECT_EQ(ReadFile(Target() / "hdd" / "save.bin"), "save");
  EXPECT_EQ(ReadFile(Target() / "game.iso"), "disc");
  EXPECT_FALSE(fs::exists(Target() / "Extra.ISO"));
  EXPECT_FALSE(fs::exists(Target() / "sub" / "work"));
  // The old program's files that are not user files are gone after the run.
  EXPECT_FALSE(fs::exists(Target() / "Zemtar.so"));
  EXPECT_FALSE(fs::exists(Target() / "compiler" / "work" / "Zemtar" / "built.txt"));
  EXPECT_TRUE(fs::is_directory(Target() / "assets"));
  // On success the staging folder is removed.
  EXPECT_FALSE(fs::exists(Stage()));
}

TEST_F(ApplyScriptRunTest, ACopyFailureStopsBeforeStartingAnything) {
  WriteExecutable(Staged() / "Zemtar", "#!/bin/sh\ntouch \"$PWD/started\"");
  WriteFile(Staged() / "data" / "x.pak", "x");
  // A file where the data folder must go makes the copy fail.
  WriteFile(Target() / "data", "a file where a folder must go");
  EXPECT_NE(RunScript(), 0);
  EXPECT_TRUE(fs::exists(Stage()));
  EXPECT_FALSE(fs::exists(Target() / "started"));
}

class LaunchApplyHelperTest : public ::testing::Test {
 protected:
  // The updater is global state, so it is reset on both sides of each test.
  void SetUp() override { zemtar::ResetUpdaterForTesting(); }
  void TearDown() override { zemtar::ResetUpdaterForTesting(); }

  void SetStaged(UpdateState state, const fs::path& payload) {
    std::lock_guard<std::mutex> lock(zemtar::Updater().status_mutex);
    zemtar::Updater().status.state = state;
    zemtar::Updater().staged_payload_dir = payload;
    zemtar::Updater().staging_dir = dir / "update_staging";
  }

  test_support::TempDir dir;
  // XBE_EXE_DIR is set to the temporary folder for the test's lifetime.
  test_support::ScopedEnv exe_dir{"XBE_EXE_DIR", dir.path().string()};
};

TEST_F(LaunchApplyHelperTest, NeedsAStagedProgram) {
  fs::create_directories(dir / "update_staging" / "extracted");
  // When the state is not ReadyToRestart the call does nothing and leaves the state as it was.
  SetStaged(UpdateState::UpdateAvailable, dir / "update_staging" / "extracted");
  EXPECT_FALSE(zemtar::LaunchApplyHelper());
  EXPECT_EQ(zemtar::GetUpdateStatusSnapshot().state, UpdateState::UpdateAvailable);

  // The right state, but the payload folder has no executable: the call sets Error with a message
  // and writes no script.
  SetStaged(UpdateState::ReadyToRestart, dir / "update_staging" / "extracted");
  EXPECT_FALSE(zemtar::LaunchApplyHelper());
  zemtar::UpdateStatusSnapshot s = zemtar::GetUpdateStatusSnapshot();
  EXPECT_EQ(s.state, UpdateState::Error);
  EXPECT_EQ(s.status_message, "Staged executable missing. Please re-run Check for Updates.");
  EXPECT_FALSE(fs::exists(dir / "update_staging" / zemtar::kApplyScriptName));
}

}  // namespace
