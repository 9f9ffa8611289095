/*
 * Tests the host-side options store: reading the [game_options] table of a TOML settings file,
 * clamping, the pending and dirty flags, and saving. LoadFrom puts the table header before a body,
 * loads it and returns the persisted options. SetUp resets the store before every test so pending
 * and dirty state do not carry over.
 */
#include "title/game_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

GameOptions LoadFrom(const std::string& body) {
  const toml::table root = toml::parse("[game_options]\n" + body);
  LoadGameOptionsSection(&root);
  return GetPersistedGameOptions();
}

class GameOptionsTest : public testing::Test {
 protected:
  void SetUp() override { ResetGameOptionsForTest(); }
};

TEST_F(GameOptionsTest, FileValuesAreReadByTypeAndClamped) {
  struct Case {
    const char* line;
    int32_t GameOptions::*field;
    int32_t expected;
  };
  // Integers clamp (150 to 100, -5 to 0) and a whole float is taken (50.0 to 50). A fractional
  // float or a string is ignored, leaving the default 100, and true reads as 1. Layout clamps into
  // 2..4, camera 5 comes back as 2 and pitch_speed 101 as 100.
  const Case cases[] = {
      {"sfx_volume = 150", &GameOptions::sfx_volume, 100},
      {"sfx_volume = -5", &GameOptions::sfx_volume, 0},
      {"sfx_volume = 50.0", &GameOptions::sfx_volume, 50},
      {"sfx_volume = 50.5", &GameOptions::sfx_volume, 100},
      {"sfx_volume = true", &GameOptions::sfx_volume, 1},
      {"sfx_volume = \"40\"", &GameOptions::sfx_volume, 100},
      {"controller_layout = 1", &GameOptions::controller_layout, 2},
      {"controller_layout = 0", &GameOptions::controller_layout, 2},
      {"controller_layout = 7", &GameOptions::controller_layout, 4},
      {"camera_config = 5", &GameOptions::camera_config, 2},
      {"pitch_speed = 101", &GameOptions::pitch_speed, 100},
  };
  for (const Case& c : cases) {
    const GameOptions o = LoadFrom(std::string(c.line) + "\n");
    EXPECT_EQ(o.*c.field, c.expected) << c.line;
    // Any [game_options] table marks the options valid, even when its one value was ignored.
    EXPECT_EQ(o.valid, 1) << c.line;
  }
}

TEST_F(GameOptionsTest, FlagsTakeBooleansAndIntegersOnly) {
  // Integers become flags by a nonzero test, so 2 gives 1.
  EXPECT_EQ(LoadFrom("vibration = 2\n").vibration, 1);
  EXPECT_EQ(LoadFrom("vibration = 0\n").vibration, 0);
  EXPECT_EQ(LoadFrom("vibration = \"off\"\n").vibration, 1);  // default stays
  EXPECT_EQ(LoadFrom("auto_hide_hud = true\n").auto_hide_hud, 1);
}

TEST_F(GameOptionsTest, StoreClampMapsAnOutOfRangeSchemeToOne) {
  GameOptions o;
  o.camera_config = 5;
  o.controller_layout = 9;
  // This clamp differs from file loading: camera 5 becomes 1 here but 2 when read from the file,
  // and layout 9 becomes 2.
  EXPECT_EQ(ClampGameOptions(o).camera_config, 1);
  EXPECT_EQ(ClampGameOptions(o).controller_layout, 2);
}

TEST_F(GameOptionsTest, WithoutTheTableNothingIsPendingAndSaveLeavesItOut) {
  const toml::table root = toml::parse("width = 1\n");
  LoadGameOptionsSection(&root);
  EXPECT_EQ(GetPersistedGameOptions().valid, 0);
  EXPECT_FALSE(TakePendingGameOptions(nullptr));
  toml::table out = toml::parse("[game_options]\nsfx_volume = 3\n");
  // With nothing loaded, saving removes an existing [game_options] table rather than keeping its
  // old values.
  SaveGameOptionsSection(&out);
  EXPECT_FALSE(out.contains("game_options"));
}

TEST_F(GameOptionsTest, LoadedOptionsArePendingOnce) {
  LoadFrom("music_volume = 20\n");
  GameOptions taken;
  ASSERT_TRUE(TakePendingGameOptions(&taken));
  EXPECT_EQ(taken.music_volume, 20);
  // Taking clears the pending flag, so a second take returns false.
  EXPECT_FALSE(TakePendingGameOptions(&taken));
}

TEST_F(GameOptionsTest, CaptureMarksDirtyOnlyWhenItDiffersFromTheBaseline) {
  LoadFrom("sfx_volume = 10\n");
  GameOptions captured = GetPersistedGameOptions();
  captured.valid = 1;
  // A capture equal to the loaded baseline does not mark the store dirty. A change from 10 to 11
  // marks it once and becomes the new persisted value.
  StoreCapturedGameOptions(captured, true);
  EXPECT_FALSE(TakeGameOptionsDirty());

  captured.sfx_volume = 11;
  StoreCapturedGameOptions(captured, true);
  EXPECT_TRUE(TakeGameOptionsDirty());
  EXPECT_FALSE(TakeGameOptionsDirty());
  EXPECT_EQ(GetPersistedGameOptions().sfx_volume, 11);
}

TEST_F(GameOptionsTest, UiEditsAreValidAndPending) {
  GameOptions o;
  o.yaw_speed = 70;
  // Even a default set is marked valid when it comes from the UI.
  SetGameOptionsFromUi(o);
  GameOptions taken;
  ASSERT_TRUE(TakePendingGameOptions(&taken));
  EXPECT_EQ(taken.valid, 1);
  EXPECT_EQ(taken.yaw_speed, 70);
}

}  // namespace
