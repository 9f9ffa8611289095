#include "tests/support/d3d12_context.h"

#include "platform/d3d12/device.h"

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread/thread.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using test_support::D3d12Context;

// Counts the calls of a completion callback.
class Calls {
 public:
  std::function<void()> Callback() {
    return [this] {
      // Notified under the lock: the test may destroy this once it sees the call.
      std::lock_guard lock(mutex_);
      ++count_;
      called_.notify_all();
    };
  }
  // Waits for the first call; the limit only ends a hang.
  bool WaitCalled() {
    std::unique_lock lock(mutex_);
    return called_.wait_for(lock, 10s, [&] { return count_ > 0; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  int count_ = 0;
};

double Seconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class CompletionWaiterGpuTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    vk_ = static_cast<d3d12::Device*>(context_.device.Get())->vk();
    waiter_ = std::make_unique<d3d12::CompletionWaiter>(vk_);
  }
  void TearDown() override {
    waiter_.reset();
    for (VkSemaphore semaphore : semaphores_) vkDestroySemaphore(vk_, semaphore, nullptr);
  }

  VkSemaphore Timeline() {
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateSemaphore(vk_, &info, nullptr, &semaphore), VK_SUCCESS);
    semaphores_.push_back(semaphore);
    return semaphore;
  }
  void Signal(VkSemaphore semaphore, uint64_t value) {
    VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    signal.semaphore = semaphore;
    signal.value = value;
    ASSERT_EQ(vkSignalSemaphore(vk_, &signal), VK_SUCCESS);
  }

  D3d12Context context_;
  VkDevice vk_ = VK_NULL_HANDLE;
  std::vector<VkSemaphore> semaphores_;
  std::unique_ptr<d3d12::CompletionWaiter> waiter_;
};

// A frame in flight leaves a fence and the swap chain's timeline pending at
// once; waiting for them must sleep, not spin.
TEST_F(CompletionWaiterGpuTest, PendingWaitsLeaveTheProcessorsIdle) {
  VkSemaphore fence = Timeline(), timeline = Timeline();
  Calls fence_done, timeline_done;
  waiter_->Add(fence, 1, fence_done.Callback());
  waiter_->Add(timeline, 1, timeline_done.Callback());

  const double wall_start = Seconds(CLOCK_MONOTONIC);
  const double others_start = Seconds(CLOCK_PROCESS_CPUTIME_ID) - Seconds(CLOCK_THREAD_CPUTIME_ID);
  std::this_thread::sleep_for(300ms);
  const double others = Seconds(CLOCK_PROCESS_CPUTIME_ID) - Seconds(CLOCK_THREAD_CPUTIME_ID) - others_start;
  const double wall = Seconds(CLOCK_MONOTONIC) - wall_start;
  EXPECT_LT(others, 0.3 * wall) << "other threads used " << others << " s of processor time in " << wall << " s";

  EXPECT_EQ(fence_done.count() + timeline_done.count(), 0);
  Signal(timeline, 1);
  EXPECT_TRUE(timeline_done.WaitCalled());
  Signal(fence, 1);
  EXPECT_TRUE(fence_done.WaitCalled());
}

TEST_F(CompletionWaiterGpuTest, CallsEachCallbackOnceItsValueIsReached) {
  VkSemaphore first = Timeline(), second = Timeline();
  Calls first_at_4, second_at_1, first_at_2, second_at_3;
  waiter_->Add(first, 4, first_at_4.Callback());
  waiter_->Add(second, 1, second_at_1.Callback());
  waiter_->Add(first, 2, first_at_2.Callback());  // lower than one already pending
  waiter_->Add(second, 3, second_at_3.Callback());
  std::this_thread::sleep_for(20ms);  // let the waits begin

  // The semaphore added second completes first; the lower value added later
  // completes before the higher one.
  Signal(second, 1);
  EXPECT_TRUE(second_at_1.WaitCalled());
  Signal(first, 2);
  EXPECT_TRUE(first_at_2.WaitCalled());
  Signal(first, 3);
  Signal(second, 5);
  EXPECT_TRUE(second_at_3.WaitCalled());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(first_at_4.count(), 0);
  Signal(first, 4);
  EXPECT_TRUE(first_at_4.WaitCalled());

  // A value already reached calls back at once, on the caller's thread.
  Calls reached;
  waiter_->Add(second, 2, reached.Callback());
  EXPECT_EQ(reached.count(), 1);

  std::this_thread::sleep_for(20ms);
  for (Calls* calls : {&first_at_4, &second_at_1, &first_at_2, &second_at_3}) EXPECT_EQ(calls->count(), 1);
}

TEST_F(CompletionWaiterGpuTest, ForgetRunsOnlyTheForgottenSemaphoresCallbacks) {
  VkSemaphore forgotten = Timeline(), kept = Timeline(), never = Timeline();
  Calls forgotten_done, kept_done, never_done;
  waiter_->Add(forgotten, 1, forgotten_done.Callback());
  waiter_->Add(kept, 1, kept_done.Callback());
  waiter_->Add(never, 1, never_done.Callback());
  std::this_thread::sleep_for(20ms);  // let the waits begin

  // Forgotten while a wait on it is still in progress: it must return, and
  // the semaphore can go at once.
  waiter_->Forget(forgotten);
  EXPECT_EQ(forgotten_done.count(), 1);
  vkDestroySemaphore(vk_, forgotten, nullptr);
  semaphores_.erase(std::find(semaphores_.begin(), semaphores_.end(), forgotten));
  EXPECT_EQ(kept_done.count(), 0);

  Signal(kept, 1);
  EXPECT_TRUE(kept_done.WaitCalled());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(forgotten_done.count(), 1);

  // Stopping with a wait that will never end does not hang, nor call it.
  waiter_.reset();
  EXPECT_EQ(never_done.count(), 0);
}

// How many of this process's threads carry `name`, as `top` shows them.
int ThreadsNamed(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

// A new thread takes its creator's name here: the driver's threads, started
// while the device is made, must not pass for the thread that made it, and
// the fence waiters say what they are.
TEST(DeviceThreadNamesGpuTest, DriverThreadsLeaveTheCreatorsNameAndWaitersHaveTheirOwn) {
  std::thread([] {
    platform::SetCurrentThreadName("device maker");
    D3d12Context context;
    std::string error;
    ASSERT_TRUE(context.Init(&error)) << error;
    EXPECT_EQ(platform::CurrentThreadName(), "device maker");
    EXPECT_EQ(ThreadsNamed("device maker"), 1);

    // A value not reached yet starts a waiter.
    VkDevice vk = static_cast<d3d12::Device*>(context.device.Get())->vk();
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateSemaphore(vk, &info, nullptr, &semaphore), VK_SUCCESS);
    {
      d3d12::CompletionWaiter waiter(vk);
      waiter.Add(semaphore, 1, [] {});
      EXPECT_TRUE(test_support::WaitFor([] { return ThreadsNamed("fence waiter") == 1; },
                                        test_support::kHangLimit));
      EXPECT_EQ(ThreadsNamed("device maker"), 1);
    }
    vkDestroySemaphore(vk, semaphore, nullptr);
  }).join();
}

}  // namespace
