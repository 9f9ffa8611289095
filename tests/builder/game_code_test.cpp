/*
 * Drives EnsureGameCodeFor against a temporary builder folder with fake tools under the headless
 * window back end. The tests check when it decides to translate and build, which message boxes it
 * shows, and when it refuses to start or waits. Each test reads back three kinds of evidence: the
 * tool runs the fake tools record, the message-box texts the headless back end captured, and files
 * such as work/built.txt. The fixture sets XBE_AUTO_START, so a successful build goes on without
 * waiting for a user at the progress window.
 */
#include "builder/game_code.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "builder/build_job.h"
#include "builder/build_paths.h"
#include "builder/build_stamp.h"
#include "builder/progress_window.h"
#include "base/command_line.h"
#include "base/log.h"
#include "platform/process/named_lock.h"
#include "platform/window/window_headless.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/scoped_env.h"
#include "title/game_descriptor.h"

namespace {

using test_support::BuilderFolder;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::WriteFile;
namespace fs = std::filesystem;

// The game's executable bytes passed to every EnsureGameCodeFor call; both the build stamp and the
// digest check are computed from them.
const std::vector<uint8_t> kXbe = {'d', 'e', 'm', 'o'};
constexpr char kXbeSha1[] = "89e495e7941cf9e40e6980d14a16bf023ccd4c91";  // SHA-1 of "demo"

class GameCodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InitWindowSystem(platform::Backend::kHeadless);
    platform::headless::Reset();
    ResetBuildJobForTest();
    ResetBuildWindowStateForTest();
  }
  // Clears the job and window state before each call, so a phase, cancel flag or window left by an
  // earlier call in the same test cannot change the next decision.
  bool Ensure() {
    ResetBuildJobForTest();
    ResetBuildWindowStateForTest();
    return EnsureGameCodeFor({}, kXbe);
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& box : platform::headless::MessageBoxes()) texts.push_back(box.text);
    return texts;
  }
  // Counts builds by runs of the translator tool xbe_vorlix, so a call that finds the game code
  // current adds nothing to the count.
  int Builds() const {
    int n = 0;
    for (const std::string& run : folder_.ToolRuns()) n += run == "xbe_vorlix";
    return n;
  }

  BuilderFolder folder_;
  // With the value 1, a finished build closes its progress window and goes on without a key or
  // click, as the progress-window tests show.
  ScopedEnv auto_start_{"XBE_AUTO_START", "1"};
};

TEST_F(GameCodeTest, CurrentStampMeansNoBuildStaleMeansBuild) {
  folder_.InstallFakeTools(1);
  // The fake linker's library does not load; the build decisions are what
  // this test follows.
  EXPECT_FALSE(Ensure());
  EXPECT_EQ(Builds(), 1);
  EXPECT_EQ(Boxes(), std::vector<std::string>{kGameCodeNotLoadable});
  std::string stamp;
  ASSERT_TRUE(ComputeBuildStamp(folder_.program() / "Zemtar", kXbe, &stamp));
  // The stamp is stored as the first line of work/built.txt followed by CRLF; the later steps show
  // the comparison is exact, so any other first line counts as stale.
  EXPECT_EQ(ReadFile(folder_.work() / "built.txt"), stamp + "\r\n");

  Ensure();
  EXPECT_EQ(Builds(), 1);  // current: no build, no window

  // A changed program (size) makes the stamp stale.
  WriteFile(folder_.program() / "Zemtar", "a new host executable");
  Ensure();
  EXPECT_EQ(Builds(), 2);

  // A first line with a trailing blank is stale.
  ASSERT_TRUE(ComputeBuildStamp(folder_.program() / "Zemtar", kXbe, &stamp));
  // The same stamp with one trailing space before the CRLF no longer matches, so a third build
  // runs.
  WriteFile(folder_.work() / "built.txt", stamp + " \r\n");
  Ensure();
  EXPECT_EQ(Builds(), 3);
}

