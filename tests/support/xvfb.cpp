#include "tests/support/xvfb.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/wait_for.h"

namespace test_support {
namespace {

bool InUse(int number) {
  struct stat st;
  const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
  const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
  return stat(lock.c_str(), &st) == 0 || stat(socket.c_str(), &st) == 0;
}

}  // namespace

XvfbServer::XvfbServer(int width, int height) {
  if (const char* previous = std::getenv("DISPLAY")) {
    had_display_ = true;
    previous_display_ = previous;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Display numbers derived from the process id; another test process may
  // take the same one at the same moment, so a server that dies at once is
  // retried on the next free number.
  int number = 100 + int(getpid() % 400);
  for (int attempt = 0; attempt < 20 && !ready_; ++attempt, ++number) {
    while (InUse(number)) ++number;
    display_.assign(1, ':').append(std::to_string(number));
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the test, also when the test is killed before its destructor runs.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      execlp("Xvfb", "Xvfb", display_.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return;
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const auto end = std::chrono::steady_clock::now() + kHangLimit; std::chrono::steady_clock::now() < end;) {
      struct stat st;
      if (stat(socket.c_str(), &st) == 0) {
        ready_ = true;
        break;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready_ && pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (ready_) setenv("DISPLAY", display_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (had_display_) setenv("DISPLAY", previous_display_.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace test_support
