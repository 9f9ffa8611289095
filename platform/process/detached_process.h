#pragma once

#include <string>
#include <vector>

// Programs started to outlive the caller: a new session, no terminal,
// standard input and output on /dev/null, no descriptor of ours.
namespace platform {

// Starts argv[0] (searched in PATH when it holds no "/") in `folder` (empty:
// the current folder). False when it could not be started.
bool SpawnDetached(const std::vector<std::string>& argv, const std::string& folder, int* pid);
// Waits for a program started by SpawnDetached and reaps it.
void WaitDetached(int pid);

}  // namespace platform
