/*
 * Drives BuildWorker against the scripted tools of BuilderFolder. The translator hands out
 * sources, clang turns each into an object, ld.lld links them into Zemtar.so, and built.txt
 * receives the stamp text. Each run first resets the shared BuildJob, whose counters and
 * failure_text the tests read afterwards. Counting lines in tool_runs.txt shows which tools
 * actually ran. That is how incremental rebuilds, failure messages, link order and cancelling the
 * whole child tree are checked.
 */
#include "builder/build_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "builder/build_stamp.h"
#include "builder/translator_config.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using test_support::BuilderFolder;
using test_support::ReadFile;
using test_support::ScopedEnv;
namespace fs = std::filesystem;

class BuildWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetBuildJobForTest(); }

  // One pending build of default.xbe with the fake tools.
  bool Build(int partitions) {
    folder_.InstallFakeTools(partitions);
    return Run();
  }
  bool Run() {
    // Resetting here as well lets a test call Run twice and read counters from the second run
    // only.
    ResetBuildJobForTest();
    // The translator config is chosen again on each run, and the work folder must exist before
    // BuildWorker starts.
    target_.translator_config = SelectTranslatorConfig("default.xbe", {});
    fs::create_directories(BuildWorkDirectory(target_));
    // One pending item: the target, the xbe bytes and the stamp text that built.txt should
    // receive.
    return BuildWorker({{&target_, {'x', 'b', 'e'}, "1 2 stamp"}});
  }
  int Count(const std::string& tool) const {
    int n = 0;
    // The bool adds 1 for each matching line.
    for (const std::string& run : folder_.ToolRuns()) n += run == tool;
    return n;
  }

  BuilderFolder folder_;
  // Two jobs let compiles overlap; parallel_jobs has to report this value.
  ScopedEnv jobs_{"XBE_COMPILE_JOBS", "2"};
  GameCodeTarget target_{"Zemtar", "default.xbe", {}};
};

TEST_F(BuildWorkerTest, BuildsLinksAndStamps) {
  ASSERT_TRUE(Build(3));
  const BuildJob& job = GetBuildJob();
  EXPECT_EQ(job.phase.load(), kBuildLinking);
  // 3 partitions plus the mapping source make 4 files.
  EXPECT_EQ(job.files_total.load(), 4u);
  EXPECT_EQ(job.files_done.load(), 4u);
  EXPECT_EQ(job.parallel_jobs.load(), 2u);
  EXPECT_EQ(job.compiled_bytes.load(), job.total_bytes.load());
  EXPECT_EQ(ReadFile(folder_.work() / "default.xbe"), "xbe");
  EXPECT_EQ(ReadFile(folder_.work() / "built.txt"), "1 2 stamp\r\n");
  // Linked in order: the mapping, then the partitions.
  EXPECT_EQ(ReadFile(folder_.program() / "Zemtar.so"),
            "// mapping\n// partition 0\n// partition 1\n// partition 2\n");
  // No temporary object file may remain after a successful build.
  EXPECT_FALSE(fs::exists(folder_.work() / "x86_vorlix.0.o.tmp"));
  EXPECT_NE(ReadFile(folder_.program() / "logs" / "compile.log").find("translating"), std::string::npos);
}

TEST_F(BuildWorkerTest, SecondRunCompilesOnlyWhatIsNotCurrent) {
  ASSERT_TRUE(Build(2));
  // 2 partitions plus the mapping: 3 compiles.
  EXPECT_EQ(Count("clang"), 3);
  ASSERT_TRUE(Run());
  EXPECT_EQ(Count("xbe_vorlix"), 2);  // the translator always runs
  EXPECT_EQ(Count("clang"), 3);
  // Nothing is stale, so no files are compiled, yet the link still runs, as the ld.lld count of 2
  // shows.
  EXPECT_EQ(GetBuildJob().files_total.load(), 0u);
  EXPECT_EQ(Count("ld.lld"), 2);

  // A newer compiler makes every object stale.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The 20 ms pause gives the rewritten clang a modification time newer than every object. All 3
  // objects then rebuild, for 6 compiles in total.
  test_support::WriteExecutable(folder_.compiler() / "clang", ReadFile(folder_.compiler() / "clang"));
  ASSERT_TRUE(Run());
  EXPECT_EQ(Count("clang"), 6);
}

TEST_F(BuildWorkerTest, WithoutPartitionsOnlyTheMappingIsBuilt) {
  ASSERT_TRUE(Build(0));
  // Only the mapping source is left to compile.
  EXPECT_EQ(GetBuildJob().files_total.load(), 1u);
  EXPECT_EQ(ReadFile(folder_.program() / "Zemtar.so"), "// mapping\n");
}

