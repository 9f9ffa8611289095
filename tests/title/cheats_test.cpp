/*
 * Tests the cheat store, which the fixture resets before every test. It covers the changed flag,
 * which only a real change sets; SaveCheats, which writes no cheats table while nothing is on; the
 * pending action queue; how loaded values are read by type; DisableAllCheats; ToggleCheat; and how
 * the snapshot merges published game state with the current status.
 */
#include "title/cheats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CheatsTest : public testing::Test {
 protected:
  void SetUp() override { ResetCheatsForTest(); }
};

TEST_F(CheatsTest, SettingTheSameValueChangesNothing) {
  SetCheat(kCheatGodMode, false);
  // Setting a cheat to the value it already has neither marks a change nor produces a table.
  EXPECT_FALSE(TakeCheatsChanged());
  toml::table out;
  SaveCheats(&out);
  EXPECT_FALSE(out.contains("cheats"));

  SetCheat(kCheatGodMode, true);
  EXPECT_TRUE(TakeCheatsChanged());
  SaveCheats(&out);
  EXPECT_EQ(out.at_path("cheats.god_mode").value_or(false), true);
}

TEST_F(CheatsTest, QueueHoldsThirtyTwoActionsOldestFirst) {
  // The queue holds 32 actions and later ones are not taken. The 33rd push is dropped, so the pops
  // run 0, 1, 2 and so on from the first push.
  for (int i = 0; i < 33; ++i) QueueCheatAction(static_cast<uint8_t>(i % kCheatActionCount));
  QueueCheatAction(4);  // no such action
  uint8_t action = 0xFF;
  int popped = 0;
  while (PopCheatAction(&action)) {
    EXPECT_EQ(action, popped % kCheatActionCount);
    ++popped;
  }
  EXPECT_EQ(popped, 32);
}

TEST_F(CheatsTest, FileValuesByType) {
  // Integer 1 and boolean true count as on, while the string "on" and integer 0 do not, leaving
  // two active.
  const toml::table root = toml::parse(
      "[cheats]\ngod_mode = 1\ninfinite_vrel = \"on\"\nsuper_vrel = true\none_hit_kills = 0\n");
  LoadCheats(&root);
  EXPECT_TRUE(IsCheatEnabled(kCheatGodMode));
  EXPECT_FALSE(IsCheatEnabled(kCheatInfiniteVrel));
  EXPECT_TRUE(IsCheatEnabled(kCheatSuperVrel));
  EXPECT_FALSE(IsCheatEnabled(kCheatOneHitKills));
  EXPECT_EQ(CountActiveCheats(), 2u);
  // Loading from a file does not count as a change to save.
  EXPECT_FALSE(TakeCheatsChanged());
}

TEST_F(CheatsTest, DisableAllWithNothingArmedOnlySetsTheStatus) {
  DisableAllCheats();
  EXPECT_FALSE(TakeCheatsChanged());
  toml::table out;
  SaveCheats(&out);
  EXPECT_FALSE(out.contains("cheats"));
  const CheatSnapshot snapshot = GetCheatSnapshot();
  // With nothing armed, the only effect is the status text, whose counter goes to 1.
  EXPECT_EQ(snapshot.status_text, "All persistent cheats disabled.");
  EXPECT_EQ(snapshot.status_counter, 1u);
}

TEST_F(CheatsTest, ToggleReturnsTheNewValue) {
  EXPECT_TRUE(ToggleCheat(kCheatInfiniteVrel));
  EXPECT_FALSE(ToggleCheat(kCheatInfiniteVrel));
  // An id outside the cheats toggles nothing and returns false.
  EXPECT_FALSE(ToggleCheat(9));
}

TEST_F(CheatsTest, SnapshotTakesPublishedFieldsAndTheCurrentStatus) {
  EXPECT_EQ(GetCheatSnapshot().health_max, 100.0f);
  CheatSnapshot published;
  published.health = 42;
  published.status_text = "stale";
  // The snapshot takes its health from the published state, but its status text and level from the
  // later SetCheatStatus, not the published "stale".
  PublishGameState(published);
  SetCheatStatus(1, "fresh");
  const CheatSnapshot s = GetCheatSnapshot();
  EXPECT_EQ(s.health, 42.0f);
  EXPECT_EQ(s.status_text, "fresh");
  EXPECT_EQ(s.status_level, 1);
}

}  // namespace
