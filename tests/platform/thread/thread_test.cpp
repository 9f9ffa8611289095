#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <bit>
#include <future>
#include <thread>

namespace {

// Pins the calling thread to one processor of the process's; 0 when the
// process has only one.
uint64_t PinToOne() {
  const uint64_t process = platform::ProcessAffinityMask();
  if (std::popcount(process) < 2) return 0;
  const uint64_t one = uint64_t{1} << (63 - std::countl_zero(process));
  int error = 0;
  return platform::PinCurrentThread(one, error) ? one : 0;
}

// On Linux a thread inherits its creator's pin: a pinned thread's new
// threads must still get the processors the process started with.
TEST(ThreadAffinityTest, ThreadsStartedFromAPinnedThreadRunFree) {
  if (std::popcount(platform::ProcessAffinityMask()) < 2) GTEST_SKIP() << "one processor only";
  std::thread([] {
    const uint64_t process = platform::ProcessAffinityMask();
    const uint64_t pin = PinToOne();
    ASSERT_NE(pin, 0u);
    EXPECT_EQ(platform::CurrentThreadAffinityMask(), pin);
    // The process's mask is the start-up one, whatever the caller's pin.
    EXPECT_EQ(platform::ProcessAffinityMask(), process);

    std::promise<uint64_t> launched;
    ASSERT_TRUE(platform::LaunchThread([&] { launched.set_value(platform::CurrentThreadAffinityMask()); },
                                       1 << 20));
    EXPECT_EQ(launched.get_future().get(), process);

    uint64_t unpinned = 0;
    std::thread([&] {
      EXPECT_EQ(platform::CurrentThreadAffinityMask(), pin);  // inherited
      platform::UnpinCurrentThread();
      unpinned = platform::CurrentThreadAffinityMask();
    }).join();
    EXPECT_EQ(unpinned, process);
    EXPECT_EQ(platform::CurrentThreadAffinityMask(), pin);  // the caller keeps its pin
  }).join();
}

}  // namespace