TEST_F(BuildWorkerTest, FailuresAndTheirMessages) {
  struct Case {
    const char* name;
    std::function<void(BuilderFolder&)> arrange;
    std::string failure;
  } cases[] = {
      {"translator not startable",
       [](BuilderFolder& f) { fs::permissions(f.compiler() / "xbe_vorlix", fs::perms::owner_read); },
       "xbe_vorlix could not be started."},
      {"translator without its runtime", [](BuilderFolder& f) { f.SetTranslatorExitCode(127); },
       kTranslatorRuntimeMissing},
      {"translator fails", [](BuilderFolder& f) { f.SetTranslatorExitCode(3); },
       "Translating default.xbe failed."},
      {"compile error", [](BuilderFolder& f) { f.SetSource("x86_vorlix.1.cpp", "COMPILE_ERROR\n"); },
       "Compiling Zemtar/x86_vorlix.1.cpp failed."},
      {"compiler not startable",
       [](BuilderFolder& f) { fs::remove(f.compiler() / "clang"); },
       "clang could not be started."},
      {"link error", [](BuilderFolder& f) { f.SetSource("x86_vorlix.0.cpp", "LINK_ERROR\n"); },
       "Linking Zemtar.so failed. If the game is already running, close it, then start it again."},
      {"linker not startable",
       [](BuilderFolder& f) { fs::remove(f.compiler() / "ld.lld"); },
       "ld.lld could not be started."},
  };
  // Each case gets a fresh folder and job. Every failure must set exactly its own message and
  // leave no built.txt behind.
  for (const Case& c : cases) {
    BuilderFolder folder;
    folder.InstallFakeTools(2);
    c.arrange(folder);
    ResetBuildJobForTest();
    GameCodeTarget target{"Zemtar", "default.xbe", SelectTranslatorConfig("default.xbe", {})};
    fs::create_directories(BuildWorkDirectory(target));
    // Exit code 127 from the translator maps to kTranslatorRuntimeMissing, while 3 gives the
    // generic translate message.
    EXPECT_FALSE(BuildWorker({{&target, {'x'}, "stamp"}})) << c.name;
    EXPECT_EQ(GetBuildJob().failure_text, c.failure) << c.name;
    EXPECT_FALSE(fs::exists(folder.work() / "built.txt")) << c.name;
  }
}

TEST_F(BuildWorkerTest, CompileErrorShowsInTheLogAndKeepsFinishedObjects) {
  ScopedEnv one_job("XBE_COMPILE_JOBS", "1");
  folder_.InstallFakeTools(3);
  // Largest first: partitions 0 and 1 (15 bytes) compile, then 2 (14) fails
  // before the mapping (11) starts.
  folder_.SetSource("x86_vorlix.2.cpp", "COMPILE_ERROR\n");
  EXPECT_FALSE(Run());
  // With one job, the two finished objects count as done and stay on disk.
  EXPECT_EQ(GetBuildJob().files_done.load(), 2u);
  EXPECT_NE(ReadFile(folder_.program() / "logs" / "compile.log").find("error: broken unit"),
            std::string::npos);
  folder_.SetSource("x86_vorlix.2.cpp", "// fixed\n");
  ASSERT_TRUE(Run());
  // Only the fixed partition and the mapping are compiled again, so 2 files. The two objects from
  // the failed run are reused.
  EXPECT_EQ(GetBuildJob().files_total.load(), 2u);
}

TEST_F(BuildWorkerTest, CancelEndsTheWholeChildGroup) {
  folder_.InstallFakeTools(1);
  folder_.SetSource("x86_vorlix.0.cpp", "SLOW_COMPILE\n");
  // A loaded machine (or a sanitized build) may take many seconds to start
  // the compiler; the cancel waits for its child, and the time that counts
  // is from the cancel to the end of the run.
  std::chrono::steady_clock::time_point cancelled_at;
  // Waits up to 5000 × 10 ms for the compile script to write the grandchild's pid, so the cancel
  // arrives while the grandchild sleeps.
  std::thread canceller([this, &cancelled_at] {
    const fs::path pid_file = folder_.work() / "grandchild.pid";
    for (int i = 0; i < 5000 && ReadFile(pid_file).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancelled_at = std::chrono::steady_clock::now();
    GetBuildJob().cancel_requested = true;
  });
  EXPECT_FALSE(Run());
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  // The script's sleep lasts 60 s, so ending within 30 s of the cancel shows the run did not wait
  // it out.
  EXPECT_LT(ended - cancelled_at, std::chrono::seconds(30));
  // A cancel is not a failure: failure_text stays empty.
  EXPECT_EQ(GetBuildJob().failure_text, "");
  const std::string pid = ReadFile(folder_.work() / "grandchild.pid");
  ASSERT_FALSE(pid.empty());
  // The compiler's own child is gone too, not only the compiler.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    const std::string stat = ReadFile("/proc/" + std::to_string(std::stoi(pid)) + "/stat");
    // Gone means no /proc entry, or state Z after the closing parenthesis.
    gone = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(fs::exists(folder_.work() / "built.txt"));
}

}  // namespace
