#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs argv[0] (searched in PATH when it holds no "/") with the given
// arguments, no shell involved, and collects its standard output. False when
// it could not be started; otherwise *exit_code is its exit status (-1 when
// it did not exit normally).
bool RunChildForOutput(const std::vector<std::string>& argv, std::string* output, int* exit_code);

// Full path of an executable found in PATH, or empty.
std::string FindInPath(const std::string& name);

}  // namespace platform
