#pragma once

#include <chrono>
#include <cstdint>

// Nanoseconds of the monotonic clock. Every time stamp of the program (log,
// pacing, telemetry, kernel clock, renderer) comes from here.
inline int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
