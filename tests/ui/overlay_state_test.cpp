#include "ui/overlay_state.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "input/mkb_frame.h"
#include "tests/support/scoped_env.h"
#include "ui/ui_prefs.h"
#include "updater/updater_state.h"

namespace {

using test_support::ScopedEnv;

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
    std::lock_guard lock(zemtar::Updater().status_mutex);
    zemtar::Updater().status = zemtar::UpdateStatusSnapshot();
  }
  void Offer(const std::string& tag, bool manual) {
    std::lock_guard lock(zemtar::Updater().status_mutex);
    zemtar::UpdateStatusSnapshot& s = zemtar::Updater().status;
    s.state = zemtar::UpdateState::UpdateAvailable;
    s.latest_tag = tag;
    s.manual = manual;
  }
  ScopedEnv no_replay{"XBE_INPUT_REPLAY", std::nullopt};
  ScopedEnv no_autotest{"XBE_AUTOTEST", std::nullopt};
};

TEST_F(OverlayStateTest, ParsesTabNamesAndNumbers) {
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
    EXPECT_TRUE(DetectAutomationRun({"Zemtar"}));
  }
  {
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
  s = ReadOverlaySwitches({"Zemtar", "--open-cheats", "--settings-tab", "nothing"});
  EXPECT_EQ(s.tab, 5);
  EXPECT_FALSE(DetectAutomationRun({"Zemtar", "--launcher"}));
  EXPECT_TRUE(DetectAutomationRun({"Zemtar", "--capture-bmp", "x"}));
  EXPECT_TRUE(DetectAutomationRun({"Zemtar", "--replay"}));
}

TEST_F(OverlayStateTest, ChordTogglesOnceOnPortZeroAndF2GoesToCheats) {
  PadState pad;
  pad.buttons = kPadBack | kPadLeftThumb;
  HandleOverlayPadChord(1, pad);
  EXPECT_FALSE(IsOverlayOpen());
  HandleOverlayPadChord(0, pad);
  HandleOverlayPadChord(0, pad);
  EXPECT_TRUE(IsOverlayOpen());
  pad.buttons = kPadBack;
  HandleOverlayPadChord(0, pad);
  pad.buttons = kPadBack | kPadLeftThumb;
  HandleOverlayPadChord(0, pad);
  EXPECT_FALSE(IsOverlayOpen());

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
  for (int round = 0; round < 200; ++round) {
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
  fake_now += 5550;
  ASSERT_TRUE(UpdateToastDue(nullptr, &alpha));
  EXPECT_NEAR(alpha, 0.5f, 0.01f);
  fake_now += 500;
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));
  fake_now += 10;
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));  // over for this tag

  Offer("v2.1.0", false);
  zemtar::UpdateStatusSnapshot shown;
  ASSERT_TRUE(UpdateToastDue(&shown, nullptr));
  EXPECT_EQ(shown.latest_tag, "v2.1.0");
  SetOverlayOpen(true);
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));
  SetOverlayOpen(false);
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));  // opening ended it

  Offer("v3.0.0", true);  // a manual check never toasts
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));
  Offer("v4.0.0", false);
  GetUiPrefs()->dismissed_update_tag = "v4.0.0";
  EXPECT_FALSE(UpdateToastDue(nullptr, nullptr));
  GetUiPrefs()->dismissed_update_tag.clear();
}

TEST_F(OverlayStateTest, PredicateKeepsTheFrameForOpenHudOrPendingSave) {
  EXPECT_FALSE(ShouldDrawOverlay());
  OverlayHudVisible() = true;
  EXPECT_TRUE(ShouldDrawOverlay());
  OverlayHudVisible() = false;
  OverlaySavePending() = true;
  EXPECT_TRUE(ShouldDrawOverlay());
  OverlaySavePending() = false;
  SetOverlayOpen(true);
  EXPECT_TRUE(ShouldDrawOverlay());
}

}  // namespace
