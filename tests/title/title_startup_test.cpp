/*
 * Tests InitTitle's wiring of the title into the frame hook, the overlay, the renderer's present
 * predicate and camera provider, the pad and rumble filters, input recording and replay, and the
 * state log. The fixture clears the script variables and the update check so that init reads
 * nothing from the test machine's environment, and TearDown unhooks every global pointer that init
 * sets. Present stands in for the renderer by calling AutotestFrame once per frame; the recorder
 * and state log advance with it. Tests that record and then replay reset the recorder and switch
 * the environment variables between the two InitTitle calls.
 */
#include "title/title_startup.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/monitors.h"
#include "app/settings.h"
#include "app/telemetry.h"
#include "gpu/d3d12/frame_camera.h"
#include "input/autotest_script.h"
#include "input/gamepads.h"
#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "input/mkb_state.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title_guest_fixture.h"
#include "title/game_descriptor.h"
#include "gpu/d3d12/renderer_services.h"
#include "ui/overlay_state.h"
#include "ui/ui_aspect.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

// Counts newline characters; the state log writes one line per presented frame, so three frames
// give 3.
size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

class TitleStartupTest : public test_support::TitleGuestTest {
 protected:
  void SetUp() override {
    TitleGuestTest::SetUp();
    ResetInputRecorderForTest();
    ResetMkbStateForTest();
  }
  // Every hook InitTitle installs is cleared, so no later test calls into a stale title hook.
  void TearDown() override {
    SetFrameHook(nullptr);
    SetShutdownHook(nullptr);
    gpu::SetFrameCameraProvider(nullptr);
    PerfSetPhaseProvider(nullptr);
    gpu::SetPresentPredicate(nullptr);
    ResetOverlayForTest();
    ResetInputRecorderForTest();
  }
  // What the renderer's present does each frame.
  void Present(uint64_t frame) {
    // Capture and exit are outputs that the per-frame call fills in; the tests ignore them.
    std::u16string capture;
    bool exit = false;
    AutotestFrame(frame, &capture, &exit);
  }
  TempDir dir_;
  ScopedEnv no_script_{"XBE_AUTOTEST_SCRIPT", std::nullopt};
  ScopedEnv no_mkb_script_{"XBE_MKB_AUTOTEST", std::nullopt};
  ScopedEnv no_update_check_{"ZEMTAR_DISABLE_UPDATE_CHECK", "1"};  // the overlay's start-up check
};

TEST_F(TitleStartupTest, InitRegistersTheTitleWithEverySubsystem) {
  // With no recording, replay or state-log variable set, init starts none of them.
  ScopedEnv no_record{"XBE_INPUT_RECORD", std::nullopt};
  ScopedEnv no_replay{"XBE_INPUT_REPLAY", std::nullopt};
  ScopedEnv no_log{"XBE_STATE_LOG", std::nullopt};
  ASSERT_EQ(GetGameDescriptor().init, &InitTitle);
  // Resetting first means the initialised check below can only pass through init.
  ResetOverlayForTest();
  GetGameDescriptor().init();
  EXPECT_EQ(GetFrameHook(), &OnTitleFrame);
  // The overlay starts with the title, before any frame is drawn: its
  // present predicate decides the first frame.
  EXPECT_TRUE(GetOverlayState().initialised);
  EXPECT_EQ(gpu::GetPresentPredicate(), &ShouldDrawOverlay);
  EXPECT_EQ(GetGameDescriptor().filter_pad_state, &FilterTitlePadState);
  EXPECT_EQ(GetGameDescriptor().filter_rumble, &FilterTitleRumble);

  // The camera provider answers through the renderer's registration.
  const uint32_t view = MakeView();
  // The test writes 99 at offset 0x1C of the view and expects it back as g_frame, showing the
  // provider reads guest memory through the renderer's registration.
  Put<uint32_t>(view + 0x1C, 99);
  MakeWorld();
  gpu::FrameCameraInfo camera;
  gpu::GetFrameCameraInfo(&camera);
  EXPECT_EQ(camera.g_frame, 99u);
}

