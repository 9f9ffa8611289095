// The game window's pointer: clip, recentring, absolute devices, the
// cursor's shape and display counter, and the window messages that release
// and take back the pointer.

#include <gtest/gtest.h>

#include <vector>

#include "input/mkb_cursor.h"
#include "input/mkb_frame.h"
#include "input/mkb_window.h"
#include "platform/window/window.h"
#include "tests/input/mkb_fixture.h"

namespace {

using platform::CursorShape;
using platform::Rect;

class MkbCursorTest : public MkbTest {
 protected:
  // Moves the window's client area (a popup: no frame) to x, y, w x h.
  void Place(int32_t x, int32_t y, int32_t w, int32_t h) {
    platform::SetWindowPos(window, platform::ZOrder::kNone, x, y, w, h, platform::kSwpNoZOrder);
  }
  bool Clip(Rect* clip) { return platform::GetClipCursor(clip); }
  platform::CursorInfo Cursor() {
    platform::CursorInfo info;
    platform::GetCursorInfo(&info);
    return info;
  }
};

TEST_F(MkbCursorTest, TheClipIsTheClientAreaOnItsMonitorInsetByTwoPixels) {
  struct Case {
    Rect client;
    Rect clip;
  } cases[] = {
      {{0, 0, 1280, 720}, {2, 2, 1278, 718}},
      {{100, 50, 109, 59}, {102, 52, 107, 57}},       // 9 x 9: inset
      {{100, 50, 108, 58}, {100, 50, 108, 58}},       // 8 x 8: as it is
      {{1800, 900, 2200, 1300}, {1802, 902, 1918, 1078}},  // cut by the 1920 x 1080 monitor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.client.left << "," << c.client.top << " "
                                    << c.client.width() << "x" << c.client.height());
    Place(c.client.left, c.client.top, c.client.width(), c.client.height());
    Tick(kGameplay);
    ASSERT_TRUE(IsCursorCaptured());
    // The clip follows a moved or resized window.
    Send(platform::kWmMove);
    Rect clip;
    ASSERT_TRUE(Clip(&clip));
    EXPECT_EQ(clip, c.clip);
  }
}

TEST_F(MkbCursorTest, MotionPutsThePointerBackInTheMiddleOnlyOnceItStrays) {
  Tick(kGameplay);
  Rect clip;
  ASSERT_TRUE(Clip(&clip));  // {2, 2, 1278, 718}: centre 640, 360, an eighth 159 x 89
  int32_t x, y;
  ASSERT_TRUE(platform::GetCursorPos(&x, &y));
  EXPECT_EQ(x, 640);  // taking the pointer centres it
  EXPECT_EQ(y, 360);
  struct Case {
    int32_t x, y;
    bool absolute;
    int32_t want_x, want_y;
  } cases[] = {
      {640 + 159, 360, false, 640 + 159, 360},  // within an eighth: left alone
      {640, 360 - 89, false, 640, 360 - 89},
      {640 + 160, 360, false, 640, 360},        // strayed: back to the middle
      {640, 360 + 90, false, 640, 360},
      {1200, 700, true, 1200, 700},             // an absolute device is never warped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << (c.absolute ? " absolute" : ""));
    platform::SetCursorPos(c.x, c.y);
    RawMousePacket packet;
    packet.flags = c.absolute ? 0x01 : 0;
    packet.last_x = c.absolute ? 40000 : 3;
    Send(platform::kWmInput, 0, platform::QueueRawMouseInput(packet));
    packet.last_x += 2000;  // an absolute device moves from its first report on
    Send(platform::kWmInput, 0, platform::QueueRawMouseInput(packet));
    ASSERT_TRUE(platform::GetCursorPos(&x, &y));
    EXPECT_EQ(x, c.want_x);
    EXPECT_EQ(y, c.want_y);
  }
}

TEST_F(MkbCursorTest, AnAbsoluteDeviceMovesByTheChangeOfItsScaledPosition) {
  Tick(kGameplay);
  // One 1920 x 1080 display: the first report sets the origin only.
  const struct {
    int32_t x, y;
    int64_t dx, dy;
  } reports[] = {{32768, 32768, 0, 0}, {32768 + 340, 32768, 9, 0}, {32768 + 340, 0, 0, -540}};
  int64_t total_x = 0, total_y = 0;
  for (const auto& r : reports) {
    RawMousePacket packet;
    packet.flags = 0x01;
    packet.last_x = r.x;
    packet.last_y = r.y;
    Send(platform::kWmInput, 0, platform::QueueRawMouseInput(packet));
    total_x += r.dx;
    total_y += r.dy;
    EXPECT_EQ(GetMkbState().raw_dx.load(), total_x);
    EXPECT_EQ(GetMkbState().raw_dy.load(), total_y);
  }
  // A new window starts over: its first report is no motion again.
  RegisterRawMouse(window);
  RawMousePacket far;
  far.flags = 0x01;
  far.last_x = 100;
  Send(platform::kWmInput, 0, platform::QueueRawMouseInput(far));
  EXPECT_EQ(GetMkbState().raw_dx.load(), total_x);
}

