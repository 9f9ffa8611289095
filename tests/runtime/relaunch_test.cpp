#include "runtime/relaunch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "title/game_descriptor.h"

namespace {

using test_support::ReadFile;
using test_support::RunChild;
using test_support::TempDir;

TEST(RelaunchTest, TranslatedImageNames) {
  static GameDescriptor title;
  title.base_name = u"Test";
  title.images = {{"default.xbe", "Zemtar"}, {"extra.XBE", "Extra"}};
  SetGameDescriptorForTest(&title);
  struct Case {
    const char* path;
    const char* module;
  };
  const Case cases[] = {
      {"\\Device\\CdRom0\\DEFAULT.XBE", "Zemtar"},
      {"d:;default.xbe", "Zemtar"},
      {"default.xbe", "Zemtar"},
      {"\\Device\\CdRom0\\mydefault.xbe", nullptr},
      {"d:/default.xbe", nullptr},
      {"\\Device\\CdRom0\\Extra.xbe", "Extra"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const char* module = runtime::IsTranslatedImage(c.path);
    EXPECT_STREQ(module, c.module) << c.path;
  }
  EXPECT_EQ(HandoverEventName(4242), "Local\\TestHandover-4242");
  SetGameDescriptorForTest(nullptr);
}

TEST(RelaunchTest, NewCommandLine) {
  struct Case {
    const char16_t* running;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"C:\\Games\\Zemtar.exe", u"\"/opt/z/Next\" --relaunched"},
      {u"\"C:\\My Games\\Zemtar.exe\" --iso a.iso", u"\"/opt/z/Next\" --iso a.iso --relaunched"},
      {u"Zemtar --relaunched --instance 2", u"\"/opt/z/Next\" --relaunched --instance 2"},
      {u"\"unterminated --iso x", u"\"/opt/z/Next\" --relaunched"},
      {u"", u"\"/opt/z/Next\" --relaunched"},
      {u"Zemtar --iso /x--relaunched.iso", u"\"/opt/z/Next\" --iso /x--relaunched.iso --relaunched"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime::RelaunchCommandLine(c.running, "/opt/z/Next"), c.expected);
  }
}

// Child-process tests: the first instance of relaunch_test_program reboots
// into "Relaunchee", a link to the same program in the test's folder.
class RelaunchChildProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_symlink(RELAUNCH_TEST_PROGRAM, dir / "Relaunchee");
  }

  test_support::ChildResult Run(std::vector<std::pair<std::string, std::string>> env) {
    env.push_back({"XBE_EXE_DIR", dir.path().string()});
    const auto start = std::chrono::steady_clock::now();
    test_support::ChildResult result = RunChild(RELAUNCH_TEST_PROGRAM, {"--iso", "a b.iso"}, env, dir.path());
    elapsed = std::chrono::steady_clock::now() - start;
    return result;
  }
  std::string Log() { return ReadFile(dir / "logs" / "relaunch.log"); }

  TempDir dir;
  std::chrono::steady_clock::duration elapsed{};
};

TEST_F(RelaunchChildProcessTest, NewInstanceTakesOverThroughTheHandoverEvent) {
  test_support::ChildResult old_instance = Run({{"RELAUNCH_NEW_INSTANCE", "signal"}});
  EXPECT_EQ(old_instance.exit_code, 0) << old_instance.err;
  // The old instance ended only after the new one had signalled, and the new
  // one wrote its marker before signalling.
  const std::string marker = ReadFile(dir / "new.txt");
  EXPECT_NE(marker.find("pending=1"), std::string::npos) << marker;
  EXPECT_NE(marker.find("[--iso] [a b.iso] [--relaunched]"), std::string::npos) << marker;
  EXPECT_NE(marker.find("Relaunchee]"), std::string::npos) << marker;
}

// A disc chosen in the launcher stays the disc of the run in the new
// instance, although the command line it inherits names another.
TEST_F(RelaunchChildProcessTest, NewInstanceKeepsTheDiscChosenForTheRun) {
  test_support::ChildResult old_instance =
      Run({{"RELAUNCH_NEW_INSTANCE", "signal"}, {"RELAUNCH_CHOSEN_DISC", "/discs/chosen one.iso"}});
  EXPECT_EQ(old_instance.exit_code, 0) << old_instance.err;
  const std::string marker = ReadFile(dir / "new.txt");
  EXPECT_NE(marker.find(" disc=/discs/chosen one.iso"), std::string::npos) << marker;
  EXPECT_NE(marker.find("[--iso] [a b.iso] [--relaunched]"), std::string::npos) << marker;
}

TEST_F(RelaunchChildProcessTest, OldInstanceStopsWaitingAfterItsTimeOut) {
  test_support::ChildResult old_instance =
      Run({{"RELAUNCH_NEW_INSTANCE", "silent"}, {"RELAUNCH_TIMEOUT_MS", "300"}});
  // The new instance is still waiting for "release" here, so it never
  // signalled: the old one ended on its time-out.
  EXPECT_EQ(old_instance.exit_code, 0) << old_instance.err;
  EXPECT_GE(elapsed, std::chrono::milliseconds(300));
  // The new instance may still be starting on a loaded machine: its marker
  // is what counts, not how soon it appears. When it starts later than the
  // time-out the handover is already gone, so either pending value is right.
  std::string marker;
  ASSERT_TRUE(test_support::WaitFor(
      [&] {
        marker = ReadFile(dir / "new.txt");
        return marker.find(" pending=") != std::string::npos;
      },
      test_support::kHangLimit))
      << marker;
  // Let the new instance go and see it end before the folder is removed.
  test_support::WriteFile(dir / "release", "");
  const std::filesystem::path proc = "/proc/" + marker.substr(0, marker.find(' '));
  test_support::WaitFor([&] { return !std::filesystem::exists(proc); }, test_support::kHangLimit);
}

TEST_F(RelaunchChildProcessTest, NewInstanceThatEndsAtOnceEndsTheWait) {
  // A handover time-out far past the child's own limit: only the new
  // instance's end can end the wait before the child is called hung.
  test_support::ChildResult old_instance =
      Run({{"RELAUNCH_NEW_INSTANCE", "exit"}, {"RELAUNCH_TIMEOUT_MS", "3600000"}});
  EXPECT_FALSE(old_instance.timed_out) << "the wait outlived the new instance";
  EXPECT_EQ(old_instance.exit_code, 0) << old_instance.err;
}

TEST_F(RelaunchChildProcessTest, NewInstanceThatCannotStartEndsWithAnError) {
  test_support::ChildResult old_instance = Run({{"RELAUNCH_MODULE", "Missing"}});
  EXPECT_EQ(old_instance.exit_code, 1);
  EXPECT_NE(Log().find("error: relaunch: cannot start Missing (2)\n"), std::string::npos)
      << Log();
  EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
}

TEST_F(RelaunchChildProcessTest, ImageWithoutTranslatedCodeEndsTheProcess) {
  test_support::ChildResult old_instance = Run({{"RELAUNCH_LAUNCH_PATH", "\\Device\\CdRom0\\other.xbe"}});
  EXPECT_EQ(old_instance.exit_code, 0);
  EXPECT_NE(Log().find("Exit (0)"), std::string::npos) << Log();
  EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
}

}  // namespace
