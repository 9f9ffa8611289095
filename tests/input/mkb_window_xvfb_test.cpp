// Mouse and keyboard through a real SDL window on Xvfb: events SDL delivers
// become the window messages the mouse-and-keyboard hook reads, and the
// hook's clip, cursor and release rules reach the real window.

#include <gtest/gtest.h>
#include <SDL.h>

#include <chrono>
#include <thread>

#include "input/input_recorder.h"
#include "input/mkb_state.h"
#include "input/mkb_window.h"
#include "platform/window/window.h"
#include "platform/window/window_backend.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb.h"

namespace {

// What the game window's procedure does with input: the hook first.
intptr_t GameProc(platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  intptr_t result = 0;
  if (MkbWindowProcHook(window, message, wparam, lparam, &result)) return result;
  return platform::DefWindowProc(window, message, wparam, lparam);
}

template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = test_support::kHangLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::Message m;
  while (std::chrono::steady_clock::now() < deadline) {
    while (platform::PeekMessage(&m, 0, 0, true)) platform::DispatchMessage(m);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void PushButton(uint32_t window_id, uint8_t button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window_id;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = 10;
  e.button.y = 10;
  SDL_PushEvent(&e);
}

void PushWindowEvent(uint32_t window_id, uint8_t event, int32_t data1, int32_t data2) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window_id;
  e.window.event = event;
  e.window.data1 = data1;
  e.window.data2 = data2;
  SDL_PushEvent(&e);
}

TEST(MkbWindowXvfbTest, RelativeMotionAndSideButtonsReachTheMouseAndKeyboardPath) {
  test_support::XvfbServer xvfb(1024, 768);
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(platform::InitWindowSystem(platform::Backend::kSdl));
  ResetInputRecorderForTest();
  ResetMkbStateForTest();
  MkbState& s = GetMkbState();
  s.controls.input_mode = 1;
  s.phase = 3;  // in play: the pointer is captured and motion aims

  const platform::WindowHandle window =
      platform::CreateWindow("ZemtarTest", "mkb", platform::kStylePopup, 0, 0, 0, 640, 480, GameProc);
  platform::ShowWindow(window, platform::ShowCommand::kShow);
  platform::FocusWindow(window);
  RegisterRawMouse(window);
  auto* sdl_window = static_cast<SDL_Window*>(platform::NativeWindow(window));
  ASSERT_NE(sdl_window, nullptr);
  const uint32_t id = SDL_GetWindowID(sdl_window);
  ASSERT_NE(id, 0u);  // the renderer gets SDL's own window

  // The first motion asks for capture; the real window then holds the pointer.
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = id;
  motion.motion.x = 100;
  motion.motion.y = 100;
  motion.motion.xrel = 7;
  motion.motion.yrel = -3;
  SDL_PushEvent(&motion);
  ASSERT_TRUE(PumpUntil([&] { return s.raw_dx.load() != 0; }));
  EXPECT_EQ(s.raw_dx.load(), 7);
  EXPECT_EQ(s.raw_dy.load(), -3);
  // Held in the client area 2 pixels in, read as raw counts, blank.
  EXPECT_TRUE(platform::GetClipCursor(nullptr));
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
  const SDL_Rect* held = SDL_GetWindowMouseRect(sdl_window);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->x, 2);
  EXPECT_EQ(held->y, 2);
  EXPECT_EQ(held->w, 636);
  EXPECT_EQ(held->h, 476);
  EXPECT_NE(SDL_GetCursor(), SDL_GetDefaultCursor());
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  int px = 0, py = 0;
  SDL_GetGlobalMouseState(&px, &py);
  EXPECT_EQ(px, 320);  // taking the pointer puts it in the middle
  EXPECT_EQ(py, 240);

  // Focus lost and back, and a move the program did not make: each lets
  // the pointer go while it lasts.
  const struct {
    uint8_t event;
    int32_t data1, data2;
    uint8_t back;  // the event that ends it, 0 = a quiet moment
  } releases[] = {{SDL_WINDOWEVENT_FOCUS_LOST, 0, 0, SDL_WINDOWEVENT_FOCUS_GAINED},
                  {SDL_WINDOWEVENT_MOVED, 40, 30, 0},
                  {SDL_WINDOWEVENT_SIZE_CHANGED, 600, 400, 0}};
  for (const auto& r : releases) {
    SCOPED_TRACE(int(r.event));
    PushWindowEvent(id, r.event, r.data1, r.data2);
    ASSERT_TRUE(PumpUntil([] { return !platform::GetClipCursor(nullptr); }));
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(SDL_GetWindowMouseRect(sdl_window), nullptr);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    if (r.back != 0) PushWindowEvent(id, r.back, 0, 0);
    ASSERT_TRUE(PumpUntil([] { return platform::GetClipCursor(nullptr); }));
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
  }

  // Over the window the pointer is the blank cursor while the game holds it.
  SDL_SetCursor(SDL_GetDefaultCursor());
  PushWindowEvent(id, SDL_WINDOWEVENT_ENTER, 0, 0);
  ASSERT_TRUE(PumpUntil([] { return SDL_GetCursor() != SDL_GetDefaultCursor(); }));

  // The side buttons are Mouse4 and Mouse5.
  PushButton(id, SDL_BUTTON_X1, true);
  PushButton(id, SDL_BUTTON_X2, true);
  ASSERT_TRUE(PumpUntil([&] { return s.keys[kKeyMouse4] != 0 && s.keys[kKeyMouse5] != 0; }));
  PushButton(id, SDL_BUTTON_X1, false);
  ASSERT_TRUE(PumpUntil([&] { return s.keys[kKeyMouse4] == 0; }));
  EXPECT_NE(s.keys[kKeyMouse5], 0);

  // Out of play the pointer is released and shown again.
  {
    std::lock_guard lock(s.mutex);
    s.phase = 0;
    UpdateCursorCapture(WantsCursorCaptureLocked(s), WantsCursorHiddenLocked(s), true);
  }
  PumpUntil([&] { return !platform::GetClipCursor(nullptr); });
  EXPECT_FALSE(platform::GetClipCursor(nullptr));
  EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
  const int64_t before = s.raw_dx.load();
  SDL_PushEvent(&motion);
  PumpUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(s.raw_dx.load(), before);  // motion outside play is not accumulated

  RegisterRawMouse(0);
  platform::DestroyWindow(window);
  platform::detail::ResetWindowSystem();
  ResetMkbStateForTest();
}

}  // namespace