TEST_F(MkbCursorTest, FocusAndSizeMoveMessagesReleaseAndRetakeThePointer) {
  struct Step {
    uint32_t message;
    uintptr_t wparam;
    bool clipped;
  };
  const std::vector<std::vector<Step>> cases = {
      {{platform::kWmKillFocus, 0, false}, {platform::kWmSetFocus, 0, true}},
      {{platform::kWmActivate, 0, false}, {platform::kWmActivate, 1, true}},
      {{platform::kWmEnterSizeMove, 0, false},
       {platform::kWmMove, 0, false},  // still moving: stays released
       {platform::kWmExitSizeMove, 0, true}},
  };
  for (const auto& steps : cases) {
    SCOPED_TRACE(testing::Message() << "first message " << steps[0].message);
    Tick(kGameplay);
    ASSERT_TRUE(Clip(nullptr));
    for (const Step& step : steps) {
      Send(step.message, step.wparam);
      EXPECT_EQ(Clip(nullptr), step.clipped) << "after " << step.message;
      // Hidden exactly while held.
      EXPECT_EQ(Cursor().showing, !step.clipped);
      EXPECT_EQ(Cursor().shape, step.clipped ? CursorShape::kBlank : CursorShape::kArrow);
      EXPECT_EQ(IsOsCursorVisible(), !step.clipped);
    }
  }
}

TEST_F(MkbCursorTest, TheCursorShapeFollowsWhoOwnsThePointer) {
  struct Case {
    uint8_t phase;
    bool overlay;
    bool handled;
    CursorShape shape;
    CursorShape class_cursor;
  } cases[] = {
      {kGameplay, false, true, CursorShape::kBlank, CursorShape::kBlank},
      {kTitleMenu, false, true, CursorShape::kArrow, CursorShape::kArrow},
      // The overlay's own pointer: the hook leaves it to the window's class cursor.
      {kGameplay, true, false, CursorShape::kArrow, CursorShape::kArrow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.phase) << (c.overlay ? " overlay" : ""));
    SetOverlayOpen(c.overlay);
    Tick(c.phase);
    platform::SetCursor(CursorShape::kNone);
    intptr_t result = 0;
    const bool handled = MkbWindowProcHook(window, platform::kWmSetCursor, window,
                                           platform::kHtClient, &result);
    EXPECT_EQ(handled, c.handled);
    if (handled) {
      EXPECT_EQ(result, 1);
    } else {
      platform::DefWindowProc(window, platform::kWmSetCursor, window, platform::kHtClient);
    }
    EXPECT_EQ(platform::GetCursor(), c.shape);
    EXPECT_EQ(platform::GetWindowState(window).class_cursor, c.class_cursor);
  }
}

TEST_F(MkbCursorTest, TheDisplayCounterStaysBalancedOverManyCaptures) {
  for (int i = 0; i < 20; ++i) {
    Tick(kGameplay);
    Send(platform::kWmKillFocus);
    Send(platform::kWmSetFocus);
    Tick(kTitleMenu);
  }
  EXPECT_EQ(platform::ShowCursor(false), -1);  // shown at 0: one step hides it
  platform::ShowCursor(true);
  Tick(kGameplay);
  EXPECT_EQ(platform::ShowCursor(true), 0);  // hidden at -1
  platform::ShowCursor(false);
}

// Over the game window the answer is what the system shows now, not the
// last answer the capture code stored.
TEST_F(MkbCursorTest, OsCursorVisibilityIsAskedOfTheSystemOverTheWindow) {
  Tick(kTitleMenu);
  platform::SetCursorPos(640, 360);
  ASSERT_EQ(Cursor().window, window);
  EXPECT_TRUE(IsOsCursorVisible());
  platform::SetCursor(CursorShape::kBlank);  // changed behind the capture code's back
  EXPECT_FALSE(IsOsCursorVisible());
  platform::SetCursor(CursorShape::kArrow);
  EXPECT_TRUE(IsOsCursorVisible());
}

TEST_F(MkbCursorTest, ATestScriptNeverHoldsTheRealPointer) {
  GetMkbState().autotest_active = true;
  Tick(kGameplay);
  EXPECT_FALSE(Clip(nullptr));
  GetMkbState().autotest_active = false;
}

}  // namespace
