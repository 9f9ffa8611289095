/*
 * Checks the key-name table in both directions, the action table with its default bindings, and
 * the mouse sensitivity conversions.
 */
#include <gtest/gtest.h>

#include "input/mkb_state.h"

namespace {

TEST(MkbKeys, NamesAndAliasesIgnoreCase) {
  struct Case {
    const char* name;
    KeyCode code;
  } cases[] = {{"esc", 39}, {"Escape", 39}, {"ESCAPE", 39}, {"alt", 46}, {"wheelup", 80},
               {"", 0},     {"NONE", 0},    {"nosuchkey", 0}, {"ctrl", 44}, {"Return", 38},
               {"f12", 63}, {"mouse5", 79}, {"0", 27},  {"f1", 52},    {"f", 6},
               {"lmbx", 0}, {"escapes", 0}, {"lm", 0}};
  // Lookup ignores case and takes aliases such as esc and Return. Empty, unknown, prefix ("lm")
  // and overlong ("escapes", "lmbx") names all give 0.
  for (const Case& c : cases) EXPECT_EQ(KeyFromName(c.name), c.code) << c.name;
  EXPECT_EQ(KeyName(0), "");
  EXPECT_EQ(KeyName(82), "");
  EXPECT_EQ(KeyName(70), "Apostrophe");
  // Every code from 1 up to kKeyCount - 1 round-trips, so each code's name is unique and accepted
  // by KeyFromName.
  for (KeyCode code = 1; code < kKeyCount; ++code) EXPECT_EQ(KeyFromName(KeyName(code)), code);
}

TEST(MkbKeys, ActionTableAndDefaults) {
  EXPECT_EQ(GetActionId(0), "move_forward");
  EXPECT_EQ(GetActionDisplayName(24), "Mission Objectives");
  EXPECT_EQ(GetActionId(25), "");
  ResetMkbStateForTest();
  const MkbState& s = GetMkbState();
  EXPECT_EQ(KeyName(s.bindings[kActionFire].primary), "LMB");
  EXPECT_EQ(KeyName(s.bindings[kActionFire].secondary), "F");
  EXPECT_EQ(KeyName(s.bindings[kActionObjectives].primary), "Tab");
  EXPECT_EQ(s.bindings[kActionJump].secondary, 0);
}

TEST(MkbKeys, SensitivityScale) {
  EXPECT_NEAR(CmPer360(1.0f), 24.94, 0.01);
  // Very small sensitivities clamp to one floor, so 0.01 and 0.05 give the same distance.
  EXPECT_EQ(CmPer360(0.01f), CmPer360(0.05f));
  // At 25 the distance is one twentieth of the distance at 1, not one twenty-fifth, so the scale
  // is not proportional to the setting.
  EXPECT_NEAR(CmPer360(25.0f), 1.2468197, 1e-5);
  EXPECT_FLOAT_EQ(MouseRadiansPerCount(1.0f), 0.0008f);
}

}  // namespace
