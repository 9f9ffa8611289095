#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// How long a test waits for a step that a child process, a display server or
// another thread takes in its own time before it calls the step hung. It ends
// hangs and measures nothing: a machine at a load average of 50 takes many
// times longer for such a step than an idle one, and a wait ends as soon as
// the step is done.
inline constexpr std::chrono::seconds kHangLimit{120};

// Polls `condition` every quarter second until it holds or `limit` passes:
// for what a child process or the screen shows in its own time.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

}  // namespace test_support
