/*
 * Gives each mouse-and-keyboard test a focused headless 1280×720 popup window registered for raw
 * mouse input. The script, recorder and input state are reset before the window is made, and reset
 * again on teardown. The helpers call MkbWindowProcHook directly instead of pumping a message
 * loop, so each Key, Move or Send has taken effect when it returns. Tick advances the frame
 * counter at the given game phase, and Poll runs the pad mapper over a pad the caller supplies.
 * The three ScopedEnv members clear the script and replay variables for the life of each test.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "input/autotest_script.h"
#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "input/mkb_pad.h"
#include "input/mkb_state.h"
#include "input/mkb_window.h"
#include "platform/window/window_headless.h"
#include "tests/support/scoped_env.h"

constexpr uint8_t kTitleMenu = 0, kFmv = 1, kGameplay = 3;

// A headless game window on the test thread with raw mouse registered.
class MkbTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetAutotestScriptForTest();
    ResetInputRecorderForTest();
    ResetMkbStateForTest();
    platform::InitWindowSystem(platform::Backend::kHeadless);
    platform::headless::Reset();
    window = platform::CreateWindow("ZemtarTest", "test", platform::kStylePopup, 0, 0, 0, 1280,
                                    720, platform::DefWindowProc);
    platform::ShowWindow(window, platform::ShowCommand::kShow);
    platform::FocusWindow(window);
    RegisterRawMouse(window);
  }
  void TearDown() override {
    RegisterRawMouse(0);
    platform::headless::Reset();
    ResetMkbStateForTest();
  }
  bool Send(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    intptr_t result = 0;
    return MkbWindowProcHook(window, message, wparam, lparam, &result);
  }
  void Key(uint32_t vk, bool down, bool repeat = false) {
    // Bit 30 of a key message's lparam marks the key as already down, which is how a repeat is
    // told apart from a fresh press.
    intptr_t lparam = repeat ? intptr_t(1) << 30 : 0;
    Send(down ? platform::kWmKeyDown : platform::kWmKeyUp, vk, lparam);
  }
  void Move(int32_t dx, int32_t dy) {
    RawMousePacket packet;
    packet.last_x = dx;
    packet.last_y = dy;
    // The packet is queued and the returned handle goes in lparam, the way a raw input message
    // carries its data.
    Send(platform::kWmInput, 0, platform::QueueRawMouseInput(packet));
  }
  void Tick(uint8_t phase, bool pointer_menu = false) {
    std::u16string capture;
    bool exit = false;
    // frame is post-incremented, so ticks are numbered 1, 2, 3 and so on. The capture path and
    // exit request the tick returns are dropped.
    MkbFrameTick(frame++, phase, false, &capture, &exit, pointer_menu);
  }
  PadState Poll(PadState pad = {}) {
    ApplyMkbToPad(0, &pad);
    return pad;
  }

  // Members are constructed before SetUp runs, so these variables are already cleared when the
  // reset calls and hook read the environment.
  test_support::ScopedEnv no_script{"XBE_AUTOTEST_SCRIPT", std::nullopt};
  test_support::ScopedEnv no_replay{"XBE_INPUT_REPLAY", std::nullopt};
  test_support::ScopedEnv no_mkb_script{"XBE_MKB_AUTOTEST", std::nullopt};
  platform::WindowHandle window = 0;
  uint64_t frame = 1;
};

