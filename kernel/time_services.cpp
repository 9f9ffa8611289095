/*
 * Implements the time exports as stdcall handlers that read arguments from the guest stack, call
 * the host-side clock or calendar code and write results back to guest memory. Interrupt time and
 * the performance counter each count from their own steady-clock origin, fixed at first use. The
 * calendar conversions use pure integer day-count arithmetic with March-based years, so the leap
 * day falls at the end of the year. RegisterTimeExports binds each handler to its export ordinal.
 */
#include "kernel/time_services.h"

#include "base/clock.h"
#include "kernel/export_families.h"
#include "kernel/guest_access.h"
#include "kernel/time_delay.h"
#include "kernel/waits.h"
#include "platform/thread/thread.h"
#include "runtime/kernel_exports.h"
#include "runtime/stdcall.h"

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;
using runtime::StdcallReturn64;

// Rounds toward negative infinity where C++ division truncates: FloorDiv(-7, 2) is -4, not -3.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void KeQueryInterruptTime(X86Context& ctx, unsigned char*) {
  StdcallReturn64(ctx, 0, QueryInterruptTime());
}

void KeQuerySystemTime(X86Context& ctx, unsigned char*) {
  // The second stdcall argument points to the 64-bit guest destination.
  WriteGuest<int64_t>(StdcallArg(ctx, 1), QuerySystemTime());
  StdcallReturn(ctx, 1, 0);
}

// The host's clock is never set by the guest.
void NtSetSystemTime(X86Context& ctx, unsigned char*) {
  // The new time is ignored; only the optional previous-time pointer is filled, with the current
  // system time.
  uint32_t previous = StdcallArg(ctx, 2);
  if (previous != 0) WriteGuest<int64_t>(previous, QuerySystemTime());
  StdcallReturn(ctx, 2, 0);
}

void KeQueryPerformanceCounter(X86Context& ctx, unsigned char*) {
  StdcallReturn64(ctx, 0, QueryPerformanceCounter());
}

void KeQueryPerformanceFrequency(X86Context& ctx, unsigned char*) {
  StdcallReturn64(ctx, 0, kPerformanceFrequency);
}

// Spins with yields so that stalls of a few microseconds stay short.
void KeStallExecutionProcessor(X86Context& ctx, unsigned char*) {
  // The argument is in microseconds: 10 gives a deadline 10,000 ns ahead.
  int64_t deadline = SteadyNowNs() + int64_t{StdcallArg(ctx, 1)} * 1000;
  while (SteadyNowNs() < deadline) platform::YieldThread();
  StdcallReturn(ctx, 1, 0);
}

void KeDelayExecutionThreadHandler(X86Context& ctx, unsigned char*) {
  // Only the low byte of the argument decides alertability; the interval is read through the guest
  // pointer in the third argument.
  bool alertable = (StdcallArg(ctx, 2) & 0xFF) != 0;
  int64_t interval = ReadGuest<int64_t>(StdcallArg(ctx, 3));
  uint32_t status = DelayExecution(alertable, interval);
  StdcallReturn(ctx, 3, status);
}

void RtlTimeFieldsToTimeHandler(X86Context& ctx, unsigned char*) {
  TimeFields fields = ReadGuest<TimeFields>(StdcallArg(ctx, 1));
  WriteGuest<int64_t>(StdcallArg(ctx, 2), TimeFieldsToTime(fields));
  StdcallReturn(ctx, 2, 1);
}

void RtlTimeToTimeFieldsHandler(X86Context& ctx, unsigned char*) {
  int64_t time = ReadGuest<int64_t>(StdcallArg(ctx, 1));
  WriteGuest(StdcallArg(ctx, 2), TimeToTimeFields(time));
  StdcallReturn(ctx, 2, 0);
}

}  // namespace

int64_t InterruptTimeOriginNs() {
  // A function-local static, so the origin is fixed by whichever caller reaches it first and never
  // changes after that.
  static const int64_t origin = SteadyNowNs();
  return origin;
}

