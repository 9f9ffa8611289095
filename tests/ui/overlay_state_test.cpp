/*
 * Tests the overlay's shared state: parsing of tab names, the command-line and environment
 * switches, the pad-chord and F2 toggles, the update toast's timing, and the predicate that
 * decides whether a frame draws the overlay. A fake clock replaces the overlay's own clock, which
 * makes the toast's fade exact. Each test resets the overlay and the updater's status snapshot,
 * since both outlive a single test. OverlayF2Test adds a headless window system and feeds F2
 * messages through MkbWindowProcHook, interleaved with frames, in the orders a window thread can
 * deliver them.
 */
#include "ui/overlay_state.h"

#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "app/game_window.h"
#include "input/mkb_frame.h"
#include "input/mkb_state.h"
#include "input/mkb_window.h"
#include "platform/window/window_headless.h"
#include "tests/support/scoped_env.h"
#include "ui/ui_prefs.h"
#include "updater/updater_state.h"

namespace {

using test_support::ScopedEnv;

// Milliseconds; only the toast test advances this value, and SetUp does not reset it.
uint64_t fake_now = 1000;
uint64_t FakeNow() { return fake_now; }

class OverlayStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOverlayForTest();
    SetOverlayClockForTest(FakeNow);
    SetOverlayOpen(false);
  }
  void TearDown() override {
    SetOverlayOpen(false);
    SetOverlayClockForTest(nullptr);
    ResetOverlayForTest();
    // The toast reads this snapshot, so restoring a default one under its mutex removes any offer
    // left by Offer.
    std::lock_guard lock(zemtar::Updater().status_mutex);
    zemtar::Updater().status = zemtar::UpdateStatusSnapshot();
  }
  // Makes the overlay see an available update; manual marks it as the result of a user's own
  // check, which never toasts.
  void Offer(const std::string& tag, bool manual) {
    std::lock_guard lock(zemtar::Updater().status_mutex);
    zemtar::UpdateStatusSnapshot& s = zemtar::Updater().status;
    s.state = zemtar::UpdateState::UpdateAvailable;
    s.latest_tag = tag;
    s.manual = manual;
  }
  // std::nullopt unsets these variables for the test, keeping outside replay or autotest settings
  // out of the switch and automation checks.
  ScopedEnv no_replay{"XBE_INPUT_REPLAY", std::nullopt};
  ScopedEnv no_autotest{"XBE_AUTOTEST", std::nullopt};
};

TEST_F(OverlayStateTest, ParsesTabNamesAndNumbers) {
  // Names match regardless of case ("TRAINER", "input"), "upscaling" and "gpu" are aliases,
  // numbers above 5 give 5, and empty, negative or unknown text gives -1.
  const std::pair<const char*, int> cases[] = {{"", -1},      {"9", 5},        {"0", 0},     {"Audio", 2},
                                               {"TRAINER", 5}, {"input", 3},    {"gpu", 1},   {"tools", 4},
                                               {"upscaling", 0}, {"sound", -1}, {"-1", -1}};
  for (auto [text, tab] : cases) EXPECT_EQ(ParseSettingsTab(text), tab) << text;
}

TEST_F(OverlayStateTest, SwitchesOpenOnATab) {
  {
    ScopedEnv tab("XBE_SETTINGS_TAB", "audio");
    OverlaySwitches s = ReadOverlaySwitches({"Zemtar"});
    EXPECT_EQ(s.tab, 2);
    EXPECT_FALSE(s.open);  // the tab alone does not open the overlay
    ScopedEnv open("XBE_OPEN_SETTINGS", "1");
    EXPECT_TRUE(ReadOverlaySwitches({"Zemtar"}).open);
    // The environment's open request alone already counts as an automation run.
    EXPECT_TRUE(DetectAutomationRun({"Zemtar"}));
  }
  {
    // A value of 0 neither opens the overlay nor selects a tab.
    ScopedEnv cheats("XBE_OPEN_CHEATS", "0");
    OverlaySwitches s = ReadOverlaySwitches({"Zemtar"});
    EXPECT_FALSE(s.open);
    EXPECT_EQ(s.tab, -1);
  }
  OverlaySwitches s = ReadOverlaySwitches({"Zemtar", "--settings-tab"});
  EXPECT_FALSE(s.open);
  s = ReadOverlaySwitches({"Zemtar", "--settings-tab=9"});
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.tab, 5);
  // --open-cheats puts the tab on 5, and the unparseable "nothing" leaves it there.
  s = ReadOverlaySwitches({"Zemtar", "--open-cheats", "--settings-tab", "nothing"});
  EXPECT_EQ(s.tab, 5);
  // A plain --launcher run is not automation, while capture and replay runs are.
  EXPECT_FALSE(DetectAutomationRun({"Zemtar", "--launcher"}));
  EXPECT_TRUE(DetectAutomationRun({"Zemtar", "--capture-bmp", "x"}));
  EXPECT_TRUE(DetectAutomationRun({"Zemtar", "--replay"}));
}

