/*
 * Starts a program in a new session with its three standard streams on /dev/null, and later reaps
 * it by its id. SpawnDetached builds the argument array and spawn settings and runs the spawn. It
 * frees the settings whether or not the spawn worked, and it sets *pid only on success.
 */
#include "platform/process/detached_process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/thread/thread.h"

extern char** environ;

namespace platform {

bool SpawnDetached(const std::vector<std::string>& argv, const std::string& folder, int* pid) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  // The pointers borrow each string's buffer, so argv must stay unchanged until the spawn returns;
  // the trailing null ends the list as exec requires.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  pid_t child = -1;
  int rc = 0;
  RunUnpinned([&] {
    rc = argv[0].find('/') == std::string::npos
             ? posix_spawnp(&child, argv[0].c_str(), &actions, &attributes, args.data(), environ)
             : posix_spawn(&child, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  });
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  if (pid != nullptr) *pid = child;
  return true;
}

void WaitDetached(int pid) {
  int status = 0;
  // Retries only when a signal interrupted the wait; any other error, such as an id that is not
  // our child, ends it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
