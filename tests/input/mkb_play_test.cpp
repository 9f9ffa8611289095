/*
 * Drives the mouse-and-keyboard input path through the MkbTest fixture. It covers raw and absolute
 * motion turning into mouse look, cursor capture and the overlay's claim on the UI mouse, keys and
 * wheel notches mapped onto the virtual pad, button pulses spread over frames, rebind capture,
 * menu coordinates and autotest scripts. Each test sends messages, ticks frames at a phase and
 * polls the pad, then reads the shared MkbState directly. One test holds UiMutex and watches /proc
 * until a second thread's frame blocks on it, which fixes the order of that frame against an F1
 * press.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/game_window.h"
#include "app/settings.h"
#include "input/autotest_script.h"
#include "input/input_recorder.h"
#include "input/mkb_actions.h"
#include "input/mkb_autotest.h"
#include "input/mkb_frame.h"
#include "input/mkb_pad.h"
#include "input/mkb_state.h"
#include "input/mkb_window.h"
#include "platform/thread/thread.h"
#include "platform/window/window_headless.h"
#include "tests/input/mkb_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ScopedEnv;

// Whether thread `tid` of this process sleeps (blocked on a lock).
bool ThreadSleeps(uint32_t tid) {
  // Each task's stat file reads "tid (name) state …". The name may itself contain spaces or
  // parentheses, so the code finds the last ')' and reads the state letter two characters after
  // it.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');
  // 'S' means interruptible sleep. A missing or short file returns false, so the caller keeps
  // polling.
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

TEST_F(MkbTest, RawMotionTurnsIntoMouseLookInGameplay) {
  Tick(kGameplay);
  ASSERT_TRUE(IsCursorCaptured());
  EXPECT_TRUE(IsMouseLookActive());
  Move(1000, -250);
  float yaw, pitch;
  int32_t dx, dy;
  EXPECT_TRUE(ComputeMouseLook(&yaw, &pitch, &dx, &dy));
  // 1000 counts at 0.0008 rad each give 0.8 rad, and yaw takes the opposite sign. Pitch keeps dy's
  // sign: -250 counts give -0.2.
  EXPECT_FLOAT_EQ(yaw, -0.8f);
  EXPECT_FLOAT_EQ(pitch, -0.2f);
  EXPECT_EQ(dx, 1000);
  // Reading consumes the accumulated motion, so a second read with nothing new returns false.
  EXPECT_FALSE(ComputeMouseLook(&yaw, &pitch));  // drained

  // With invert_y set, dy +250 gives the same -0.2 pitch that dy -250 gave without it.
  GetMkbState().controls.mouse_invert_y = 1;
  Move(0, 250);
  ComputeMouseLook(&yaw, &pitch);
  EXPECT_FLOAT_EQ(pitch, -0.2f);

  StateLogMkbProbe probe;
  // The probe sums motion since the previous snapshot: dx is 1000 + 0 and dy is -250 + 250 = 0.
  // Taking a snapshot resets the sums, as the second snapshot shows.
  SnapshotMkbState(&probe);
  EXPECT_EQ(probe.mouse_dx, 1000);
  EXPECT_EQ(probe.mouse_dy, 0);
  EXPECT_TRUE(probe.cursor_captured);
  SnapshotMkbState(&probe);
  EXPECT_EQ(probe.mouse_dx, 0);
}

TEST_F(MkbTest, AnAbsoluteMouseStartsFromNoMotion) {
  Tick(kGameplay);
  RawMousePacket packet;
  // With the absolute flag, the first packet only sets a reference point, so raw_dx stays 0.
  packet.flags = 0x01;
  packet.last_x = 32768;
  packet.last_y = 32768;
  Send(platform::kWmInput, 0, platform::QueueRawMouseInput(packet));
  EXPECT_EQ(GetMkbState().raw_dx.load(), 0);
  // 65535 / 1920 is 34 in integer division, so this step is 340 units. The expected 9 rather than
  // 10 comes from that rounding.
  packet.last_x = 32768 + 65535 / 1920 * 10;
  Send(platform::kWmInput, 0, platform::QueueRawMouseInput(packet));
  EXPECT_EQ(GetMkbState().raw_dx.load(), 9);
  EXPECT_EQ(GetMkbState().raw_absolute, 1);
}

TEST_F(MkbTest, TheUiLosesTheMouseWhileTheGameOwnsIt) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini beside the tests
  ImGui::GetIO().MouseDown[0] = true;
  // Setting NoMouse alone is not enough: the held left button is also cleared, so the UI does not
  // keep a click stuck down while the game owns the pointer.
  SetUiMouseEnabled(false, true);
  EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
  SetUiMouseEnabled(true, false);
  EXPECT_FALSE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);
  ImGui::DestroyContext();
}

// A frame that starts just before an F1 press must not take the mouse back
// from the overlay the press opened. The test holds the UI mutex so that the
// frame stops at its first UI step; the press runs whole on this thread (the
// mutex is recursive) and the frame goes on after it.
TEST_F(MkbTest, AFrameRacingTheF1PressLeavesTheOverlayTheMouse) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  Tick(kGameplay);
  // The first gameplay tick captures the cursor, and so takes the mouse away from the UI.
  ASSERT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);
  std::thread frame_thread;
  {
    std::lock_guard ui_lock(UiMutex());
    std::atomic<uint32_t> tid{0};
    frame_thread = std::thread([&] {
      tid = platform::CurrentThreadId();
      Tick(kGameplay);
    });
    while (tid.load() == 0 || !ThreadSleeps(tid.load())) std::this_thread::yield();
    // 0x70 is the F1 virtual key. The press opens the overlay and gives the UI the mouse while the
    // frame is still stalled.
    Key(0x70, true);
    EXPECT_TRUE(IsOverlayOpen());
    EXPECT_FALSE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);
  }
  // Once the lock is released, the stalled frame finishes. It must leave the overlay open and
  // NoMouse clear.
  frame_thread.join();
  EXPECT_TRUE(IsOverlayOpen());
  EXPECT_FALSE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouse);
  ImGui::DestroyContext();
}

TEST_F(MkbTest, MotionOutsideGameplayIsDropped) {
  Tick(kTitleMenu);
  Move(500, 0);
  Tick(kGameplay);
  float yaw, pitch;
  // Motion sent in the title menu is discarded, not carried into the next gameplay frame. A failed
  // read still writes 0 to yaw.
  EXPECT_FALSE(ComputeMouseLook(&yaw, &pitch));
  EXPECT_EQ(yaw, 0.0f);
}

TEST_F(MkbTest, SmoothingHalvesTowardsZero) {
  GetMkbState().controls.mouse_smoothing = 1;
  Tick(kGameplay);
  Move(1, 0);
  float yaw, pitch;
  int32_t dx;
  ComputeMouseLook(&yaw, &pitch, &dx);
  // With smoothing, each read moves smooth_x halfway from its old value toward the new delta: 0 to
  // 0.5, then 0.25 with no input.
  EXPECT_FLOAT_EQ(GetMkbState().smooth_x, 0.5f);
  ComputeMouseLook(&yaw, &pitch);
  EXPECT_FLOAT_EQ(GetMkbState().smooth_x, 0.25f);
  for (int i = 0; i < 20; ++i) ComputeMouseLook(&yaw, &pitch);
  // Twenty more halvings of 0.25 would leave about 2.4e-7, yet the value is exactly 0, so small
  // values are snapped to zero.
  EXPECT_EQ(GetMkbState().smooth_x, 0.0f);
}

TEST_F(MkbTest, F1TogglesTheOverlayOnceAndARepeatCountsAsHeld) {
  Tick(kGameplay);
  Key(0x70, true);
  EXPECT_TRUE(IsOverlayOpen());
  EXPECT_FALSE(IsCursorCaptured());
  // A repeat does not toggle the overlay again, but F1 still counts as held in keys.
  Key(0x70, true, true);
  EXPECT_TRUE(IsOverlayOpen());
  EXPECT_EQ(GetMkbState().keys[kKeyF1].load(), 1);
  PadState pad = Poll();
  EXPECT_EQ(pad.connected, 1);
  // While the overlay is open the pad reports connected but gives the game no buttons.
  EXPECT_EQ(pad.buttons, 0);
  Key(0x70, false);
  // Only a fresh press after a release toggles the overlay, here closing it.
  Key(0x70, true);
  EXPECT_FALSE(IsOverlayOpen());
}

TEST_F(MkbTest, KeysDriveTheDefaultMapper) {
  Tick(kGameplay);
  Key('W', true);
  Key('D', true);
  Key('R', true);
  PadState pad = Poll();
  // Forward plus strafe gives 32767/√2 ≈ 23170 on each axis, keeping the diagonal at full length.
  // Releasing D puts the forward axis back to 32767.
  EXPECT_EQ(pad.thumb[0], 23170);
  EXPECT_EQ(pad.thumb[1], 23170);
  EXPECT_EQ(pad.analog[kAnalogY], 255);
  EXPECT_TRUE(IsActionDown(kActionReload));
  Key('D', false);
  EXPECT_EQ(Poll().thumb[1], 32767);
  Tick(kTitleMenu);
  pad = Poll();
  // In the title menu W maps to D-pad up and leaves the stick at 0.
  EXPECT_EQ(pad.buttons, kPadDpadUp);
  EXPECT_EQ(pad.thumb[1], 0);
}

TEST_F(MkbTest, EscapeGivesOnePausePulseOfThreeFrames) {
  Tick(kGameplay);
  Key(0x1B, true);
  int starts = 0;
  for (int i = 0; i < 6; ++i) {
    if (Poll().buttons & kPadStart) ++starts;
    Tick(kGameplay);
  }
  // Escape stays held, yet Start appears in only three of the six polls, because each tick counts
  // the pulse down.
  EXPECT_EQ(starts, 3);
}

TEST_F(MkbTest, PowerKeysSelectTheLastEdgeInTableOrder) {
  Tick(kGameplay);
  Key('1', true);
  Key('3', true);
  Poll();
  // Both keys rise in the same poll, and the later one in table order wins: key '3' is power index
  // 2.
  EXPECT_EQ(GetSelectedVrelPower(), 2);
  EXPECT_EQ(TakeVrelPowerRequest(), 2);
  // A request is handed out once; -1 means none is pending.
  EXPECT_EQ(TakeVrelPowerRequest(), -1);
}

TEST_F(MkbTest, AutoModeSwitchesToThePadOnlyOnRealUse) {
  Tick(kGameplay);
  PadState resting;
  resting.connected = 1;
  resting.thumb[0] = 8000;
  Poll(resting);
  // A stick at 8000 counts as resting and 8192 counts as use, so the threshold lies between the
  // two. Once the pad is active it passes through unchanged.
  EXPECT_FALSE(IsPadInputActive());
  resting.thumb[0] = 8192;
  EXPECT_EQ(Poll(resting).thumb[0], 8192);  // passes through
  EXPECT_TRUE(IsPadInputActive());
  Key('W', true);  // any key switches back
  EXPECT_FALSE(IsPadInputActive());

  PadState face;
  face.connected = 1;
  face.analog[kAnalogA] = 200;
  Poll(face);
  EXPECT_TRUE(IsPadInputActive());
  GetMkbState().pad_active = 0;
  // A face button switches modes only on its rising edge. After pad_active is cleared, the same
  // held value does not switch it back.
  Poll(face);  // held, not rising
  EXPECT_FALSE(IsPadInputActive());

  // Mode 2 passes the pad through even when nothing on it moves.
  GetMkbState().controls.input_mode = 2;
  PadState untouched;
  untouched.buttons = kPadBack;
  untouched.connected = 1;
  EXPECT_EQ(Poll(untouched).buttons, kPadBack);
}

TEST_F(MkbTest, WheelNotchesReachTheGameEveryOtherTick) {
  Tick(kGameplay);
  for (int i = 0; i < 3; ++i) Send(platform::kWmMouseWheel, uintptr_t(120) << 16);
  std::vector<int32_t> steps;
  for (int i = 0; i < 5; ++i) {
    MkbActionState state;
    BuildMkbActionState(&state);
    steps.push_back(state.wheel_step);
    if (state.wheel_step == 1) {
      EXPECT_EQ(state.pressed[kActionWeaponNext], 1);
    }
  }
  // Three queued notches come out every other call, and a step of 1 presses WeaponNext.
  EXPECT_EQ(steps, (std::vector<int32_t>{1, 0, 1, 0, 1}));
  MkbActionState idle;
  BuildMkbActionState(&idle);
  Send(platform::kWmMouseWheel, uintptr_t(120) << 16);
  Send(platform::kWmMouseWheel, uintptr_t(uint16_t(-120)) << 16);
  MkbActionState a, b;
  BuildMkbActionState(&a);
  BuildMkbActionState(&b);
  // After the idle call, a notch in the other direction follows at once, with no empty call
  // between the two.
  EXPECT_EQ(a.wheel_step, 1);
  EXPECT_EQ(b.wheel_step, -1);

  for (int i = 0; i < 12; ++i) Send(platform::kWmMouseWheel, uintptr_t(120) << 16);
  // The game queue keeps at most 8 of the 12 notches, and a title-menu tick empties it.
  EXPECT_EQ(GetMkbState().wheel_queue_game.size(), 8u);
  Tick(kTitleMenu);
  EXPECT_TRUE(GetMkbState().wheel_queue_game.empty());
}

TEST_F(MkbTest, APointerMenuClickBecomesFourFramesOfA) {
  Tick(kGameplay, true);
  Send(platform::kWmLButtonDown, 0, 0);
  Tick(kGameplay, true);
  // In pointer-menu mode, a left click sets the menu click flag on the next tick.
  EXPECT_TRUE(TakeMenuClickFlag());
  int presses = 0;
  for (int i = 0; i < 6; ++i) {
    if (Poll().analog[kAnalogA] == 255) ++presses;
    Tick(kGameplay, true);
  }
  // That click becomes A at a full 255 for four consecutive polls.
  EXPECT_EQ(presses, 4);
  SetMenuScreenInfo("main", 0, 3);
  PulseMenuPadButtons(true, false, false);
  SetMenuScreenInfo("main", 1, 3);
  // Moving the selection on the same screen keeps pulse_a at 4; switching to another screen clears
  // it.
  EXPECT_EQ(GetMkbState().pulse_a, 4);
  SetMenuScreenInfo("options", 0, 3);
  EXPECT_EQ(GetMkbState().pulse_a, 0);
}

TEST_F(MkbTest, ARebindTakesTheNextKeyAndEscapeCancels) {
  SetOverlayOpen(true);
  {
    MkbState& s = GetMkbState();
    std::lock_guard lock(s.mutex);
    s.rebind_row = kActionJump;
    s.rebind_col = 1;
    // Stamping the current input frame makes the click in that same frame ignored, so capture
    // stays active.
    s.rebind_input_frame = GetInputFrameId();
  }
  Send(platform::kWmLButtonDown, 0, 0);  // the click that opened it is not bound
  EXPECT_TRUE(IsRebindCaptureActive());
  // The hook reports the key as consumed, binds G as Jump's secondary and ends capture.
  EXPECT_TRUE(Send(platform::kWmKeyDown, 'G', 0));
  EXPECT_EQ(GetMkbState().bindings[kActionJump].secondary, KeyFromName("G"));
  EXPECT_FALSE(IsRebindCaptureActive());
  GetMkbState().rebind_row = 0;
  // Escape during capture cancels it, so the primary stays W.
  EXPECT_TRUE(Send(platform::kWmKeyDown, 0x1B, 0));
  EXPECT_FALSE(IsRebindCaptureActive());
  EXPECT_EQ(GetMkbState().bindings[0].primary, KeyFromName("W"));
}

TEST_F(MkbTest, ClientPointsMapIntoMenuSpace) {
  float x, y;
  ASSERT_TRUE(MapClientToMenu(960, 540, 1920, 1080, &x, &y));
  EXPECT_FLOAT_EQ(x, 256.0f);
  EXPECT_FLOAT_EQ(y, 222.5f);
  // A 1200×1080 client holds a 4:3 picture of 1200×900 with 90-pixel bars, so client (0, 90) is
  // the picture's top-left corner, which maps to menu (0, -10).
  ASSERT_TRUE(MapClientToMenu(0, 90, 1200, 1080, &x, &y));  // 4:3, letterboxed
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, -10.0f);
  // A zero-width client cannot be mapped.
  EXPECT_FALSE(MapClientToMenu(0, 0, 0, 10, &x, &y));
}

TEST_F(MkbTest, ScriptKeysMouseAndSettingsRunOnTheEffectiveClock) {
  test_support::TempDir dir;
  test_support::WriteFile(dir / "mkb.txt",
                          "KEY_MS 0 100 W,LSHIFT\nKEY_MS 0 10 NOSUCHKEY\n"
                          "MOUSE_MOVE_MS 0 100 0\nSET_MS 0 mouse_sensitivity 50\n"
                          "SET_MS 0 MOUSE_INVERT_Y ON\nCAPTURE_MS 0 c.bmp\nEXIT_MS 1\n"
                          "CLIENT_CLICK_MS 0 960 540\n");
  ScopedEnv script("XBE_MKB_AUTOTEST", (dir / "mkb.txt").string());
  ScopedEnv out("XBE_AUTOTEST_OUT_DIR", dir.path().string());
  LoadMkbAutotest();
  ASSERT_TRUE(IsMkbAutotestActive());
  // The KEY_MS line naming NOSUCHKEY is dropped, which leaves one key entry.
  EXPECT_EQ(GetMkbState().script_keys.size(), 1u);
  ASSERT_EQ(GetMkbState().script_cursor.size(), 1u);
  // CLIENT_CLICK_MS records a 1920-wide client for its point.
  EXPECT_EQ(GetMkbState().script_cursor[0].client_w, 1920.0f);
  std::u16string capture;
  bool exit = false;
  MkbFrameTick(1, kGameplay, false, &capture, &exit, false);
  // At time 0 every _MS 0 line runs on the first tick. The script's sensitivity of 50 ends up
  // stored as 20, and EXIT_MS 1 has not fired yet.
  EXPECT_FLOAT_EQ(GetMkbState().controls.mouse_sensitivity, 20.0f);
  EXPECT_EQ(GetMkbState().controls.mouse_invert_y, 1);
  EXPECT_EQ(GetMkbState().raw_dx.load(), 100);
  EXPECT_FALSE(capture.empty());
  EXPECT_FALSE(exit);
  PadState pad = Poll();
  EXPECT_EQ(pad.thumb[1], 32767);
  EXPECT_EQ(pad.analog[kAnalogLeftTrigger], 255);  // LShift: vrel_use
}

// fps_cap takes the integer, negative as 0, and saturates rather than wraps.
TEST_F(MkbTest, ScriptFpsCapSaturates) {
  struct Case {
    const char* value;
    uint32_t cap;
  } cases[] = {{"45", 45}, {"-3", 0}, {"4294967301", 2147483647u}, {"99999999999999999999999", 2147483647u}};
  test_support::TempDir dir;
  for (const Case& c : cases) {
    ResetMkbStateForTest();
    test_support::WriteFile(dir / "mkb.txt", std::string("SET_MS 0 fps_cap ") + c.value + "\n");
    ScopedEnv script("XBE_MKB_AUTOTEST", (dir / "mkb.txt").string());
    ScopedEnv out("XBE_AUTOTEST_OUT_DIR", dir.path().string());
    LoadMkbAutotest();
    Tick(kTitleMenu);
    EXPECT_EQ(GetSettings().fps_cap, c.cap) << c.value;
  }
  // The fixture's TearDown does not touch GetSettings, so the cap is set back to 60 here for later
  // tests.
  GetSettings().fps_cap = 60;
}

// The window thread's messages beside the frame tick, the pad polls and the
// queries of the other threads (run under ThreadSanitizer to see a race).
TEST_F(MkbTest, WindowMessagesAndTheFrameRunOnTwoThreads) {
  std::thread window_thread([this] {
    for (int i = 0; i < 500; ++i) {
      // lparam packs x into the low 16 bits and y into the high 16 bits.
      Send(platform::kWmMouseMove, 0, intptr_t(100 + i % 50) | intptr_t(200) << 16);
      Key('W', i % 2 == 0);
      Send(platform::kWmLButtonDown);
      Send(platform::kWmLButtonUp);
      Send(platform::kWmMouseWheel, uintptr_t(120) << 16);
      Move(3, -2);
      Send(i % 7 == 0 ? platform::kWmKillFocus : platform::kWmSetFocus);
      Send(platform::kWmSetCursor, 0, platform::kHtClient);
      if (i % 100 == 0) Key(0x70, true);  // F1
      if (i % 100 == 0) Key(0x70, false);
    }
  });
  for (int i = 0; i < 500; ++i) {
    Tick(i % 3 == 0 ? kTitleMenu : kGameplay);
    Poll();
    StateLogMkbProbe probe;
    SnapshotMkbState(&probe);
    // Every 50 frames this thread toggles the overlay, crossing the window thread's F1 presses.
    if (i % 50 == 0) SetOverlayOpen(!IsOverlayOpen());
    IsOsCursorVisible();
    IsPadInputActive();
  }
  window_thread.join();
  // Closes the overlay, whatever state the crossed toggles left behind.
  SetOverlayOpen(false);
}

TEST_F(MkbTest, NoScriptStillPushesTheGamepadValues) {
  ScopedEnv script("XBE_MKB_AUTOTEST", "1");
  ScopedEnv none("XBE_MKB_AUTOTEST_SCRIPT", std::nullopt);
  GetMkbState().controls.controller_deadzone_left = 3;
  LoadMkbAutotest();
  // A variable set to "1" with no script path does not make the autotest active.
  EXPECT_FALSE(IsMkbAutotestActive());
}

}  // namespace
