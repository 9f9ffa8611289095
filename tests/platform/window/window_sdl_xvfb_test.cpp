#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/window/window.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb.h"

namespace {

using namespace platform;

std::vector<Message> received;

intptr_t Recording(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  received.push_back({window, message, wparam, lparam});
  return DefWindowProc(window, message, wparam, lparam);
}

// Dispatches what arrives until `done` holds or the hang limit passes.
template <typename Done>
bool PumpUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::kHangLimit;
  Message m;
  while (std::chrono::steady_clock::now() < deadline) {
    while (PeekMessage(&m, 0, 0, true)) DispatchMessage(m);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool Received(uint32_t message, uintptr_t wparam) {
  for (const Message& m : received)
    if (m.message == message && m.wparam == wparam) return true;
  return false;
}

TEST(WindowSdlXvfbTest, RealWindowTurnsSystemEventsIntoMessages) {
  test_support::XvfbServer xvfb(1024, 768);
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(InitWindowSystem(Backend::kSdl));
  ASSERT_EQ(ActiveBackend(), Backend::kSdl);

  std::vector<DisplayInfo> displays = EnumerateDisplays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].monitor, (Rect{0, 0, 1024, 768}));
  EXPECT_TRUE(displays[0].primary);
  EXPECT_EQ(displays[0].device_name, "DISPLAY1");

  WindowHandle w = CreateWindow("Test", "Real", kStylePopup, 0, 10, 20, 320, 200, Recording);
  // The renderer makes its surface, and the overlay its input, from the SDL
  // window itself.
  auto* sdl = static_cast<SDL_Window*>(NativeWindow(w));
  ASSERT_NE(sdl, nullptr);
  EXPECT_NE(SDL_GetWindowID(sdl), 0u) << SDL_GetError();
  int width = 0, height = 0;
  SDL_GetWindowSize(sdl, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 200);
  ShowWindow(w, ShowCommand::kShow);
  FocusWindow(w);
  EXPECT_TRUE(PumpUntil([] { return Received(kWmActivate, 1); }));

  // A close from the system reaches the procedure and, through the default
  // procedure, destroys the window.
  received.clear();
  PostMessage(w, kWmClose, 0, 0);
  EXPECT_TRUE(PumpUntil([w] { return !IsWindow(w); }));
  EXPECT_TRUE(Received(kWmDestroy, 0));
}

}  // namespace
