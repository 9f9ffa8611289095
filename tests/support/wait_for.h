#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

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