TEST_F(GameCodeTest, WithoutStampOnlyAKnownDigestAndANewerLibraryCount) {
  folder_.InstallFakeTools(1);
  // The library is newer than the program.
  WriteFile(folder_.program() / "Zemtar.so", "library");
  Ensure();
  EXPECT_EQ(Builds(), 1);  // unknown digest: built

  // Removing built.txt leaves no stamp, so the decision falls back to the title's accepted digests
  // and to the write times of the program and its library.
  fs::remove(folder_.work() / "built.txt");
  GameDescriptor title = GetGameDescriptor();
  title.accepted_xbe_sha1 = {{"default.xbe", kXbeSha1}};
  // The accepted table now names kXbeSha1 for default.xbe, the digest of kXbe, so these bytes
  // count as known.
  SetGameDescriptorForTest(&title);
  Ensure();
  EXPECT_EQ(Builds(), 1);  // known digest, newer library: accepted
  // A program newer than the library is not.
  fs::last_write_time(folder_.program() / "Zemtar",
                      fs::last_write_time(folder_.program() / "Zemtar.so") + std::chrono::seconds(5));
  // The digest is still known, but the program's write time is now 5 seconds past the library's,
  // so the library no longer counts and a second build runs.
  Ensure();
  EXPECT_EQ(Builds(), 2);
  // Restores the default descriptor so later tests do not see the accepted digest.
  SetGameDescriptorForTest(nullptr);
}

TEST_F(GameCodeTest, PreconditionMessagesComeBeforeAnyWindow) {
  struct Case {
    const char* name;
    std::function<void(BuilderFolder&)> arrange;
    const char* message;
  } cases[] = {
      {"translator missing", [](BuilderFolder& f) { fs::remove(f.compiler() / "xbe_vorlix"); },
       kCompilerFilesMissing},
      {"compiler missing", [](BuilderFolder& f) { fs::remove(f.compiler() / "clang"); },
       kCompilerFilesMissing},
      {"no configuration", [](BuilderFolder& f) { fs::remove_all(f.compiler() / "config"); },
       kCompilerFilesMissing},
      {"work folder not creatable", [](BuilderFolder& f) { WriteFile(f.compiler() / "work", "a file"); },
       kFolderNotWritable},
  };
  for (const Case& c : cases) {
    // Each case gets its own builder folder with a full set of fake tools and then breaks exactly
    // one thing, so only that precondition can fail.
    BuilderFolder folder;
    folder.InstallFakeTools(1);
    c.arrange(folder);
    // Clears boxes captured while arranging the case, so exactly one box, the precondition
    // message, is expected.
    platform::headless::Reset();
    EXPECT_FALSE(Ensure()) << c.name;
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.message}) << c.name;
    // No tool ran and no window handle was stored, so the check happens before the translator
    // starts and before the progress window opens.
    EXPECT_TRUE(folder.ToolRuns().empty()) << c.name;
    EXPECT_EQ(GetBuildWindowState().window, 0u) << c.name;
  }
}

TEST_F(GameCodeTest, FailedBuildShowsTheReasonAndTheLogTail) {
  folder_.InstallFakeTools(1);
  // The fake compiler fails on a source containing COMPILE_ERROR, so compiling x86_vorlix.0.cpp
  // fails and its error line ends up in the log.
  folder_.SetSource("x86_vorlix.0.cpp", "COMPILE_ERROR\n");
  EXPECT_FALSE(Ensure());
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("Preparing the game failed. Compiling Zemtar/x86_vorlix.0.cpp failed.", 0), 0u)
      << boxes[0];
  EXPECT_NE(boxes[0].find("The last lines of the log:\n\n"), std::string::npos);
  EXPECT_NE(boxes[0].find("error: broken unit"), std::string::npos);
  // 43 characters are exactly the two newlines plus "The full details are in logs/compile.log.",
  // so the box must end with that sentence.
  EXPECT_EQ(boxes[0].substr(boxes[0].size() - 43), "\n\nThe full details are in logs/compile.log.");
}

