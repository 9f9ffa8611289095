/*
 * Tests how guest threads are placed and prioritised on the host: ChooseGuestProcessor picks a
 * processor mask from the process mask and core records, HostPriorityFor maps guest priority
 * values to host ones, and FocusTest checks the temporary boost given to the presenting thread in
 * single-core mode. FocusTest routes every applied priority into a map keyed by host thread id
 * instead of to the host, and its TearDown unregisters its threads and restores the modes so no
 * state leaks into other tests.
 */
#include "kernel/scheduling.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "base/clock.h"
#include "kernel/threads.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace kernel;

TEST(SchedulingTest, GuestProcessorChoice) {
  using platform::CpuCore;
  struct Case {
    const char* name;
    uint64_t process_mask;
    std::vector<CpuCore> cores;
    uint64_t pin;
    GuestCpuChoice::Source source;
  };
  // Hybrid: performance cores (class 1) hold 0-1 and 2-3; efficiency cores 4, 5.
  const std::vector<CpuCore> hybrid = {{0x3, 1}, {0xC, 1}, {0x10, 0}, {0x20, 0}};
  // Without a mask the fallback pin is 0x1 and a single processor is used as is; the full hybrid
  // mask picks 0x4, the lowest processor of the second performance core.
  const Case cases[] = {
      {"no mask", 0, {}, 0x1, GuestCpuChoice::kFallback},
      {"one processor", 0x1, hybrid, 0x1, GuestCpuChoice::kOnlyProcessor},
      {"hybrid", 0x3F, hybrid, 0x4, GuestCpuChoice::kChosen},
      {"only the core with 0", 0x13, hybrid, 0x1, GuestCpuChoice::kChosen},
      {"four without records", 0xF, {}, 0x4, GuestCpuChoice::kChosen},
      {"0b0110 without records", 0x6, {}, 0x2, GuestCpuChoice::kChosen},
      {"0b0011 without records", 0x3, {}, 0x2, GuestCpuChoice::kChosen},
      {"records outside the mask", 0x300, {{0x3, 0}}, 0x100, GuestCpuChoice::kChosen},
  };
  for (const Case& c : cases) {
    GuestCpuChoice choice = ChooseGuestProcessor(c.process_mask, c.cores);
    EXPECT_EQ(choice.pin, c.pin) << c.name;
    EXPECT_EQ(choice.source, c.source) << c.name;
  }
  EXPECT_EQ(ChooseGuestProcessor(0x3F, hybrid).efficiency_class, 1u);
}

TEST(SchedulingTest, PriorityTable) {
  struct Case {
    int32_t value;
    int normal;
    int single_core;
  };
  // Outside single-core mode, values between 15 and -15 are clamped to -2..2; in single-core mode
  // 5 and 2 become 15 and 1 becomes 2.
  const Case cases[] = {{15, 15, 15}, {5, 2, 15}, {2, 2, 15}, {1, 1, 2}, {0, 0, 0},
                        {-1, -1, -1}, {-2, -2, -2}, {-14, -2, -2}, {-15, -15, -15}};
  for (const Case& c : cases) {
    EXPECT_EQ(HostPriorityFor(c.value, false, false), c.normal) << c.value;
    EXPECT_EQ(HostPriorityFor(c.value, true, false), c.single_core) << c.value;
  }
  // The third argument lifts a single-core priority of 0 to 1 and leaves 0 at 0 outside
  // single-core mode.
  EXPECT_EQ(HostPriorityFor(0, true, true), 1);
  EXPECT_EQ(HostPriorityFor(0, false, true), 0);
  EXPECT_EQ(HostPriorityFor(1, true, true), 2);
}

class FocusTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // The sink keeps the last priority applied to each host thread id.
    SetPrioritySinkForTest([this](uint32_t host, int priority) { applied[host] = priority; });
  }
  void TearDown() override {
    SetCurrentGuestThreadForTest(nullptr);
    // Started threads are removed from the registry so later tests do not see them.
    for (auto& thread : threads) RemoveStartedThread(*thread);
    SetSingleCoreGuestMode(false);
    SetPrioritySinkForTest(nullptr);
  }
  std::shared_ptr<Thread> Started(uint32_t host_id, int32_t priority) {
    auto thread = CreateGuestThread(0, 0, 0, 0, 0, true);
    thread->host_thread_id = host_id;
    thread->priority = priority;
    RegisterStartedThread(thread);
    threads.push_back(thread);
    return thread;
  }
  std::map<uint32_t, int> applied;
  std::vector<std::shared_ptr<Thread>> threads;
};

TEST_F(FocusTest, OutsideSingleCoreModeFocusDoesNothing) {
  auto thread = Started(101, 0);
  SetCurrentGuestThreadForTest(thread);
  FocusGuestThread();
  // No priority is applied at all; setting 5 afterwards maps to 2, as in the table.
  EXPECT_TRUE(applied.empty());
  SetGuestThreadPriority(*thread, 5);
  EXPECT_EQ(applied[101], 2);
}

TEST_F(FocusTest, PresentingThreadIsBoostedFor25Milliseconds) {
  SetSingleCoreGuestMode(true);
  auto first = Started(201, 0);
  auto second = Started(202, 1);
  SetCurrentGuestThreadForTest(first);
  int64_t focused_at = SteadyNowNs();
  FocusGuestThread();
  // Focus applies the boosted value 1 to a priority-0 thread.
  EXPECT_EQ(applied[201], 1);
  ExpireFocusBoost();
  // The check runs only when under 20 ms have passed, since a slow run could cross the 25 ms mark.
  if (SteadyNowNs() - focused_at < 20'000'000) {
    EXPECT_EQ(applied[201], 1);  // not yet 25 ms
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ExpireFocusBoost();
  // After 30 ms the boost has expired and the normal value 0 is applied.
  EXPECT_EQ(applied[201], 0);

  // The presenting thread changes: the former one drops back at once.
  FocusGuestThread();
  EXPECT_EQ(applied[201], 1);
  SetCurrentGuestThreadForTest(second);
  FocusGuestThread();
  EXPECT_EQ(applied[201], 0);
  EXPECT_EQ(applied[202], 2);  // priority 1 runs at highest either way
}

}  // namespace