uint64_t QueryInterruptTime() {
  int64_t origin = InterruptTimeOriginNs();
  // Nanoseconds divided by 100: 1.5 s after the origin gives 15,000,000.
  return static_cast<uint64_t>(SteadyNowNs() - origin) / 100;
}

uint64_t QueryPerformanceCounter() {
  static const int64_t origin = SteadyNowNs();
  uint64_t d = static_cast<uint64_t>(SteadyNowNs() - origin);
  // Whole seconds and the remainder are scaled separately because elapsed ns times 3,375,000 would
  // overflow 64 bits after about 91 minutes. For 1.5 s: 3,375,000 + 500,000,000 × 3,375,000 / 1e9
  // = 5,062,500.
  return (d / 1000000000) * kPerformanceFrequency +
         ((d % 1000000000) * kPerformanceFrequency) / 1000000000;
}

int64_t TimeFieldsToTime(const TimeFields& f) {
  // January and February count as months 10 and 11 of the previous year, so February 2024 is
  // handled as year 2023.
  int64_t y = f.month < 3 ? int64_t{f.year} - 1 : int64_t{f.year};
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - 400 * era;
  int64_t month = f.month < 3 ? int64_t{f.month} + 9 : int64_t{f.month} - 3;
  // Days since March 1 of y: month 0 (March) adds 0, and month 11 (February) adds (153 × 11 + 2) /
  // 5 = 337.
  int64_t day_of_year = (153 * month + 2) / 5 + f.day - 1;
  int64_t days = 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + day_of_year;
  int64_t seconds = days * 86400 + int64_t{f.hour} * 3600 + int64_t{f.minute} * 60 + f.second;
  // The constant moves the count onto the same origin that TimeToTimeFields removes.
  return seconds * 10000000 + int64_t{f.milliseconds} * 10000 - 505175616000000000;
}

TimeFields TimeToTimeFields(int64_t time) {
  int64_t s = time / 10000000;
  // The division truncates toward zero, so a negative time with a fractional second rounds toward
  // zero here.
  int64_t unix_seconds = s - 11644473600;
  int64_t days = FloorDiv(unix_seconds, 86400);
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  // Year within the 400-year era, correcting for the leap days the era has skipped.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  int64_t second_of_day = unix_seconds - days * 86400;
  TimeFields f{};
  f.year = static_cast<uint16_t>(year);
  f.month = static_cast<uint16_t>(month);
  f.day = static_cast<uint16_t>(day);
  f.hour = static_cast<uint16_t>(second_of_day / 3600);
  f.minute = static_cast<uint16_t>(second_of_day / 60 % 60);
  f.second = static_cast<uint16_t>(second_of_day % 60);
  // Milliseconds left over from the whole second: time 12,345,678 gives 1,234 − 1,000 = 234.
  f.milliseconds = static_cast<uint16_t>(time / 10000 - s * 1000);
  // The double modulo keeps days before the origin non-negative; days 0 gives 4, counting from
  // Sunday as 0.
  f.weekday = static_cast<uint16_t>(((days + 4) % 7 + 7) % 7);
  return f;
}

void RegisterTimeExports() {
  using runtime::RegisterKernelExport;
  RegisterKernelExport(99, "KeDelayExecutionThread", KeDelayExecutionThreadHandler);
  RegisterKernelExport(125, "KeQueryInterruptTime", KeQueryInterruptTime);
  RegisterKernelExport(126, "KeQueryPerformanceCounter", KeQueryPerformanceCounter);
  RegisterKernelExport(127, "KeQueryPerformanceFrequency", KeQueryPerformanceFrequency);
  RegisterKernelExport(128, "KeQuerySystemTime", KeQuerySystemTime);
  RegisterKernelExport(151, "KeStallExecutionProcessor", KeStallExecutionProcessor);
  RegisterKernelExport(228, "NtSetSystemTime", NtSetSystemTime);
  RegisterKernelExport(304, "RtlTimeFieldsToTime", RtlTimeFieldsToTimeHandler);
  RegisterKernelExport(305, "RtlTimeToTimeFields", RtlTimeToTimeFieldsHandler);
}

}  // namespace kernel