TEST_F(OverlayStateTest, ChordTogglesOnceOnPortZeroAndF2GoesToCheats) {
  PadState pad;
  pad.buttons = kPadBack | kPadLeftThumb;
  // Port 1 is ignored; only port 0 reacts to the Back plus left-thumb chord.
  HandleOverlayPadChord(1, pad);
  EXPECT_FALSE(IsOverlayOpen());
  HandleOverlayPadChord(0, pad);
  // Holding the chord across two calls toggles once: it acts on the press, not on the held state.
  HandleOverlayPadChord(0, pad);
  EXPECT_TRUE(IsOverlayOpen());
  pad.buttons = kPadBack;
  // Dropping one button ends the chord, so the next full chord is a new press, and that press
  // closes the overlay.
  HandleOverlayPadChord(0, pad);
  pad.buttons = kPadBack | kPadLeftThumb;
  HandleOverlayPadChord(0, pad);
  EXPECT_FALSE(IsOverlayOpen());

  // The first call opens on tab 5; while the overlay is open on another tab, a call moves it to 5
  // instead of closing; only a call while already on 5 closes.
  ToggleQuickCheats();
  EXPECT_TRUE(IsOverlayOpen());
  EXPECT_EQ(GetOverlayState().tab, 5);
  GetOverlayState().tab = 2;
  ToggleQuickCheats();
  EXPECT_TRUE(IsOverlayOpen());
  EXPECT_EQ(GetOverlayState().tab, 5);
  ToggleQuickCheats();
  EXPECT_FALSE(IsOverlayOpen());
}

// The game's thread and the port watcher read port 0 at the same moment:
// one press toggles the overlay once.
TEST_F(OverlayStateTest, ChordReadByTwoThreadsAtOnceTogglesOnce) {
  PadState down, up;
  down.buttons = kPadBack | kPadLeftThumb;
  // Each round is one press and one release read by both threads, so the overlay must alternate:
  // open after rounds 0, 2, 4 and so on.
  for (int round = 0; round < 200; ++round) {
    // The barrier lets both threads into HandleOverlayPadChord together, first for the press and
    // then for the release.
    std::barrier both(2);
    const auto reader = [&] {
      both.arrive_and_wait();
      HandleOverlayPadChord(0, down);
      both.arrive_and_wait();
      HandleOverlayPadChord(0, up);
    };
    std::thread other(reader);
    reader();
    other.join();
    ASSERT_EQ(IsOverlayOpen(), round % 2 == 0) << "round " << round;
  }
  SetOverlayOpen(false);
}

TEST_F(OverlayStateTest, UpdateToastShowsSixSecondsPerTagUnlessOpened) {
  Offer("v2.0.0", false);
  float alpha = 0;
  ASSERT_TRUE(UpdateToastDue(nullptr, &alpha));
  EXPECT_FLOAT_EQ(alpha, 1.0f);
  // At 5550 ms the toast is about half faded; at 6050 ms it is no longer due.
  fake_now += 5550;
  ASSERT_TRUE(UpdateToastDue(nullptr, &alpha));
  EXPECT_NEAR(alpha, 0.5f, 0.01f);
  fake_now += 500;
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));
  fake_now += 10;
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));  // over for this tag

  Offer("v2.1.0", false);
  zemtar::UpdateStatusSnapshot shown;
  // The shown out-parameter returns the offer being toasted.
  ASSERT_TRUE(UpdateToastDue(&shown, nullptr));
  EXPECT_EQ(shown.latest_tag, "v2.1.0");
  // Opening the overlay hides the toast, and closing it again does not bring that tag's toast
  // back.
  SetOverlayOpen(true);
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));
  SetOverlayOpen(false);
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));  // opening ended it

  Offer("v3.0.0", true);  // a manual check never toasts
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));
  Offer("v4.0.0", false);
  // A tag dismissed in the UI prefs does not toast; the prefs are cleared afterwards because they
  // outlive the test.
  GetUiPrefs()->dismissed_update_tag = "v4.0.0";
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));
  GetUiPrefs()->dismissed_update_tag.clear();
}

// F2 as the program meets it: the window thread handles the key's messages
// and the headless key state stands in for SDL's, which goes down before the
// message is handled; the present predicate runs between frames.
class OverlayF2Test : public OverlayStateTest {
 protected:
  void SetUp() override {
    OverlayStateTest::SetUp();
    // The headless back end lets the test set the key state directly through SetKeyDown.
    platform::InitWindowSystem(platform::Backend::kHeadless);
    Begin();
  }
  void TearDown() override {
    platform::headless::Reset();
    ResetMkbStateForTest();
    OverlayStateTest::TearDown();
  }
  // A fresh game window in front, the overlay closed, F2 never pressed.
  void Begin() {
    ResetOverlayForTest();
    ResetMkbStateForTest();
    platform::headless::Reset();
    window_ = CreateMainWindow();
    platform::ShowWindow(window_, platform::ShowCommand::kShow);
    platform::FocusWindow(window_);
    GetOverlayState().initialised = true;
  }
  // Used both as the message's key argument and as the key in the headless key state.
  static constexpr uint32_t kVkF2 = 0x71;
  void State(bool down) { platform::headless::SetKeyDown(kVkF2, down); }
  void Message(bool down, bool repeat = false) {
    intptr_t result = 0;
    // Bit 30 of a key message's lparam is the previous-key-state flag: set for repeats and
    // key-ups, clear for a first press.
    const intptr_t lparam = (repeat || !down) ? intptr_t(1) << 30 : 0;
    MkbWindowProcHook(window_, down ? platform::kWmKeyDown : platform::kWmKeyUp, kVkF2, lparam, &result);
  }
  // Presents one frame; whether the overlay is open after it.
  bool Frame() {
    // A presented frame is modelled by the predicate call, whose return value is ignored; only the
    // open state after it is checked.
    ShouldDrawOverlay();
    return IsOverlayOpen();
  }
  platform::WindowHandle window_ = 0;
};

