/*
 * Starts a program through posix_spawn with its standard output sent into a pipe, reads the pipe
 * to end of file and then reaps the child. FindInPath resolves the program first, so
 * RunChildForOutput fails without spawning when argv[0] names no executable file.
 */
#include "platform/dialog/child_output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/thread/thread.h"

extern char** environ;

namespace platform {

std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string list = path;
  size_t start = 0;
  // The <= lets an entry after a trailing ':' be visited; empty entries are skipped rather than
  // read as the current folder.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool RunChildForOutput(const std::vector<std::string>& argv, std::string* output, int* exit_code) {
  if (argv.empty()) return false;
  std::string program = FindInPath(argv[0]);
  if (program.empty()) return false;
  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the child, while the dup2 onto standard output makes a new
  // descriptor that does not carry the flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = 0;
  RunUnpinned([&] { rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ); });
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below never sees end of file while that
  // end stays open.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return false;
  }
  output->clear();
  char buffer[4096];
  while (true) {
    ssize_t got = read(pipe_fds[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output->append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

}  // namespace platform
