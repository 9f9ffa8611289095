#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/telemetry.h"
#include "app/telemetry_state.h"

// A fresh telemetry state per test, a settable clock and a fake phase
// provider, so frame times and phases are exact.
namespace telemetry_test {

inline int64_t fake_now_ns = 0;
inline PerfPhaseSample fake_sample{};

inline int64_t FakeClock() { return fake_now_ns; }
inline void FakeProvider(PerfPhaseSample& sample) { sample = fake_sample; }

class TelemetryTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetPerfStateForTest();
    fake_now_ns = 1'000'000'000;
    fake_sample = {};
    SetPerfClockForTest(&FakeClock);
  }
  void TearDown() override { ResetPerfStateForTest(); }

  // Telemetry on, started at the fake clock's current time.
  void Enable(const std::string& path = "perf.json") { StartPerfTelemetry(path); }

  // Advances the clock by `ms` and records one frame.
  void Frame(double ms, const PerfFrameStats& stats = {}) {
    fake_now_ns += static_cast<int64_t>(ms * 1'000'000.0 + 0.5);
    PerfRecordFrame(stats);
  }

  const std::vector<PerfFrameRecord>& Records() { return GetPerfState().frame.records; }
};

}  // namespace telemetry_test
