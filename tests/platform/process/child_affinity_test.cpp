/*
 * Checks that programs started from a thread pinned to one processor still get the whole process's
 * processors. Each entry of kStarters starts cat on /proc/self/status through a different platform
 * route: a held process that is then released, a spawn in a process group with a log file as
 * output, a detached spawn, and a run whose output is captured. Each route leaves the child's
 * status in a file. The test compares that file's Cpus_allowed_list line with the one the test
 * process printed before any pinning, and checks that the starting thread still has its own pin
 * afterwards.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dialog/child_output.h"
#include "platform/process/detached_process.h"
#include "platform/process/held_process.h"
#include "platform/process/process.h"
#include "platform/thread/thread.h"

namespace {

namespace fs = std::filesystem;

// The "Cpus_allowed_list:" line of /proc/<pid>/status, as the kernel prints it.
std::string AllowedLine(const std::string& status) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line;
  return "";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  // The whole file is copied in one step. An unreadable file gives empty text, so the comparison
  // fails instead of crashing.
  text << in.rdbuf();
  return text.str();
}

// Each way the program starts another program; each writes the status of the
// program it started (a `cat` of its own /proc/self/status) to `out`.
struct Starter {
  const char* name;
  std::function<bool(const fs::path& out)> start;
};

const Starter kStarters[] = {
    {"the relaunched instance",
     [](const fs::path& out) {
       platform::HeldProcess held;
       int error = 0;
       const std::string command = "cat /proc/self/status > " + out.string();
       if (!platform::StartHeldProcess("/bin/sh", {"sh", "-c", command}, held, error)) return false;
       // The held child is released before waiting on it. The starter succeeds only if waitpid
       // reaps exactly that pid.
       if (!platform::ReleaseHeldProcess(held, error)) return false;
       int status = 0;
       return waitpid(held.pid, &status, 0) == held.pid;
     }},
    {"a build tool",
     [](const fs::path& out) {
       platform::ProcessGroup group;
       if (!platform::OpenProcessGroup(&group)) return false;
       // The appended log file's descriptor becomes the child's output, so cat's status lands in
       // out.
       const int fd = platform::OpenAppendLogFile(out.string());
       platform::ChildProcess child;
       int error = 0;
       const bool started =
           platform::SpawnInGroup(group, {"/bin/cat", "/proc/self/status"}, "/", fd, &child, &error);
       size_t index = 0;
       // The starter waits before reaping so the file is complete when read. The file and group
       // are closed whether or not the spawn started.
       if (started) platform::WaitForAnyChild({child}, 10'000, &index);
       if (started) platform::ReapChild(&child);
       platform::CloseOutputFile(fd);
       platform::CloseProcessGroup(&group);
       return started;
     }},
    {"a detached program",
     [](const fs::path& out) {
       int pid = -1;
       const std::string command = "cat /proc/self/status > " + out.string();
       if (!platform::SpawnDetached({"/bin/sh", "-c", command}, "", &pid)) return false;
       // Waiting here means the shell has finished writing out before the test reads it.
       platform::WaitDetached(pid);
       return true;
     }},
    {"a helper whose output is read",
     [](const fs::path& out) {
       std::string output;
       int code = 0;
       if (!platform::RunChildForOutput({"cat", "/proc/self/status"}, &output, &code)) return false;
       // This route returns the text rather than writing a file, so the starter writes out itself.
       // A nonzero exit code counts as failure.
       std::ofstream(out) << output;
       return code == 0;
     }},
};

// A forked child runs on its creator thread's processors on Linux; started
// from a guest thread pinned to one, it must still get the process's.
TEST(ChildAffinityTest, ProgramsStartedFromAPinnedThreadGetTheProcessProcessors) {
  const uint64_t process = platform::ProcessAffinityMask();
  // With a single processor, a one-processor pin equals the process mask and proves nothing.
  if (std::popcount(process) < 2) GTEST_SKIP() << "one processor only";
  const std::string expected = AllowedLine(ReadText("/proc/self/status"));
  ASSERT_FALSE(expected.empty());
  // The pid in the folder name keeps concurrent runs from sharing a status file.
  const fs::path folder = fs::temp_directory_path() / ("child-affinity-" + std::to_string(getpid()));
  fs::create_directories(folder);

  // The pin is applied on a separate thread so the test's main thread is left unpinned.
  std::thread([&] {
    // This picks the highest set bit of the process mask. For mask 0b1010, countl_zero gives 60,
    // so one is 1 << 3 = 0b1000.
    const uint64_t one = uint64_t{1} << (63 - std::countl_zero(process));
    int error = 0;
    ASSERT_TRUE(platform::PinCurrentThread(one, error));
    for (const Starter& starter : kStarters) {
      SCOPED_TRACE(starter.name);
      const fs::path out = folder / "status.txt";
      // Removing the old file stops a starter that writes nothing from passing on the previous
      // starter's output.
      fs::remove(out);
      ASSERT_TRUE(starter.start(out));
      EXPECT_EQ(AllowedLine(ReadText(out)), expected);
      // The starting thread keeps its own pin.
      EXPECT_EQ(platform::CurrentThreadAffinityMask(), one);
    }
  }).join();
  fs::remove_all(folder);
}

}  // namespace