TEST_F(TitleStartupTest, RecordingAndStateLogFollowThePresentedFrames) {
  ScopedEnv record{"XBE_INPUT_RECORD", (dir_ / "run.rec").string()};
  ScopedEnv no_replay{"XBE_INPUT_REPLAY", std::nullopt};
  ScopedEnv log{"XBE_STATE_LOG", (dir_ / "state.jsonl").string()};
  InitTitle();
  MakeLiveLevel();
  for (uint64_t frame = 1; frame <= 3; ++frame) {
    PadState pad;
    pad.connected = 1;
    pad.buttons = kPadStart;
    // The pad is filtered before each present, as the game would poll it, so each frame's sample
    // is recorded.
    FilterTitlePadState(0, &pad);
    Present(frame);
  }
  OnTitleShutdown();
  const std::string state_log = ReadFile(dir_ / "state.jsonl");
  EXPECT_EQ(Lines(state_log), 3u);
  EXPECT_NE(state_log.find("gameplay_active"), std::string::npos);
  const std::string recording = ReadFile(dir_ / "run.rec");
  ASSERT_GE(recording.size(), 32u);
  EXPECT_EQ(recording.substr(0, 8), "XBEREC01");

  // Replaying gives the game the recorded pad, whatever the live one says.
  ResetInputRecorderForTest();
  ScopedEnv no_record{"XBE_INPUT_RECORD", std::nullopt};
  ScopedEnv replay{"XBE_INPUT_REPLAY", (dir_ / "run.rec").string()};
  ScopedEnv no_log{"XBE_STATE_LOG", std::nullopt};
  InitTitle();
  ASSERT_TRUE(IsReplayingInput());
  // Presenting frame 1 moves the replay to its first frame before the live pad is filtered.
  Present(1);
  PadState live;
  live.connected = 1;
  FilterTitlePadState(0, &live);
  EXPECT_EQ(live.buttons, kPadStart);
}

TEST_F(TitleStartupTest, OverlayChordPassesThroughThePadFilterAlsoDuringAReplay) {
  const auto filter = GetGameDescriptor().filter_pad_state;
  ASSERT_NE(filter, nullptr);
  PadState chord;
  chord.connected = 1;
  chord.buttons = kPadBack | kPadLeftThumb;
  ASSERT_FALSE(IsOverlayOpen());
  PadState pad = chord;
  filter(0, &pad);
  EXPECT_TRUE(IsOverlayOpen());
  pad = chord;
  // The toggle fires on the press edge only; an idle pad in between releases the chord so the next
  // press can close it.
  filter(0, &pad);  // still held: no second toggle
  EXPECT_TRUE(IsOverlayOpen());
  PadState idle;
  filter(0, &idle);
  pad = chord;
  filter(0, &pad);
  EXPECT_FALSE(IsOverlayOpen());
  // The chord is released so the recording below starts with no held buttons.
  filter(0, &idle);

  // A recording of an idle pad, replayed: the live chord still toggles the
  // overlay, and the game sees the recorded state.
  {
    ScopedEnv record{"XBE_INPUT_RECORD", (dir_ / "idle.rec").string()};
    ScopedEnv no_replay{"XBE_INPUT_REPLAY", std::nullopt};
    InitTitle();
    for (uint64_t frame = 1; frame <= 3; ++frame) {
      PadState recorded;
      recorded.connected = 1;
      filter(0, &recorded);
      Present(frame);
    }
    // Shutdown inside the block ends the recording before its environment variables go out of
    // scope.
    OnTitleShutdown();
  }
  ResetInputRecorderForTest();
  ScopedEnv no_record{"XBE_INPUT_RECORD", std::nullopt};
  ScopedEnv replay{"XBE_INPUT_REPLAY", (dir_ / "idle.rec").string()};
  InitTitle();
  ASSERT_TRUE(IsReplayingInput());
  Present(1);
  pad = chord;
  filter(0, &pad);
  EXPECT_TRUE(IsOverlayOpen());
  // The live chord still opens the overlay, while the game's pad carries the recorded idle state
  // with no buttons.
  EXPECT_EQ(pad.buttons, 0);
  SetOverlayOpen(false);
}

TEST_F(TitleStartupTest, RumbleFilterNeverChangesTheMotors) {
  uint16_t left = 1000, right = 2000;
  FilterTitleRumble(0, &left, &right);
  EXPECT_EQ(left, 1000);
  EXPECT_EQ(right, 2000);
  // Null motor pointers must be accepted as well.
  FilterTitleRumble(0, nullptr, nullptr);
}

TEST_F(TitleStartupTest, NarrowOutputTurnsTheUiCorrectionOffEveryFrame) {
  Settings& settings = GetSettings();
  settings.display_mode = kDisplayWindowed;
  // 1024x768 is 4:3, so the output is not widescreen.
  settings.width = 1024;
  settings.height = 768;
  ASSERT_FALSE(IsWidescreenOutput());
  SetUiAspectMode(0);
  SetUiAspectActive(true);
  std::u16string capture;
  bool exit = false;
  OnTitleFrame(1, &capture, &exit);
  EXPECT_FALSE(IsUiAspectActive());
  // The settings are global and TearDown does not reset them, so the test restores them itself.
  ResetSettingsForTest();
}

}  // namespace