// Steps: the key state goes "down" or "up"; the window thread handles a
// "press", a "repeat" or a "release"; a frame is presented and the overlay
// is then "open" or "closed".
TEST_F(OverlayF2Test, EveryPressTogglesOnceWhetherTheFrameSawItOrNot) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
  };
  // In the last case, two taps before a frame toggle twice and leave the overlay closed, and a
  // third tap opens it.
  const Case cases[] = {
      {"a tap between two frames", {"down", "press", "up", "release", "open", "open"}},
      {"the frame sees the key before its message, then repeats",
       {"down", "open", "press", "open", "repeat", "open", "repeat", "open", "up", "release", "open"}},
      {"the message before the frame", {"down", "press", "open", "up", "release", "open"}},
      {"the frame sees the key, the messages come after the release",
       {"down", "open", "up", "open", "press", "release", "open"}},
      {"two taps between two frames, then one",
       {"down", "press", "up", "release", "down", "press", "up", "release", "closed",
        "down", "press", "up", "release", "open"}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh window, so neither the open state nor the F2 history of the
    // previous case carries over.
    Begin();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const std::string& step = c.steps[i];
      if (step == "down" || step == "up") {
        State(step == "down");
      } else if (step == "press" || step == "repeat" || step == "release") {
        // A release sends a key-up; a repeat sends a key-down with the repeat bit set.
        Message(step != "release", step == "repeat");
      } else if (Frame() != (step == "open")) {
        ADD_FAILURE() << c.name << ": not " << step << " after step " << i;
        break;  // the later steps would only repeat it
      } else if (step == "open") {
        // F2 opens the overlay on the cheats tab.
        EXPECT_EQ(GetOverlayState().tab, 5) << c.name;
      }
    }
  }
}

TEST_F(OverlayF2Test, NothingTogglesBehindAnotherWindowOrWhileARebindWaits) {
  // A second window takes the focus; F2 pressed there must not toggle, neither at once nor after
  // focus returns.
  const platform::WindowHandle other =
      platform::CreateWindow("Other", "other", platform::kStylePopup, 0, 0, 0, 100, 100, platform::DefWindowProc);
  platform::ShowWindow(other, platform::ShowCommand::kShow);
  platform::FocusWindow(other);
  State(true);
  Message(true);
  State(false);
  Message(false);
  EXPECT_FALSE(Frame()) << "F2 acted behind another window";
  platform::FocusWindow(window_);
  EXPECT_FALSE(Frame()) << "a press from behind another window acted later";

  // The Controls tab waits for a key: F2 is bound, the cheats stay as they are.
  SetOverlayOpen(true);
  // Tab 3 with rebind_row and rebind_col at 0 is a pending rebind of the first binding; F2 then
  // becomes its primary key instead of switching tabs.
  GetOverlayState().tab = 3;
  {
    MkbState& s = GetMkbState();
    // The window thread also uses this state, so it is changed under its mutex.
    std::lock_guard lock(s.mutex);
    s.rebind_row = 0;
    s.rebind_col = 0;
  }
  State(true);
  Message(true);
  EXPECT_TRUE(Frame());
  EXPECT_EQ(GetOverlayState().tab, 3) << "F2 went to the cheats while a rebind waited";
  EXPECT_EQ(GetMkbState().bindings[0].primary, kKeyF2);
  State(false);
  Message(false);
  EXPECT_TRUE(Frame());
  EXPECT_EQ(GetOverlayState().tab, 3);
}

TEST_F(OverlayStateTest, PredicateKeepsTheFrameForOpenHudOrPendingSave) {
  // With the overlay closed, no HUD and no pending save, there is nothing to draw.
  EXPECT_FALSE(ShouldDrawOverlay());
  OverlayHudVisible() = true;
  EXPECT_TRUE(ShouldDrawOverlay());
  OverlayHudVisible() = false;
  // A pending save alone keeps the overlay's frame drawing while the overlay is closed.
  OverlaySavePending() = true;
  EXPECT_TRUE(ShouldDrawOverlay());
  OverlaySavePending() = false;
  SetOverlayOpen(true);
  EXPECT_TRUE(ShouldDrawOverlay());
}

}  // namespace
