#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out;     // its standard output
  std::string err;     // its standard error
  bool timed_out = false;  // killed at the time limit
};

// Runs `program` with `args` (argv[0] is the program path) in a child process
// with the test's environment plus `env` (name, value) pairs, and waits for
// it at most `limit`: then the child and everything it started (its own
// process group) are killed. Standard output and error are collected through
// files in `scratch`.
ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env,
                     const std::filesystem::path& scratch,
                     std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace test_support
