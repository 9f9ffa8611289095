#pragma once

#include <cstdint>

// The kernel's clocks and calendar: interrupt time, the 3.375 MHz
// performance counter and the conversions between system times and calendar
// fields. The handlers of the time exports are registered by
// RegisterTimeExports.

namespace kernel {

constexpr uint64_t kPerformanceFrequency = 3375000;

// The kernel's TIME_FIELDS record (guest layout).
struct TimeFields {
  uint16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
  uint16_t weekday;  // 0 = Sunday
};
static_assert(sizeof(TimeFields) == 16);

// 100 ns units since the interrupt-time origin, taken at the first call of
// this or of the kernel clock.
uint64_t QueryInterruptTime();
// Steady-clock nanoseconds of the interrupt-time origin.
int64_t InterruptTimeOriginNs();
// Ticks of 3,375,000 Hz since the first call.
uint64_t QueryPerformanceCounter();

// Proleptic Gregorian calendar, no field validated; Weekday is not read.
int64_t TimeFieldsToTime(const TimeFields& fields);
TimeFields TimeToTimeFields(int64_t time);

}  // namespace kernel
