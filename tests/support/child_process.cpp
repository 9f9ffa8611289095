#include "tests/support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace test_support {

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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  // A group of its own, so a time-out also ends what the child started.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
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
  const auto deadline = std::chrono::steady_clock::now() + limit;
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
