/*
 * Tests the time services: conversion between calendar fields and 64-bit times counted in 100 ns
 * units from 1601-01-01, the current system time, and the conversion of wait timeouts into
 * steady-clock deadlines in nanoseconds. It also covers the guest exports reached by ordinal
 * through runtime::KernelExportHandler. TimeExportsTest pushes a call frame onto the fixture's
 * guest stack, runs the handler, and checks that the handler popped the return address and every
 * argument.
 */
#include "kernel/time_services.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "kernel/waits.h"
#include "runtime/kernel_exports.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace kernel;

TEST(TimeServicesTest, CalendarConversions) {
  struct Case {
    TimeFields fields;
    int64_t time;
  };
  // Weekday counts from Sunday as 0; the 15 s 250 ms of the 2000 case add 152,500,000 units of 100
  // ns, the tail of its time.
  const Case cases[] = {
      {{1601, 1, 1, 0, 0, 0, 0, 1}, 0},
      {{1970, 1, 1, 0, 0, 0, 0, 4}, 116444736000000000},
      {{2000, 2, 29, 12, 30, 15, 250, 2}, 125963010152500000},
      {{2026, 12, 14, 5, 8, 23, 999, 1}, 134416985039990000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeFieldsToTime(c.fields), c.time) << c.fields.year;
    TimeFields back = TimeToTimeFields(c.time);
    EXPECT_EQ(back.year, c.fields.year);
    EXPECT_EQ(back.month, c.fields.month);
    EXPECT_EQ(back.day, c.fields.day);
    EXPECT_EQ(back.hour, c.fields.hour);
    EXPECT_EQ(back.minute, c.fields.minute);
    EXPECT_EQ(back.second, c.fields.second);
    EXPECT_EQ(back.milliseconds, c.fields.milliseconds);
    EXPECT_EQ(back.weekday, c.fields.weekday) << c.fields.year;
  }
  // Out-of-range fields carry into the arithmetic: month 13 is next January.
  EXPECT_EQ(TimeFieldsToTime({2000, 13, 1, 0, 0, 0, 0, 0}), TimeFieldsToTime({2001, 1, 1, 0, 0, 0, 0, 0}));
}

TEST(TimeServicesTest, SystemTimeAndDeadlines) {
  int64_t now = QuerySystemTime();
  TimeFields fields = TimeToTimeFields(now);
  EXPECT_GE(fields.year, 2024);
  int64_t steady = SteadyNowNs();
  // Negative timeouts are relative in 100 ns units: -10,000,000 is 1 s, so the deadline lies about
  // 1e9 ns past the steady clock, within half a second.
  EXPECT_NEAR(TimeoutToDeadline(-10'000'000) - steady, 1'000'000'000, 500'000'000);
  int64_t poll = TimeoutToDeadline(0);  // an absolute time in the past: a poll
  EXPECT_LE(poll, SteadyNowNs());
  // A positive timeout is an absolute system time: 20,000,000 units past now gives a deadline
  // about 2 s ahead.
  EXPECT_NEAR(TimeoutToDeadline(QuerySystemTime() + 20'000'000) - SteadyNowNs(), 2'000'000'000,
              500'000'000);
}

class TimeExportsTest : public test_support::GuestTest {
 protected:
  // PushCall places the arguments and a return address of 0x4000; the handler must pop all of
  // them, e.g. two arguments raise esp by 4 + 8 = 12.
  void Call(uint32_t ordinal, std::initializer_list<uint32_t> args) {
    PushCall(0x4000, args);
    uint32_t esp = ctx.esp;
    runtime::KernelExportHandler(ordinal)(ctx, mem());
    EXPECT_EQ(ctx.esp, esp + 4 + 4 * static_cast<uint32_t>(args.size())) << ordinal;
  }
};

TEST_F(TimeExportsTest, CountersAndSystemTime) {
  // Ordinal 127 answers 3375000 in eax with edx 0.
  Call(127, {});
  EXPECT_EQ(ctx.eax, 3375000u);
  EXPECT_EQ(ctx.edx, 0u);

  // Ordinal 126 returns a 64-bit value in edx:eax, which must be below 60 seconds' worth of
  // kPerformanceFrequency ticks.
  Call(126, {});
  uint64_t first = (uint64_t{ctx.edx} << 32) | ctx.eax;
  Call(125, {});
  EXPECT_LT(first, kPerformanceFrequency * 60);

  uint32_t out = stack_top - 0x40;
  Call(128, {out});
  EXPECT_EQ(ctx.eax, 0u);
  // 1e7 units of 100 ns allow one second of difference.
  EXPECT_NEAR(static_cast<double>(ReadGuest<int64_t>(out)), static_cast<double>(QuerySystemTime()), 1e7);

  // The system time is never set; the previous time is still reported.
  WriteGuest<int64_t>(out, 0);
  WriteGuest<int64_t>(out + 8, 0);
  Call(228, {out, out + 8});
  EXPECT_EQ(ctx.eax, 0u);
  EXPECT_NEAR(static_cast<double>(ReadGuest<int64_t>(out + 8)), static_cast<double>(QuerySystemTime()), 1e7);
}

TEST_F(TimeExportsTest, CalendarExportsThroughGuestRecords) {
  uint32_t fields = stack_top - 0x80;
  uint32_t time = stack_top - 0x60;
  // The weekday given here is 0; ordinal 304 returns 1 and the 2000 time, and ordinal 305 fills in
  // weekday 2 for that date.
  WriteGuest(fields, TimeFields{2000, 2, 29, 12, 30, 15, 250, 0});
  Call(304, {fields, time});
  EXPECT_EQ(ctx.eax, 1u);
  EXPECT_EQ(ReadGuest<int64_t>(time), 125963010152500000);
  Call(305, {time, fields});
  EXPECT_EQ(ctx.eax, 0u);
  EXPECT_EQ(ReadGuest<TimeFields>(fields).weekday, 2);
}

TEST_F(TimeExportsTest, DelayWaitsItsIntervalOnHostThreads) {
  uint32_t interval = stack_top - 0x40;
  struct Case {
    int64_t interval;
    int64_t at_least_ns;
  };
  // Interval 0 and the positive 1, an absolute time already past, return at once; -10,000 must
  // last 1 ms and -300,000 must last 30 ms.
  const Case cases[] = {{0, 0}, {-10'000, 1'000'000}, {-300'000, 30'000'000}, {1, 0}};
  for (const Case& c : cases) {
    WriteGuest<int64_t>(interval, c.interval);
    int64_t start = SteadyNowNs();
    Call(99, {0, 0, interval});
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_GE(SteadyNowNs() - start, c.at_least_ns) << c.interval;
  }
}

}  // namespace
