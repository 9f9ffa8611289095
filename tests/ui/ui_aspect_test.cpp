/*
 * Checks how UI aspect mode names parse, how out-of-range mode numbers clamp, how the stretched
 * mode holds the active flag off, and how the [ui_aspect] setting loads and saves. The mode and
 * the active flag are shared global state, so each test sets the values it then checks.
 */
#include "ui/ui_aspect.h"

#include <gtest/gtest.h>

namespace {

toml::table Parse(const char* text) { return toml::parse(text); }

TEST(UiAspectTest, ParsesNamesAndAliases) {
  struct Case {
    const char* text;
    UiAspectMode expected;
  };
  // Names match without regard to case and with outer blanks trimmed, and several aliases map to
  // each mode. Any unknown or empty name falls back to aspect correct.
  const Case cases[] = {
      {"aspect_correct", UiAspectMode::kAspectCorrect}, {"hybrid", UiAspectMode::kMenusAndCrosshair},
      {"Widescreen_HUD", UiAspectMode::kMenusAndCrosshair}, {"16:9", UiAspectMode::kStretched},
      {"  Stretched \t", UiAspectMode::kStretched},       {"xbox", UiAspectMode::kStretched},
      // Inner spaces collapse, so this names nothing.
      {"Menus And Crosshair", UiAspectMode::kAspectCorrect}, {"", UiAspectMode::kAspectCorrect},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUiAspectMode(c.text), c.expected) << c.text;
}

TEST(UiAspectTest, ClampsAndKeepsActiveOffWhileStretched) {
  // 7 is past the last mode, so it clamps to aspect correct. UiAspectModeKey(9) below clamps the
  // same way.
  SetUiAspectMode(7);
  EXPECT_EQ(GetUiAspectMode(), UiAspectMode::kAspectCorrect);
  SetUiAspectActive(true);
  EXPECT_TRUE(IsUiAspectActive());
  // Mode 2 is stretched: it clears the active flag and ignores later requests to raise it.
  SetUiAspectMode(2);
  EXPECT_FALSE(IsUiAspectActive());
  SetUiAspectActive(true);
  EXPECT_FALSE(IsUiAspectActive());
  // Leaving stretched does not bring the flag back.
  SetUiAspectMode(0);
  EXPECT_FALSE(IsUiAspectActive());  // until the title raises it again
  EXPECT_STREQ(UiAspectModeKey(9), "aspect_correct");
  EXPECT_STREQ(UiAspectModeKey(1), "menus_and_crosshair");
}

TEST(UiAspectTest, LoadsAndSavesTheTable) {
  toml::table root = Parse("[ui_aspect]\nmode = \"16:9\"\n");
  LoadUiAspect(&root);
  EXPECT_EQ(GetUiAspectMode(), UiAspectMode::kStretched);
  toml::table out;
  SaveUiAspect(&out);
  // Saving writes the mode's own key, "stretched", not the alias that was read.
  EXPECT_EQ(out["ui_aspect"]["mode"].value<std::string>(), "stretched");

  // A number is not taken as a mode index: mode 1 loads as aspect correct, not menus and
  // crosshair.
  root = Parse("[ui_aspect]\nmode = 1\n");
  LoadUiAspect(&root);
  EXPECT_EQ(GetUiAspectMode(), UiAspectMode::kAspectCorrect);

  // A bare top-level string is read like the table's mode key.
  root = Parse("ui_aspect = \"hybrid\"\n");
  LoadUiAspect(&root);
  EXPECT_EQ(GetUiAspectMode(), UiAspectMode::kMenusAndCrosshair);
  root = Parse("other = 1\n");
  LoadUiAspect(&root);  // a file without the table resets the choice
  EXPECT_EQ(GetUiAspectMode(), UiAspectMode::kAspectCorrect);

  out = Parse("[ui_aspect]\nmode = \"stretched\"\n");
  SaveUiAspect(&out);  // the default removes a table the file still had
  EXPECT_FALSE(out.contains("ui_aspect"));
}

}  // namespace
