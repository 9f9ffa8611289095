#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wait_for.h"

namespace test_support {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out;     // its standard output
  std::string err;     // its standard error
  bool timed_out = false;  // killed at the time limit
};

// A child process started with `args` (argv[0] is the program path) and the
// test's environment plus `env` (name, value) pairs, in a process group of
// its own; standard output and error go to files in `scratch`. For tests
// that act on the child while it runs. A child still running when the
// object goes away is killed with everything it started; a child whose test
// process ends first (killed at ctest's time limit) is killed by the system.
class BackgroundChild {
 public:
  BackgroundChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::vector<std::pair<std::string, std::string>>& env,
                  const std::filesystem::path& scratch);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Still running (not yet waited for).
  bool Running();
  // Waits at most `limit` (longer on a loaded machine, up to three times)
  // for the child to end; then it and its group are killed (timed_out). The
  // output files are read and removed.
  ChildResult Wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Runs a child as above and waits for it at most `limit`.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::filesystem::path& scratch,
                     std::chrono::milliseconds limit = kHangLimit);

// Fills `folder` with a copy of the built program from `bin` and links to the
// compiler's parts, so that its first start builds game code of its own
// there instead of reusing the build folder's.
void MakeProgramFolder(const std::filesystem::path& bin, const std::filesystem::path& folder);

}  // namespace test_support
