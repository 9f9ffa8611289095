/*
 * Tests the process helpers that the builder uses. OpenCompileLog creates logs/compile.log,
 * truncated and close-on-exec. SpawnBuildProcess starts a tool inside a ChildProcessGroup with
 * /dev/null as input and the compile log as output. TerminateProcessGroup ends the group down to
 * grandchildren, and ReapChild returns the exit status. Each test opens a group before spawning
 * and closes it after reaping.
 */
#include "builder/child_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <thread>

#include "builder/build_paths.h"
#include "tests/builder/builder_fixture.h"

namespace {

using test_support::BuilderFolder;
using test_support::ReadFile;
using test_support::WriteExecutable;
namespace fs = std::filesystem;

// The state letter follows ") ". The search runs from the right because the command name inside
// the parentheses may itself hold ")".
bool ProcessGone(int pid) {
  // Gone, or a zombie waiting for its (new) parent to reap it.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] == 'Z';
}

// Polls 500 times at 10 ms (about 5 s), then checks once more.
bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(ChildProcessesTest, LogFolderIsCreatedAndLogStartsEmpty) {
  BuilderFolder folder;
  ASSERT_FALSE(fs::exists(folder.program() / "logs"));
  const int log = OpenCompileLog();
  ASSERT_GE(log, 0);
  // The log descriptor must not leak into unrelated exec'd programs.
  EXPECT_EQ(fcntl(log, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  platform::CloseOutputFile(log);
  test_support::WriteFile(CompileLogPath(), "old run\n");
  // A second open empties the previous run's text.
  platform::CloseOutputFile(OpenCompileLog());
  EXPECT_EQ(ReadFile(CompileLogPath()), "");
}

TEST(ChildProcessesTest, ChildrenInheritOnlyTheLogAndNullInput) {
  BuilderFolder folder;
  // A descriptor opened without close-on-exec elsewhere in the program.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // The script prints what descriptor 0 points to, then execs ls to list its own descriptors.
  WriteExecutable(folder.program() / "fds.sh",
                  "#!/bin/sh\nreadlink /proc/$$/fd/0\nexec ls /proc/self/fd\n");
  ChildProcessGroup group;
  OpenChildProcessGroup(&group);
  std::optional<platform::ChildProcess> child =
      SpawnBuildProcess(group, {(folder.program() / "fds.sh").string()}, folder.program());
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(platform::ReapChild(&*child), 0u);
  CloseChildProcessGroup(&group);
  close(leaky);
  // ls's own descriptor 3 reads the listing; nothing else is open.
  EXPECT_EQ(ReadFile(CompileLogPath()), "/dev/null\n0\n1\n2\n3\n");
}

TEST(ChildProcessesTest, ToolsWritingTogetherAllLand) {
  BuilderFolder folder;
  WriteExecutable(folder.program() / "talk.sh",
                  "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10; do echo \"$1 line $i\"; done\n");
  ChildProcessGroup group;
  OpenChildProcessGroup(&group);
  std::vector<platform::ChildProcess> children;
  for (const char* name : {"first", "second", "third"}) {
    // Three children write to the shared log at the same time.
    children.push_back(*SpawnBuildProcess(group, {(folder.program() / "talk.sh").string(), name},
                                          folder.program()));
  }
  for (platform::ChildProcess& child : children) EXPECT_EQ(platform::ReapChild(&child), 0u);
  CloseChildProcessGroup(&group);
  const std::string log = ReadFile(CompileLogPath());
  for (const char* name : {"first", "second", "third"})
    EXPECT_NE(log.find(std::string(name) + " line 10\n"), std::string::npos) << log;
  // 3 × 10 lines: a count of 30 means no child's output overwrote another's.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 30);  // nothing overwritten
}

TEST(ChildProcessesTest, EndingTheGroupEndsGrandchildren) {
  BuilderFolder folder;
  WriteExecutable(folder.program() / "spawn.sh",
                  "#!/bin/sh\nsleep 60 &\necho $! > grandchild.pid\nwait\n");
  ChildProcessGroup group;
  OpenChildProcessGroup(&group);
  std::optional<platform::ChildProcess> child =
      SpawnBuildProcess(group, {(folder.program() / "spawn.sh").string()}, folder.program());
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(WaitUntil([&] { return !ReadFile(folder.program() / "grandchild.pid").empty(); }));
  const int grandchild = std::stoi(ReadFile(folder.program() / "grandchild.pid"));
  EXPECT_FALSE(ProcessGone(grandchild));
  platform::TerminateProcessGroup(group.job);
  // 128 + 9 is how a SIGKILL death is reported, so the group was killed, not left to finish.
  EXPECT_EQ(platform::ReapChild(&*child), 128u + 9);
  CloseChildProcessGroup(&group);
  // The sleeping grandchild must die with the group, not only the direct child.
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(grandchild); }));
}

TEST(ChildProcessesTest, UnstartableToolIsReported) {
  BuilderFolder folder;
  ChildProcessGroup group;
  OpenChildProcessGroup(&group);
  // A missing path, a file without an execute bit and a missing working folder all give an empty
  // optional.
  EXPECT_FALSE(SpawnBuildProcess(group, {(folder.program() / "missing").string()}, folder.program()));
  test_support::WriteFile(folder.program() / "not_executable", "#!/bin/sh\n");
  EXPECT_FALSE(
      SpawnBuildProcess(group, {(folder.program() / "not_executable").string()}, folder.program()));
  EXPECT_FALSE(SpawnBuildProcess(group, {"/bin/true"}, folder.program() / "no-such-folder"));
  CloseChildProcessGroup(&group);
}

}  // namespace
