/*
 * Tests the headless backend's message queue and window services. Posted and injected messages
 * come out of GetMessage in order, and PostQuitMessage ends the loop with its code in wparam. A
 * SendMessage from another thread runs inside the window thread's GetMessage. Further tests cover
 * PeekMessage filtering, Alt+F4, monitor choice, message boxes and DPI-scaled frames.
 * RecordingProc logs every call into the shared received vector and proc_thread, and the fixture
 * resets headless state and clears received before each test.
 */
#include "platform/window/window_headless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/window/window.h"

namespace {

using namespace platform;

std::vector<Message> received;
// It is atomic so it can be read from any thread. The cross-thread send test checks that it holds
// the window thread's id.
std::atomic<std::thread::id> proc_thread;

intptr_t RecordingProc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  received.push_back({window, message, wparam, lparam});
  proc_thread = std::this_thread::get_id();
  // This message is answered without the default procedure, with twice wparam; for example, 21
  // gives 42.
  if (message == kWmApp + 7) return intptr_t(wparam) * 2;
  // Destruction posts quit code 5, which ends the GetMessage loop and arrives in the quit
  // message's wparam.
  if (message == kWmDestroy) PostQuitMessage(5);
  return DefWindowProc(window, message, wparam, lparam);
}

class WindowHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    received.clear();
  }
};

TEST_F(WindowHeadlessTest, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
  WindowHandle w = CreateWindow("C", "T", kStylePopup, 0, 0, 0, 100, 100, RecordingProc);
  PostMessage(w, kWmApp + 1, 1, 0);
  headless::InjectMessage(w, kWmActivate, 1, 0);
  PostMessage(w, kWmClose, 0, 0);  // the default procedure destroys the window

  Message m;
  std::vector<uint32_t> loop;
  int r;
  // GetMessage returns 0 for the quit message, so only the three queued messages are dispatched.
  while ((r = GetMessage(&m)) > 0) {
    loop.push_back(m.message);
    DispatchMessage(m);
  }
  EXPECT_EQ(r, 0);
  EXPECT_EQ(m.wparam, 5u);
  EXPECT_EQ(loop, (std::vector<uint32_t>{kWmApp + 1, kWmActivate, kWmClose}));
  EXPECT_FALSE(IsWindow(w));
  // Four procedure calls are expected: the three dispatched messages plus kWmDestroy from the
  // close handling.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[3].message, kWmDestroy);
}

TEST_F(WindowHeadlessTest, SendFromAnotherThreadBlocksUntilTheWindowThreadRanIt) {
  WindowHandle w = CreateWindow("C", "T", kStylePopup, 0, 0, 0, 100, 100, RecordingProc);
  std::atomic<intptr_t> result{-1};
  std::thread sender([&] {
    // This blocks until the window thread has run the procedure. The post that follows therefore
    // arrives after the send was handled.
    result = SendMessage(w, kWmApp + 7, 21, 0);
    PostMessage(w, kWmApp + 8, 0, 0);
  });
  Message m;
  ASSERT_GT(GetMessage(&m), 0);  // the send ran inside GetMessage, then the post arrived
  EXPECT_EQ(m.message, kWmApp + 8u);
  sender.join();
  EXPECT_EQ(result.load(), 42);
  // The procedure ran on the test thread, the window's thread, not on the sender.
  EXPECT_EQ(proc_thread.load(), std::this_thread::get_id());
}

TEST_F(WindowHeadlessTest, SendOnTheWindowThreadCallsDirectlyAndDeadWindowsGetNothing) {
  WindowHandle w = CreateWindow("C", "T", kStylePopup, 0, 0, 0, 100, 100, RecordingProc);
  EXPECT_EQ(SendMessage(w, kWmApp + 7, 4, 0), 8);
  DestroyWindow(w);
  // After destruction, SendMessage returns 0 and PostMessage reports failure.
  EXPECT_EQ(SendMessage(w, kWmApp + 7, 4, 0), 0);
  EXPECT_FALSE(PostMessage(w, kWmApp + 7, 4, 0));
}

TEST_F(WindowHeadlessTest, PeekRemovesOnlyTheFilteredMessages) {
  WindowHandle w = CreateWindow("C", "T", kStylePopup, 0, 0, 0, 100, 100, RecordingProc);
  // The queue holds quit, app message, quit. The removing peek with a kWmQuit-only range takes
  // both quits and leaves the app message, which a non-removing peek with range 0,0 then returns.
  PostQuitMessage(0);
  PostMessage(w, kWmApp + 1, 0, 0);
  PostQuitMessage(0);
  Message m;
  int removed = 0;
  while (PeekMessage(&m, kWmQuit, kWmQuit, true)) ++removed;
  EXPECT_EQ(removed, 2);
  ASSERT_TRUE(PeekMessage(&m, 0, 0, false));
  EXPECT_EQ(m.message, kWmApp + 1u);
}

