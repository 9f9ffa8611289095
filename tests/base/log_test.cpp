/*
 * Tests the process-wide logger. OpenLog picks a file from a folder and a name, LogPrint formats
 * each line with a bracketed time and sends it to stderr and to the file, and LogFlush and
 * CloseLogForTest end a session. The cases cover which levels are kept, append versus truncate on
 * reopen, lines that survive a SIGKILL, and a second process that writes to a pid-named file while
 * Game.log is flock-held. They also cover cutting of long messages and stderr-only output before
 * an open or when the folder cannot be made.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::TempDir;

class LogTest : public testing::Test {
 protected:
  // Closing after every test leaves the shared log closed, so the next test's OpenLog starts with
  // no file open and no lock held.
  void TearDown() override { CloseLogForTest(); }
  TempDir dir;
};

TEST_F(LogTest, DropsLevelsBelowErrorAndFormatsLines) {
  OpenLog((dir / "logs").string(), "Game", false);
  testing::internal::CaptureStderr();
  LogPrint(kLogTrace, "trace %d", 0);
  LogPrint(kLogDebug, "debug %d", 1);
  LogPrint(kLogWarning, "warning %d", 2);
  // Only this line carries a level prefix ("error: "). The trace, debug and warning lines must
  // appear in neither the file nor stderr.
  LogPrint(kLogError, "boot: failed %s", "here");
  // Lines are written through: the file holds the line before LogFlush.
  std::string on_disk = ReadFile(dir / "logs" / "Game.log");
  LogPrint(kLogInfo, "d3d12: info");
  // A bare level value of 7 is still printed, without a prefix, as the expected text below shows.
  LogPrint(7, "above info");
  std::string err = testing::internal::GetCapturedStderr();
  LogFlush();
  std::string file = ReadFile(dir / "logs" / "Game.log");

  // The time is right-aligned: up to eight spaces, the seconds, a dot and three decimals. The
  // pattern therefore holds whatever the clock reads.
  EXPECT_TRUE(std::regex_match(on_disk, std::regex(R"(\[ {0,8}\d+\.\d{3}\] error: boot: failed here\n)")))
      << on_disk;
  std::regex lines(R"(\[ {0,8}\d+\.\d{3}\] error: boot: failed here\n)"
                   R"(\[ {0,8}\d+\.\d{3}\] d3d12: info\n)"
                   R"(\[ {0,8}\d+\.\d{3}\] above info\n)");
  EXPECT_TRUE(std::regex_match(file, lines)) << file;
  // stderr and the file must receive byte-identical text, so each kept line goes to both in the
  // same form.
  EXPECT_EQ(file, err);
  // The time field is nine characters wide.
  EXPECT_EQ(file.find(']'), 10u);
}

TEST_F(LogTest, AppendsAfterRelaunchAndTruncatesOtherwise) {
  OpenLog(dir.path().string(), "Game", false);
  LogPrint(kLogInfo, "first");
  CloseLogForTest();
  // The third argument true opens for append, so "first" from the closed session must still be
  // there.
  OpenLog(dir.path().string(), "Game", true);
  LogPrint(kLogInfo, "Relaunched: %s", "yes");
  LogFlush();
  std::string appended = ReadFile(dir / "Game.log");
  EXPECT_NE(appended.find("first"), std::string::npos);
  EXPECT_NE(appended.find("Relaunched: yes"), std::string::npos);

  CloseLogForTest();
  // Reopening with false truncates, dropping both earlier lines.
  OpenLog(dir.path().string(), "Game", false);
  LogPrint(kLogInfo, "fresh");
  LogFlush();
  std::string fresh = ReadFile(dir / "Game.log");
  EXPECT_EQ(fresh.find("first"), std::string::npos);
  EXPECT_NE(fresh.find("fresh"), std::string::npos);
}

TEST_F(LogTest, AKilledProcessKeepsWhatItLogged) {
  // The child logs once and then dies by SIGKILL, which runs no exit handlers and no flush. The
  // line can only reach the file if LogPrint wrote it to the file itself.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OpenLog(dir.path().string(), "Game", false);
    LogPrint(kLogInfo, "before the kill");
    raise(SIGKILL);
    // _exit keeps the child from returning into the test runner if raise ever returns.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // WIFSIGNALED confirms that the child died by the signal rather than by exiting.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_NE(ReadFile(dir / "Game.log").find("before the kill"), std::string::npos);
}

TEST_F(LogTest, ASecondCopyLeavesTheRunningCopysLogAlone) {
  // The running copy: its file holds lines and its claim.
  test_support::WriteFile(dir / "Game.log", "first copy line\n");
  const int first = open((dir / "Game.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(first, 0);
  // An exclusive flock held on Game.log through this descriptor is what OpenLog has to see as
  // another copy's claim.
  ASSERT_EQ(flock(first, LOCK_EX | LOCK_NB), 0);

  testing::internal::CaptureStderr();
  // With the lock held, OpenLog must leave Game.log untouched and log to Game-<pid>.log instead,
  // saying why on stderr.
  OpenLog(dir.path().string(), "Game", false);
  LogPrint(kLogInfo, "second copy line");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(dir / "Game.log"), "first copy line\n");
  const std::string own = "Game-" + std::to_string(getpid()) + ".log";
  EXPECT_EQ(std::filesystem::path(LogFilePath()).filename(), own);
  EXPECT_NE(ReadFile(dir / own).find("second copy line"), std::string::npos);
  EXPECT_NE(err.find("another running copy writes"), std::string::npos) << err;

  // Once the first copy has ended, the next start takes the file back.
  close(first);
  // Closing the descriptor released the flock. The next OpenLog therefore takes Game.log and,
  // opening without append, empties it.
  CloseLogForTest();
  OpenLog(dir.path().string(), "Game", false);
  EXPECT_EQ(std::filesystem::path(LogFilePath()).filename(), "Game.log");
  EXPECT_EQ(ReadFile(dir / "Game.log"), "");
}

TEST_F(LogTest, LongMessageIsCutButEndsTheLine) {
  OpenLog(dir.path().string(), "Game", false);
  std::string big(5000, 'x');
  LogPrint(kLogInfo, "%s", big.c_str());
  LogFlush();
  std::string file = ReadFile(dir / "Game.log");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\n');
  // 12 prefix characters, then 4095 message bytes, then the newline. The 5000-byte message is cut,
  // but the line still ends. The prefix string only measures the width.
  EXPECT_EQ(file.size(), std::string("[    0.000] ").size() + 4095 + 1);
}

TEST_F(LogTest, LinesBeforeOpenGoToStderrOnly) {
  testing::internal::CaptureStderr();
  // No OpenLog ran in this test and TearDown closed any earlier one, so the line reaches stderr
  // only.
  LogPrint(kLogInfo, "early line");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("early line"), std::string::npos);
  EXPECT_TRUE(LogFilePath().empty());
}

// The terminal is told where the file should be and why there is none.
TEST_F(LogTest, UnopenableFolderFallsBackToStderr) {
  test_support::WriteFile(dir / "blocker", "file, not a folder");
  testing::internal::CaptureStderr();
  // dir/blocker is a regular file, so making dir/blocker/logs fails with ENOTDIR. The message must
  // name the full intended path and the error text.
  OpenLog((dir / "blocker" / "logs").string(), "Game", false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(LogFilePath().empty());
  EXPECT_NE(err.find("Log: cannot write " + (dir / "blocker" / "logs" / "Game.log").string() + ": Not a directory"),
            std::string::npos)
      << err;
}

}  // namespace
