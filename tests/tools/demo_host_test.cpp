// The running program's host side, seen from outside while the built-in demo
// runs headless as a child process: which of its threads are pinned, how it
// ends on a signal, and what it says when the system-link port is taken.

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_folder_suite.h"
#include "tests/support/system_link_port.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::BackgroundChild;
using test_support::ChildResult;
using test_support::ReadFile;

constexpr auto kStartLimit = std::chrono::seconds(400);  // a first start builds the game code

// The value of `key` ("Cpus_allowed_list:") in a /proc status file.
std::string StatusField(const std::string& status, const std::string& key) {
  const size_t at = status.find(key);
  if (at == std::string::npos) return "";
  const size_t start = status.find_first_not_of(" \t", at + key.size());
  return status.substr(start, status.find('\n', start) - start);
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool WaitForFile(const fs::path& path, BackgroundChild& child, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    if (!child.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class DemoHostChildProcessTest : public test_support::ProgramFolderSuite {
 protected:
  std::vector<std::string> Argv(std::vector<std::string> args) const {
    std::vector<std::string> argv = {(program() / "Zemtar").string(), "--iso",
                                     (fs::path(ZEMTAR_BIN_DIR) / "demo" / "zemtar_demo.xiso.iso").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // The environment of a headless run with `script`; the runtime folder
  // (the game-code lock) is shared by the suite's runs.
  std::vector<std::pair<std::string, std::string>> Env(const std::string& script) {
    const fs::path out = scratch_.path();
    std::ofstream(out / "script.txt") << script;
    fs::create_directories(program() / "run");
    return {{"XBE_EXE_DIR", program().string()},
            {"XBE_HEADLESS", "1"},
            {"XBE_AUTO_START", "1"},
            {"XBE_AUTOTEST_SCRIPT", (out / "script.txt").string()},
            {"XBE_AUTOTEST_OUT_DIR", out.string()},
            {"XDG_RUNTIME_DIR", (program() / "run").string()},
            {"SDL_AUDIODRIVER", "dummy"},
            {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}};
  }

  test_support::TempDir scratch_;
};

// The guest's threads share one processor; every other thread (render,
// audio, vertical blank, the Vulkan driver's) keeps the processors the
// program was given, although a guest thread started most of them.
TEST_F(DemoHostChildProcessTest, OnlyTheGuestThreadsArePinned) {
  const std::string own = StatusField(ReadFile("/proc/self/status"), "Cpus_allowed_list:");
  if (own.find_first_of(",-") == std::string::npos) GTEST_SKIP() << "one processor only: " << own;
  BackgroundChild child(program() / "Zemtar", Argv({"--instance", "4"}),
                        Env("CAPTURE 30 up.bmp\nEXIT 100000\n"), scratch_.path());
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(WaitForFile(scratch_.path() / "up.bmp", child, kStartLimit));
  const fs::path tasks = fs::path("/proc") / std::to_string(child.pid()) / "task";
  int pinned = 0, free = 0;
  std::string pinned_elsewhere;
  for (const fs::directory_entry& task : fs::directory_iterator(tasks)) {
    const std::string name = Trimmed(ReadFile(task.path() / "comm"));
    const std::string cpus = StatusField(ReadFile(task.path() / "status"), "Cpus_allowed_list:");
    if (cpus.empty()) continue;  // the thread ended meanwhile
    if (cpus == own) {
      ++free;
    } else if (name.rfind("guest ", 0) == 0 && cpus.find_first_of(",-") == std::string::npos) {
      ++pinned;
    } else {
      pinned_elsewhere += name + " (" + cpus + ") ";
    }
  }
  EXPECT_GT(pinned, 0);
  EXPECT_GT(free, 3);
  EXPECT_EQ(pinned_elsewhere, "") << "host threads pinned; the program's processors are " << own;
}

// SIGTERM, SIGINT and SIGHUP end the program as closing its window does: the
// input recording, the telemetry report and the state log are written whole.
TEST_F(DemoHostChildProcessTest, ExitSignalsTakeTheCleanExit) {
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [signal, name] : cases) {
    SCOPED_TRACE(name);
    const fs::path out = scratch_.path() / std::to_string(signal);
    fs::create_directories(out);
    const fs::path record = out / "run.xberec", report = out / "perf.json", state = out / "state.log";
    BackgroundChild child(program() / "Zemtar",
                          Argv({"--instance", "4", "--record-input", record.string(), "--perf-log",
                                report.string(), "--state-log", state.string()}),
                          Env("CAPTURE 20 up.bmp\nEXIT 100000\n"), out);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(WaitForFile(scratch_.path() / "up.bmp", child, kStartLimit));
    fs::remove(scratch_.path() / "up.bmp");
    ASSERT_EQ(kill(child.pid(), signal), 0);
    const ChildResult run = child.Wait(std::chrono::seconds(60));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::exists(record) && fs::file_size(record) > 0);
    EXPECT_NE(ReadFile(report).find("frames"), std::string::npos) << ReadFile(report);
    const std::string lines = ReadFile(state);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), '\n') << "cut line: " << lines.substr(lines.rfind('\n') + 1);
    const std::string log = ReadFile(program() / "logs" / "zemtar-4.log");
    EXPECT_NE(log.find(std::string(name) + " received, closing the game"), std::string::npos) << log;
  }
}

// Headless, the frames are shown nowhere, yet the frame-rate cap holds with
// vertical sync on: the game draws no faster than the cap over some seconds.
TEST_F(DemoHostChildProcessTest, TheFrameRateCapHoldsHeadless) {
  for (const int cap : {30, 60}) {
    SCOPED_TRACE("fps_cap " + std::to_string(cap));
    const int frames = cap * 5;
    const fs::path out = scratch_.path() / std::to_string(cap);
    fs::create_directories(out);
    // A small window and a plain upscaler, so that the cap and not the
    // software renderer sets the pace.
    BackgroundChild child(program() / "Zemtar",
                          Argv({"--instance", "4", "--fps-cap", std::to_string(cap),
                                "--windowed", "--width", "640", "--height", "480", "--upscaler", "bilinear"}),
                          Env("CAPTURE 60 first.bmp\nCAPTURE " + std::to_string(60 + frames) +
                              " last.bmp\nEXIT 100000\n"),
                          out);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(WaitForFile(scratch_.path() / "first.bmp", child, kStartLimit));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitForFile(scratch_.path() / "last.bmp", child, std::chrono::seconds(120)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
    fs::remove(scratch_.path() / "first.bmp");
    fs::remove(scratch_.path() / "last.bmp");
    ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)).exit_code, 0);
    EXPECT_LE(frames / seconds, cap * 1.05) << frames << " frames in " << seconds << " s";
  }
}

// Another program on the system-link port: the game runs on, and the log
// says, at a level it writes, why system link is off.
TEST_F(DemoHostChildProcessTest, AHeldSystemLinkPortIsReported) {
  ChildResult run;
  {
    const test_support::SystemLinkPortHolder holder(5);
    if (holder.error() == EADDRINUSE) GTEST_SKIP() << "a program outside the test holds port 3074 on 127.0.0.5";
    ASSERT_TRUE(holder.held()) << std::strerror(holder.error());
    run = test_support::RunChild(program() / "Zemtar", Argv({"--instance", "5"}), Env("EXIT 30\n"),
                                 scratch_.path(), kStartLimit);
  }
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string log = ReadFile(program() / "logs" / "zemtar-5.log");
  EXPECT_NE(log.find("error: xnet: bind"), std::string::npos) << log;
  EXPECT_NE(log.find("another program holds port 3074: system link is off"), std::string::npos) << log;
  EXPECT_NE(run.err.find("system link is off"), std::string::npos) << run.err;
}

}  // namespace