TEST_F(WindowHeadlessTest, AltF4ClosesThroughTheDefaultProcedure) {
  WindowHandle w = CreateWindow("C", "T", kStylePopup, 0, 0, 0, 100, 100, RecordingProc);
  // Bit 29 of lparam marks Alt as held.
  DefWindowProc(w, kWmSysKeyDown, kVkF4, intptr_t(1) << 29);
  EXPECT_FALSE(IsWindow(w));
  DefWindowProc(w, kWmSysKeyDown, kVkF4, 0);  // F4 without Alt: nothing (and no crash)
}

TEST_F(WindowHeadlessTest, MonitorFromWindowPicksTheLargestOverlapOrFallsBack) {
  DisplayInfo left, right;
  left.device_name = "DISPLAY1";
  left.primary = true;
  left.monitor = {0, 0, 1920, 1080};
  right.device_name = "DISPLAY2";
  right.monitor = {1920, 0, 3840, 1080};
  headless::SetDisplays({left, right});
  WindowHandle w = CreateWindow("C", "T", kStylePopup, 0, 1800, 0, 400, 300, RecordingProc);
  // The window spans x 1800..2200, overlapping DISPLAY1 by 120 pixels and DISPLAY2 by 280, so
  // monitor 2 is chosen.
  EXPECT_EQ(MonitorFromWindow(w, true), 2u);
  SetWindowPos(w, ZOrder::kNone, 5000, 0, 100, 100, 0);
  // At x 5000 the window touches no display, so the flag picks the fallback: true gives the
  // primary, false the nearest.
  EXPECT_EQ(MonitorFromWindow(w, true), 1u);   // off-screen: primary
  EXPECT_EQ(MonitorFromWindow(w, false), 2u);  // off-screen: nearest
  EXPECT_EQ(MonitorFromWindow(0, true), 1u);
}

TEST_F(WindowHeadlessTest, MessageBoxesAreRecordedAndAnswered) {
  // With no responder set, an OK box answers kIdOk and a retry/cancel box answers kIdCancel.
  EXPECT_EQ(ShowMessageBox(0, "text", "Caption", kMbOk | kMbIconError), kIdOk);
  EXPECT_EQ(ShowMessageBox(0, "q", "Caption", kMbRetryCancel), kIdCancel);
  headless::SetMessageBoxResponder([](const headless::ShownMessageBox&) { return kIdRetry; });
  EXPECT_EQ(ShowMessageBox(0, "q", "Caption", kMbRetryCancel), kIdRetry);
  // Every box is recorded in the order shown, whichever way it was answered.
  ASSERT_EQ(headless::MessageBoxes().size(), 3u);
  EXPECT_EQ(headless::MessageBoxes()[0].text, "text");
}

// A box that could not be shown, or was closed without a button, gives 0:
// the caller gets the way out of its box, never a 0 it does not test for.
TEST_F(WindowHeadlessTest, ABoxWithoutAnAnswerIsTakenAsItsWayOut) {
  headless::SetMessageBoxResponder([](const headless::ShownMessageBox&) { return 0; });
  // A 0 answer becomes the box's way out: No for yes/no, Cancel for retry/cancel and ok/cancel,
  // and OK for a box with only OK.
  EXPECT_EQ(ShowMessageBox(0, "stop?", "Caption", kMbYesNo), kIdNo);
  EXPECT_EQ(ShowMessageBox(0, "again?", "Caption", kMbRetryCancel), kIdCancel);
  EXPECT_EQ(ShowMessageBox(0, "go on?", "Caption", kMbOkCancel), kIdCancel);
  EXPECT_EQ(ShowMessageBox(0, "note", "Caption", kMbOk), kIdOk);
}

TEST_F(WindowHeadlessTest, AdjustedFrameScalesWithDpi) {
  Rect at96 = AdjustWindowRectForDpi({0, 0, 640, 480}, kStyleOverlappedWindow, 96);
  Rect at144 = AdjustWindowRectForDpi({0, 0, 640, 480}, kStyleOverlappedWindow, 144);
  // At 96 DPI the frame is 8 pixels on the sides and bottom and 31 on top. At 144 DPI (1.5×) it
  // grows to 12 and 47, since 31 × 1.5 = 46.5 is given as 47. A popup has no frame at any DPI.
  EXPECT_EQ(at96, (Rect{-8, -31, 648, 488}));
  EXPECT_EQ(at144, (Rect{-12, -47, 652, 492}));
  EXPECT_EQ(AdjustWindowRectForDpi({0, 0, 640, 480}, kStylePopup, 144), (Rect{0, 0, 640, 480}));
}

}  // namespace
