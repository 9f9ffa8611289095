#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

namespace {

// Dead: gone, or a zombie nobody has reaped yet.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  if (!(stat >> pid_text >> name >> state)) return true;
  return state == "Z" || state == "X";
}

// ctest's time limit, a signal or a crash ends a test without running the
// destructor that kills its child: the child must not outlive it.
TEST(ChildProcessTest, AChildEndsWhenTheTestThatStartedItIsKilled) {
  test_support::TempDir dir;
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(report[0]);
    test_support::BackgroundChild child("/bin/sleep", {"600"}, {}, dir.path());
    const pid_t pid = child.pid();
    if (write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    for (;;) pause();
  }
  close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(read(report[0], &child, sizeof child), ssize_t(sizeof child));
  close(report[0]);
  ASSERT_GT(child, 0);
  ASSERT_FALSE(Ended(child));

  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  const auto deadline = std::chrono::steady_clock::now() + test_support::kHangLimit;
  while (!Ended(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool ended = Ended(child);
  if (!ended) kill(child, SIGKILL);
  EXPECT_TRUE(ended);
}

}  // namespace
