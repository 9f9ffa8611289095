#include "tests/support/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace test_support {
namespace {

// How much longer a child may take on this machine now: the one-minute load
// per processor, 1 on an idle machine, at most 3. Children that build or
// render run many times slower when the machine is shared.
double LoadFactor() {
  double load = 0;
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file != nullptr) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  const long processors = sysconf(_SC_NPROCESSORS_ONLN);
  return std::clamp(load / double(processors > 0 ? processors : 1), 1.0, 3.0);
}

}  // namespace

BackgroundChild::BackgroundChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env,
                                 const std::filesystem::path& scratch)
    : out_path_(scratch / "child.out"), err_path_(scratch / "child.err") {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const bool replaced = [&] {
      for (const auto& [name, value] : env) {
        if (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=') return true;
      }
      return false;
    }();
    if (!replaced) env_strings.emplace_back(*e);
  }
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // fork and exec rather than posix_spawn: the child must die with the
  // test. A test that ctest's time limit, a signal or a crash ends never
  // runs the destructor that would kill the child's group, and the group of
  // its own keeps the child out of a terminal's Ctrl-C.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) {
    setpgid(pid, pid);  // also here, so a kill of the group right away reaches it
    pid_ = pid;
  }
}

BackgroundChild::~BackgroundChild() {
  if (pid_ > 0 && !reaped_) Wait(std::chrono::milliseconds(0));
}

bool BackgroundChild::Running() {
  if (pid_ <= 0 || reaped_) return false;
  const pid_t done = waitpid(pid_, &status_, WNOHANG);
  if (done == pid_ || (done < 0 && errno != EINTR)) reaped_ = true;
  return !reaped_;
}

ChildResult BackgroundChild::Wait(std::chrono::milliseconds limit) {
  ChildResult result;
  if (pid_ <= 0) return result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::milliseconds>(limit * LoadFactor());
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      kill(-pid_, SIGKILL);
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
  result.out = ReadFile(out_path_);
  result.err = ReadFile(err_path_);
  std::filesystem::remove(out_path_);
  std::filesystem::remove(err_path_);
  return result;
}

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::filesystem::path& scratch, std::chrono::milliseconds limit) {
  BackgroundChild child(program, args, env, scratch);
  return child.Wait(limit);
}

void MakeProgramFolder(const std::filesystem::path& bin, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder / "compiler");
  fs::copy_file(bin / "Zemtar", folder / "Zemtar");
  fs::permissions(folder / "Zemtar", fs::perms::owner_all);
  for (const char* part : {"xbe_vorlix", "clang", "ld.lld", "include", "xdk", "config"})
    fs::create_symlink(bin / "compiler" / part, folder / "compiler" / part);
}

}  // namespace test_support
