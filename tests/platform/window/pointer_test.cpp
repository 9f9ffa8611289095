/*
 * Tests pointer handling in the headless window backend. It covers absolute mouse reports scaled
 * into the 0..65535 range, cursor clipping kept in screen coordinates, the show counter, and the
 * class cursor that DefWindowProc applies on kWmSetCursor. The fixture resets headless state
 * before and after each test, so windows, clip and cursor settings never carry over between tests.
 */
#include <gtest/gtest.h>

#include "platform/window/window.h"
#include "platform/window/window_headless.h"

namespace {

using namespace platform;

class PointerTest : public ::testing::Test {
 protected:
  void SetUp() override { headless::Reset(); }
  void TearDown() override { headless::Reset(); }
};

// Scaling an absolute report back as its reader does (size x value / 65535,
// truncated) finds the pixel it was made from, on any desktop origin.
TEST_F(PointerTest, AbsoluteReportsScaleBackToTheirPixel) {
  // The desktops include one with a negative origin and a 1x1 one. In the 1x1 case only x = 0
  // passes the range filter.
  const Rect desktops[] = {{0, 0, 1920, 1080}, {-1280, -200, 1920, 1080}, {0, 0, 1, 1},
                           {0, 0, 7680, 2160}};
  for (const Rect& d : desktops) {
    SCOPED_TRACE(testing::Message() << d.left << "," << d.top << " " << d.width() << "x" << d.height());
    // On small desktops some candidates fall outside the range or repeat, hence the skip.
    for (int32_t x : {d.left, d.left + 1, (d.left + d.right) / 2, d.right - 2, d.right - 1}) {
      if (x < d.left || x >= d.right) continue;
      const RawMouseInput in = AbsoluteMouseInput(x, d.bottom - 1, d);
      EXPECT_EQ(in.flags, 0x03);
      // Take a 1920-wide desktop and x = 1919. The truncated 1920 × last_x / 65535 must come back
      // to exactly 1919.
      EXPECT_EQ(int64_t(d.width()) * in.last_x / 65535, x - d.left);
      EXPECT_EQ(int64_t(d.height()) * in.last_y / 65535, d.height() - 1);
    }
  }
  // Off the desktop (a pointer between displays) is held to its edge.
  EXPECT_EQ(AbsoluteMouseInput(-5, 2000, {0, 0, 1920, 1080}).last_x, 0);
  // Only an upper bound is checked for the y below the desktop.
  EXPECT_LE(AbsoluteMouseInput(-5, 2000, {0, 0, 1920, 1080}).last_y, 65535);
}

TEST_F(PointerTest, TheClipIsKeptInScreenCoordinatesAndHoldsThePointer) {
  // A sizable window has a frame: its client area starts 8, 31 in.
  WindowHandle w = CreateWindow("C", "T", kStyleOverlappedWindow | kStyleVisible, 0, 100, 100,
                                656, 519, DefWindowProc);
  // The window sits at 100,100 with size 656x519, so the client area starts at 108,131. It is 656
  // − 16 = 640 wide and 519 − 31 − 8 = 480 high, giving right 748 and bottom 611.
  EXPECT_EQ(ClientRectOnScreen(w), (Rect{108, 131, 748, 611}));
  Rect clip{110, 133, 746, 609};
  EXPECT_FALSE(GetClipCursor(nullptr));
  SetCursorPos(5, 5);
  // The cursor was placed at 5,5, outside the clip. Setting the clip pulls it to the clip's
  // top-left, 110,133.
  ASSERT_TRUE(ClipCursor(w, &clip));
  Rect got;
  ASSERT_TRUE(GetClipCursor(&got));
  EXPECT_EQ(got, clip);
  int32_t x, y;
  GetCursorPos(&x, &y);
  EXPECT_EQ(x, 110);
  EXPECT_EQ(y, 133);
  ClipCursor(w, nullptr);
  EXPECT_FALSE(GetClipCursor(nullptr));
  EXPECT_FALSE(ClipCursor(w + 100, &clip));  // no such window
}

TEST_F(PointerTest, TheCounterShowsAtZeroAndTheClassCursorAppliesOverTheClientArea) {
  // The counter starts at 0, and hiding takes it to −1, where the cursor is not shown.
  EXPECT_EQ(ShowCursor(false), -1);
  CursorInfo info;
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_FALSE(info.showing);
  EXPECT_EQ(ShowCursor(true), 0);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_TRUE(info.showing);

  WindowHandle w = CreateWindow("C", "T", kStylePopup | kStyleVisible, 0, 0, 0, 200, 100, DefWindowProc);
  // The call returns the previous class cursor, which is kArrow by default.
  EXPECT_EQ(SetClassCursor(w, CursorShape::kBlank), CursorShape::kArrow);
  SetCursor(CursorShape::kArrow);
  const uint32_t kHtCaption = 2;
  // Over the caption, the default procedure returns 0 and leaves the cursor alone. Over the client
  // area it applies the class cursor and returns 1.
  EXPECT_EQ(DefWindowProc(w, kWmSetCursor, w, kHtCaption), 0);
  EXPECT_EQ(GetCursor(), CursorShape::kArrow);
  EXPECT_EQ(DefWindowProc(w, kWmSetCursor, w, kHtClient), 1);
  EXPECT_EQ(GetCursor(), CursorShape::kBlank);
  SetCursorPos(50, 50);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.window, w);
  // The point 500,50 is past the 200-wide popup, so no window is under the pointer.
  SetCursorPos(500, 50);
  ASSERT_TRUE(GetCursorInfo(&info));
  EXPECT_EQ(info.window, 0u);
}

}  // namespace
