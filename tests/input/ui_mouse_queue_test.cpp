#include "input/ui_mouse_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/window.h"

namespace {

UiMouseEvent Move(float x, float y) {
  UiMouseEvent e;
  e.x = x;
  e.y = y;
  return e;
}

UiMouseEvent Button(int button, bool down) {
  UiMouseEvent e;
  e.kind = UiMouseEvent::Kind::kButton;
  e.button = button;
  e.down = down;
  return e;
}

UiMouseEvent Wheel(float y) {
  UiMouseEvent e;
  e.kind = UiMouseEvent::Kind::kWheel;
  e.wheel_y = y;
  return e;
}

// One line per frame: position, left button, wheel.
std::string Frames(UiMouseQueue& queue, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const UiMouseFrame f = TakeUiMouseFrame(queue);
    out += std::to_string(int(f.x)) + "," + std::to_string(int(f.y)) + (f.down[0] ? " down" : " up");
    if (f.wheel_y != 0) out += " wheel " + std::to_string(int(f.wheel_y));
    out += ";";
  }
  return out;
}

// Everything below arrives between two frames, as at the demo's low frame
// rates; each frame then shows one step of it, in order.
TEST(UiMouseQueue, EventsBetweenTwoFramesReachThemOneChangeAtATime) {
  struct Case {
    const char* name;
    std::vector<UiMouseEvent> events;
    const char* frames;
  } cases[] = {
      {"move and click", {Move(10, 20), Move(30, 40), Button(0, true), Button(0, false)},
       "30,40 up;30,40 down;30,40 up;30,40 up;"},
      {"double click", {Button(0, true), Button(0, false), Button(0, true), Button(0, false)},
       "0,0 down;0,0 up;0,0 down;0,0 up;"},
      {"click, then move away", {Move(5, 5), Button(0, true), Button(0, false), Move(90, 90)},
       "5,5 up;5,5 down;5,5 up;90,90 up;"},
      {"move and wheel", {Move(7, 8), Wheel(1), Wheel(1), Move(9, 9)}, "7,8 up wheel 2;9,9 up;9,9 up;9,9 up;"},
      {"press, wheel, release", {Button(0, true), Wheel(-1), Button(0, false)},
       "0,0 down;0,0 down wheel -1;0,0 up;0,0 up;"},
  };
  for (const Case& c : cases) {
    UiMouseQueue queue;
    for (const UiMouseEvent& e : c.events) PushUiMouseEvent(queue, e);
    EXPECT_EQ(Frames(queue, 4), c.frames) << c.name;
  }
}

TEST(UiMouseQueue, OtherButtonsAndTheirOwnStateAreKept) {
  UiMouseQueue queue;
  PushUiMouseEvent(queue, Button(1, true));
  PushUiMouseEvent(queue, Button(2, true));
  PushUiMouseEvent(queue, Button(7, true));  // no such button
  UiMouseFrame f = TakeUiMouseFrame(queue);
  EXPECT_TRUE(f.down[1]);
  EXPECT_FALSE(f.down[2]);
  EXPECT_FALSE(queue.events.empty());  // the middle button's press waits
  f = TakeUiMouseFrame(queue);
  EXPECT_TRUE(f.down[1] && f.down[2]);
  EXPECT_TRUE(queue.events.empty());
  // Nothing queued: the platform's reading wins (a release outside the window).
  const bool none[3] = {};
  SyncUiMouseButtons(queue, none);
  EXPECT_FALSE(TakeUiMouseFrame(queue).down[1]);
}

// The platform's reading (SDL's state, read on the render thread) changes
// when the window thread takes the events from the system, before their
// messages reach the queue: a frame in between sees a press that is not
// queued yet. Taken then, it reached Dear ImGui in the same frame as the
// move onto the tab, before the tab was hovered, and the queued press that
// followed changed nothing: a tab click under load was lost.
TEST(UiMouseQueue, ThePlatformsReadingNeverPressesAheadOfTheMessages) {
  UiMouseQueue queue;
  PushUiMouseEvent(queue, Move(560, 282));
  TakeUiMouseFrame(queue);
  const bool left[3] = {true, false, false};
  SyncUiMouseButtons(queue, left);
  EXPECT_FALSE(TakeUiMouseFrame(queue).down[0]);
  for (const UiMouseEvent& e : {Move(743, 282), Button(0, true), Button(0, false)}) PushUiMouseEvent(queue, e);
  EXPECT_EQ(Frames(queue, 3), "743,282 up;743,282 down;743,282 up;");

  // A release it shows is taken at once: no message may come for it.
  PushUiMouseEvent(queue, Button(0, true));
  EXPECT_TRUE(TakeUiMouseFrame(queue).down[0]);
  SyncUiMouseButtons(queue, left);
  EXPECT_TRUE(TakeUiMouseFrame(queue).down[0]);
  const bool none[3] = {};
  SyncUiMouseButtons(queue, none);
  EXPECT_FALSE(TakeUiMouseFrame(queue).down[0]);
}

intptr_t Point(int x, int y) { return intptr_t(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16); }

// A window's messages, as the frames see them: a press at a point no move
// reached first gets that move (the item there is hovered before it is
// pressed); the pointer leaving takes its position away; focus lost
// releases what is held, though it is no mouse message of its own.
TEST(UiMouseQueue, WindowMessagesBecomeChangesInTheirOrder) {
  UiMouseQueue queue;
  EXPECT_TRUE(PushUiMouseMessage(queue, platform::kWmMouseMove, 0, Point(10, 20)));
  TakeUiMouseFrame(queue);
  EXPECT_TRUE(PushUiMouseMessage(queue, platform::kWmLButtonDown, 0, Point(30, 40)));
  EXPECT_TRUE(PushUiMouseMessage(queue, platform::kWmLButtonUp, 0, Point(30, 40)));
  EXPECT_EQ(Frames(queue, 3), "30,40 up;30,40 down;30,40 up;");

  EXPECT_TRUE(PushUiMouseMessage(queue, platform::kWmMouseWheel, uintptr_t(uint16_t(-240)) << 16, 0));
  EXPECT_EQ(Frames(queue, 1), "30,40 up wheel -2;");
  EXPECT_TRUE(PushUiMouseMessage(queue, platform::kWmMouseLeave, 0, 0));
  EXPECT_FALSE(TakeUiMouseFrame(queue).has_position);

  EXPECT_TRUE(PushUiMouseMessage(queue, platform::kWmRButtonDown, 0, Point(-5, 7)));  // held outside
  EXPECT_FALSE(PushUiMouseMessage(queue, platform::kWmActivate, 0, 0));
  EXPECT_FALSE(PushUiMouseMessage(queue, platform::kWmKeyDown, 'A', 0));
  UiMouseFrame f = TakeUiMouseFrame(queue);
  EXPECT_TRUE(f.has_position && f.x == -5 && f.y == 7);
  EXPECT_TRUE(TakeUiMouseFrame(queue).down[1]);
  EXPECT_FALSE(TakeUiMouseFrame(queue).down[1]);
}

TEST(UiMouseQueue, AFloodKeepsTheButtonsAndDropsMovesFirst) {
  UiMouseQueue queue;
  for (int i = 0; i < 1000; ++i) {
    PushUiMouseEvent(queue, Move(float(i), 0));
    PushUiMouseEvent(queue, Wheel(1));
  }
  PushUiMouseEvent(queue, Button(0, true));
  EXPECT_LE(queue.events.size(), 256u);
  EXPECT_EQ(queue.events.back().kind, UiMouseEvent::Kind::kButton);
}

}  // namespace
