/*
 * Checks the relaunch handover between instances. The previous instance creates a named event
 * keyed by this process's id. OpenHandover finds it, and SignalHandover shows the main window and
 * then sets the event exactly once. An ordinary start finds no event and does nothing, not even
 * writing to stderr.
 */
#include "app/handover.h"

#include <gtest/gtest.h>

#include "app/game_window.h"
#include "platform/process/held_process.h"
#include "platform/process/named_event.h"
#include "platform/window/window_headless.h"

namespace {

class HandoverTest : public testing::Test {
 protected:
  // Clears handover state left by an earlier test, since it is kept across calls.
  void SetUp() override { ResetHandoverForTest(); }
  void TearDown() override {
    ResetHandoverForTest();
    platform::CloseNamedEvent(event_);
  }
  // What the previous instance does before this one runs.
  void CreateEventForThisProcess() {
    ASSERT_TRUE(platform::CreateNamedEvent(HandoverEventName(platform::CurrentProcessId()), event_));
  }
  platform::NamedEvent event_;
};

TEST_F(HandoverTest, OrdinaryStartHasNoHandover) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(OpenHandover());
  EXPECT_FALSE(IsHandoverPending());
  SignalHandover();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(HandoverTest, RelaunchedStartShowsTheWindowThenSetsTheEventOnce) {
  platform::headless::Reset();
  const platform::WindowHandle window = CreateMainWindow();
  CreateEventForThisProcess();
  EXPECT_TRUE(OpenHandover());
  EXPECT_TRUE(IsHandoverPending());
  // While the handover is pending, the event is not yet set and the window stays hidden.
  EXPECT_FALSE(platform::WaitNamedEvent(event_, 0));
  EXPECT_FALSE(platform::IsWindowVisible(window));

  SignalHandover();
  EXPECT_FALSE(IsHandoverPending());
  EXPECT_TRUE(platform::IsWindowVisible(window));
  EXPECT_TRUE(platform::WaitNamedEvent(event_, 1000));
  SignalHandover();  // later presents change nothing
  // The event stays set; the second signal must not reset or set it again.
  EXPECT_TRUE(platform::WaitNamedEvent(event_, 0));
}

TEST_F(HandoverTest, EventNamesAreNotSharedWithOtherProcessIds) {
  CreateEventForThisProcess();
  platform::NamedEvent other;
  EXPECT_FALSE(platform::OpenNamedEvent(HandoverEventName(platform::CurrentProcessId() + 1), other));
  // A stale event of an earlier process with this id is replaced, not reused.
  platform::SetNamedEvent(event_);
  platform::NamedEvent fresh;
  ASSERT_TRUE(platform::CreateNamedEvent(HandoverEventName(platform::CurrentProcessId()), fresh));
  EXPECT_FALSE(platform::WaitNamedEvent(fresh, 0));
  platform::CloseNamedEvent(fresh);
}

}  // namespace
