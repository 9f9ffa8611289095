#include "input/ui_key_queue.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr int kDown = 81, kSpace = 44, kF = 9;  // SDL scancodes

// What each frame hands on: "+81 -81;" is a press and a release of one key.
std::string Frames(UiKeyQueue& queue, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    for (const UiKeyEvent& e : TakeUiKeyFrame(queue)) {
      out += e.down ? '+' : '-';
      out += std::to_string(e.code);
      out += ' ';
    }
    out += ";";
  }
  return out;
}

void Tap(UiKeyQueue& queue, std::initializer_list<int> codes) {
  for (int code : codes) {
    PushUiKeyEvent(queue, {code, true});
    PushUiKeyEvent(queue, {code, false});
  }
}

// At a low frame rate several taps fall between two frames. Each still
// reaches Dear ImGui as a press seen by a frame, in order: before, a key
// tapped twice counted once and a menu choice landed one entry short.
TEST(UiKeyQueue, TapsBetweenTwoFramesReachLaterFramesOneByOne) {
  struct Case {
    const char* name;
    std::initializer_list<int> taps;
    int frames;
    const char* expected;
  };
  const Case cases[] = {
      {"one tap", {kDown}, 3, "+81 ;-81 ;;"},
      {"the same key twice", {kDown, kDown}, 4, "+81 ;-81 ;+81 ;-81 ;"},
      {"two keys in order", {kDown, kSpace}, 3, "+81 ;-81 +44 ;-44 ;"},
      {"a menu's keys", {kDown, kSpace, kDown, kDown}, 6, "+81 ;-81 +44 ;-44 +81 ;-81 ;+81 ;-81 ;"},
  };
  for (const Case& c : cases) {
    UiKeyQueue queue;
    Tap(queue, c.taps);
    EXPECT_EQ(Frames(queue, c.frames), c.expected) << c.name;
    EXPECT_TRUE(queue.events.empty()) << c.name;
  }
}

TEST(UiKeyQueue, RepeatsOfAHeldKeyAndHeldKeysOnClear) {
  UiKeyQueue queue;
  PushUiKeyEvent(queue, {kF, true});
  PushUiKeyEvent(queue, {kF, true});  // the system's repeat
  EXPECT_EQ(Frames(queue, 1), "+9 ;");
  PushUiKeyEvent(queue, {kF, true});
  PushUiKeyEvent(queue, {kDown, true});
  EXPECT_EQ(queue.events.size(), 1u);
  PushUiKeyEvent(queue, {kUiKeyCodes, true});  // out of range
  PushUiKeyEvent(queue, {-1, true});
  EXPECT_EQ(queue.events.size(), 1u);

  // The overlay stops drawing: what was handed on down is released, what
  // waited is forgotten.
  EXPECT_EQ(ClearUiKeyQueue(queue), std::vector<int>{kF});
  EXPECT_TRUE(queue.events.empty());
  EXPECT_EQ(Frames(queue, 1), ";");
}

}  // namespace
