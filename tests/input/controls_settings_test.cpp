/*
 * Loads [controls] tables parsed from TOML text into the shared mouse-and-keyboard state, then
 * checks conversions, clamps, aliases, key bindings and the save round trip. SetUp clears that
 * state before each test. The first test also sets rumble and touchpad back through their setters
 * before it ends.
 */
#include "input/controls_settings.h"

#include <gtest/gtest.h>

#include "input/gamepads.h"
#include "input/mkb_state.h"

namespace {

class ControlsSettingsTest : public testing::Test {
 protected:
  void SetUp() override { ResetMkbStateForTest(); }
  void Load(std::string_view text) {
    toml::table root = toml::parse(text);
    LoadControlsSettings(&root);
  }
  const ControlsSettings& c() { return GetMkbState().controls; }
};

TEST_F(ControlsSettingsTest, ValuesAreConvertedAndClamped) {
  // Mode 'MKB' maps to 1. Sensitivity 0 clamps up to 0.05, rumble 150 down to 100, and the left
  // deadzone 55 down to 40. Smoothing 0.5 becomes 1, and the float 7.0 is accepted as deadzone 7.
  Load("[controls]\ninput_mode = 'MKB'\nmouse_sensitivity = 0\nrumble_strength = 150\n"
       "mouse_smoothing = 0.5\ncontroller_deadzone_left = 55\ncontroller_deadzone_right = 7.0\n"
       "dualsense_touchpad_back = 0\n");
  EXPECT_EQ(c().input_mode, 1);
  EXPECT_FLOAT_EQ(c().mouse_sensitivity, 0.05f);
  EXPECT_EQ(c().rumble_strength, 100u);
  EXPECT_EQ(c().mouse_smoothing, 1);
  EXPECT_EQ(c().controller_deadzone_left, 40u);
  EXPECT_EQ(c().controller_deadzone_right, 7u);
  EXPECT_EQ(c().dualsense_touchpad_back, 0);
  EXPECT_EQ(GetRumbleStrength(), 100u);
  EXPECT_FALSE(IsTouchpadAsBack());

  // An integer mode keeps the previous mode, sensitivity 25 clamps to 20, rumble 55.5 leaves 100
  // in place, and smoothing 0.0005 becomes 0.
  Load("[controls]\ninput_mode = 1\nmouse_sensitivity = 25\nrumble_strength = 55.5\n"
       "mouse_smoothing = 0.0005\n");
  EXPECT_EQ(c().input_mode, 1);  // an integer mode is ignored
  EXPECT_FLOAT_EQ(c().mouse_sensitivity, 20.0f);
  EXPECT_EQ(c().rumble_strength, 100u);
  EXPECT_EQ(c().mouse_smoothing, 0);

  // A boolean true rumble reads as 1, and 'controller' gives mode 2 and also sets pad_active.
  Load("[controls]\nmouse_sensitivity = 3\nrumble_strength = true\ninput_mode = 'controller'\n");
  EXPECT_FLOAT_EQ(c().mouse_sensitivity, 3.0f);
  EXPECT_EQ(c().rumble_strength, 1u);
  EXPECT_EQ(c().input_mode, 2);
  EXPECT_EQ(GetMkbState().pad_active, 1);
  // Leaves rumble at 100 and touchpad-as-back on when the test ends.
  SetRumbleStrength(100);
  SetTouchpadAsBack(true);
}

TEST_F(ControlsSettingsTest, AliasesOnlyStandInForMissingKeys) {
  // When both keys are present, the full name wins; the alias only fills in when mouse_raw_aim is
  // missing.
  Load("[controls]\nmouse_raw_aim = false\nraw_aim = true\n");
  EXPECT_EQ(c().mouse_raw_aim, 0);
  ResetMkbStateForTest();
  Load("[controls]\nraw_aim = false\n");
  EXPECT_EQ(c().mouse_raw_aim, 0);
}

TEST_F(ControlsSettingsTest, BindingsReplaceClearOrKeepEachAction) {
  // An array replaces both slots, an empty array clears them, and a non-string entry zeroes its
  // slot. A non-array value keeps the action's binding, and actions left out keep theirs, such as
  // W for move forward.
  Load("[controls.bindings]\nfire = ['F']\njump = []\nreload = 'R'\nmelee = [3, 'Q']\n");
  const MkbState& s = GetMkbState();
  EXPECT_EQ(s.bindings[kActionFire].primary, KeyFromName("F"));
  EXPECT_EQ(s.bindings[kActionFire].secondary, 0);
  EXPECT_EQ(s.bindings[kActionJump].primary, 0);
  EXPECT_EQ(s.bindings[kActionReload].primary, KeyFromName("R"));  // not an array: kept
  EXPECT_EQ(s.bindings[kActionMelee].primary, 0);
  EXPECT_EQ(s.bindings[kActionMelee].secondary, KeyFromName("Q"));
  EXPECT_EQ(s.bindings[kActionMoveForward].primary, KeyFromName("W"));
}

TEST_F(ControlsSettingsTest, NothingHappensWithoutATable) {
  // A null root is ignored by both load and save, and a non-table controls value loads nothing,
  // leaving sensitivity at 1.0.
  LoadControlsSettings(nullptr);
  Load("controls = 3\n");
  EXPECT_FLOAT_EQ(c().mouse_sensitivity, 1.0f);
  SaveControlsSettings(nullptr);
}

TEST_F(ControlsSettingsTest, SaveWritesEveryKeyAndBothBindingNames) {
  toml::table root = toml::parse("[controls]\nraw_aim = true\nold = 1\n");
  // Mode 7 has no name, so it is saved as "auto", which reloads as 0.
  GetMkbState().controls.input_mode = 7;
  // Save rewrites the whole controls table, so the raw_aim alias and the unknown key disappear.
  SaveControlsSettings(&root);
  const toml::table& controls = *root["controls"].as_table();
  EXPECT_EQ(controls["input_mode"].value<std::string>(), "auto");
  EXPECT_FALSE(controls.contains("raw_aim"));
  EXPECT_FALSE(controls.contains("old"));
  EXPECT_EQ(controls["mouse_sensitivity"].value<double>(), 1.0);
  EXPECT_EQ(controls["rumble_strength"].value<int64_t>(), 100);
  EXPECT_EQ(controls["dualsense_touchpad_back"].value<bool>(), true);
  // Each binding saves as a two-name array, with an empty string for a missing secondary key; 25
  // binding entries are written.
  const toml::array& jump = *controls["bindings"]["jump"].as_array();
  ASSERT_EQ(jump.size(), 2u);
  EXPECT_EQ(jump[0].value<std::string>(), "Space");
  EXPECT_EQ(jump[1].value<std::string>(), "");
  EXPECT_EQ(controls["bindings"].as_table()->size(), 25u);

  ResetMkbStateForTest();
  LoadControlsSettings(&root);
  EXPECT_EQ(GetMkbState().controls.input_mode, 0);
  EXPECT_EQ(GetMkbState().bindings[kActionJump].primary, KeyFromName("Space"));
}

}  // namespace