TEST_F(GameCodeTest, LogTailStartsAtAFullLine) {
  BuilderFolder folder;
  std::string log;
  // 200 numbered lines make a log far longer than the tail, so the cut falls inside the log.
  for (int i = 0; i < 200; ++i) log += "line " + std::to_string(i) + " of the compile log\n";
  WriteFile(CompileLogPath(), log);
  const std::string text = BuildFailureText("Reason.");
  // The tail runs from the blank line after the heading to the blank line before the closing
  // sentence.
  const size_t start = text.find("\n\n", text.find("The last lines of the log:")) + 2;
  const std::string tail = text.substr(start, text.find("\n\nThe full details") - start);
  EXPECT_LE(tail.size(), 1500u);
  // Starting with "line " while being a suffix of the log shows the cut moved to a line start
  // instead of splitting a line.
  EXPECT_EQ(tail.rfind("line ", 0), 0u);
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(BuildFailureText("Reason.").rfind("Preparing the game failed. Reason.", 0), 0u);
  fs::remove(CompileLogPath());
  // With no log file, the heading and the tail are left out, and only the reason and the pointer
  // to the log remain.
  EXPECT_EQ(BuildFailureText("Reason."),
            "Preparing the game failed. Reason.\n\nThe full details are in logs/compile.log.");
}

TEST_F(GameCodeTest, CancelShowsNoFailureBox) {
  folder_.InstallFakeTools(1);
  // SLOW_COMPILE keeps the fake compile running long enough to cancel it.
  folder_.SetSource("x86_vorlix.0.cpp", "SLOW_COMPILE\n");
  // 6 is the value the progress-window tests name kIdYes, so the cancel question is answered yes.
  platform::headless::SetMessageBoxResponder([](const platform::headless::ShownMessageBox&) { return 6; });
  std::thread closer([this] {
    // Waits up to 1000 polls of 10 ms, at most about 10 seconds, until grandchild.pid in the work
    // folder has content, and only then asks the window to close.
    for (int i = 0; i < 1000 && ReadFile(folder_.work() / "grandchild.pid").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The close is posted from this thread to whatever window the build stored in the shared
    // window state.
    platform::PostMessage(GetBuildWindowState().window, platform::kWmClose, 0, 0);
  });
  EXPECT_FALSE(Ensure());
  closer.join();
  platform::headless::SetMessageBoxResponder(nullptr);
  // Only the cancel question, no failure box.
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(GetBuildJob().cancel_requested.load());
}


TEST_F(GameCodeTest, ASecondCopySaysThatItWaitsForTheGameCodeLock) {
  test_support::TempDir logs;
  folder_.InstallFakeTools(1);
  // Opens the log named "second" in a temporary folder; the loop below reads second.log there to
  // see what the waiting call wrote.
  OpenLog(logs.path().string(), "second", false);
  const char16_t* base = GetGameDescriptor().base_name;
  platform::NamedLock first;
  // Holding the named lock "<base name>-GameCode", with Zemtar when the descriptor has no base
  // name, makes this thread the busy first copy.
  ASSERT_TRUE(platform::AcquireNamedLock(
      (base != nullptr ? WideToUtf8(base) : std::string("Zemtar")) + "-GameCode", &first));

  // Ensure blocks in this thread for as long as the lock is held.
  std::thread second([this] { Ensure(); });
  // Polls every 20 ms for up to 20 seconds until the waiting message appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string log;
  while (log.find("waiting for it to finish") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = ReadFile(logs / "second.log");
  }
  EXPECT_NE(log.find("another copy of the program is checking or building the game code"),
            std::string::npos)
      << log;
  EXPECT_EQ(Builds(), 0) << "the second copy waits before it looks at the stamp";
  // Releasing the lock lets the second copy go on; with no stamp present yet, it builds exactly
  // once.
  platform::ReleaseNamedLock(&first);
  second.join();
  EXPECT_EQ(Builds(), 1);
  CloseLogForTest();
}

}  // namespace
