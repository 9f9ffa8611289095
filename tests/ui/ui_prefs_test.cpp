/*
 * Checks that LoadUiPrefs takes each preference only from a value of the type it expects, that
 * SaveUiPrefs writes every key, and that a null table is accepted. It also checks that
 * SanitizeUiText turns release notes into plain ASCII-friendly text and cuts it at a length limit.
 * The preferences live in one shared record, so the fixture puts its defaults back after each
 * test.
 */
#include "ui/ui_prefs.h"

#include <gtest/gtest.h>

namespace {

class UiPrefsTest : public ::testing::Test {
 protected:
  // These are the defaults the test changes. Restoring them keeps later tests independent of this
  // one.
  void TearDown() override {
    UiPrefs& prefs = *GetUiPrefs();
    prefs.check_updates_on_startup = true;
    prefs.dismissed_update_tag.clear();
    prefs.show_cheats_hud = true;
  }
};

TEST_F(UiPrefsTest, LoadsTypedValuesAndSavesAllKeys) {
  // check_updates_on_startup accepts the integer 0 as false, while show_cheats_hud ignores a
  // string.
  toml::table root = toml::parse(
      "check_updates_on_startup = 0\nshow_cheats_hud = \"no\"\ndismissed_update_tag = \"v2.0.0\"\n");
  LoadUiPrefs(&root);
  EXPECT_FALSE(GetUiPrefs()->check_updates_on_startup);
  EXPECT_TRUE(GetUiPrefs()->show_cheats_hud);  // a string leaves the default
  EXPECT_EQ(GetUiPrefs()->dismissed_update_tag, "v2.0.0");

  // A tag that is missing or not a string clears the held one.
  for (const char* text : {"dismissed_update_tag = 5\n", "show_cheats_hud = true\n"}) {
    // Seed a tag each time so the clearing is what the check sees.
    GetUiPrefs()->dismissed_update_tag = "v2.0.0";
    root = toml::parse(text);
    LoadUiPrefs(&root);
    EXPECT_EQ(GetUiPrefs()->dismissed_update_tag, "") << text;
  }

  toml::table out;
  SaveUiPrefs(&out);
  EXPECT_EQ(out["check_updates_on_startup"].value<bool>(), false);
  EXPECT_EQ(out["dismissed_update_tag"].value<std::string>(), "");
  EXPECT_EQ(out["show_cheats_hud"].value<bool>(), true);
  // Both calls accept a null table; the test only needs them to return.
  LoadUiPrefs(nullptr);
  SaveUiPrefs(nullptr);
}

TEST(SanitizeUiTextTest, CleansAndFolds) {
  const std::string notes = "  Fixed:\r\n\xE2\x80\xA2 crash\n\n\xE2\x80\xA2 audio  ";
  // Folding joins lines with "  |  ", drops blank lines and CRLF, turns the bullet character into
  // "*" and trims outer spaces. Unfolded, the same lines are joined by newlines.
  EXPECT_EQ(SanitizeUiText(notes, true, 0), "Fixed:  |  * crash  |  * audio");
  EXPECT_EQ(SanitizeUiText(notes, false, 0), "Fixed:\n* crash\n* audio");
  struct Case {
    std::string in, out;
  };
  // Typographic quotes, dashes, arrows and ellipses become ASCII, é stays, and Cyrillic, emoji and
  // a cut-off multibyte sequence are dropped. Runs of blanks become one space.
  const Case cases[] = {
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x94 ok", "\"quoted\" - ok"},
      {"emoji\xF0\x9F\x98\x80!", "emoji!"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xD0\xB6zh", "zh"},
      {"a\xE2\x86\x92" "b\xE2\x80\xA6", "a->b..."},
      {"cut\xE2\x80", "cut"},
      {"tab\t\tand  spaces", "tab and spaces"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeUiText(c.in, true, 0), c.out) << c.in;
}

TEST(SanitizeUiTextTest, ShortensAtTheLimit) {
  const std::string solid(200, 'x');
  std::string cut = SanitizeUiText(solid, true, 140);
  // With no space to break at, the text is cut at half the limit, 70 characters, and "..." is
  // added.
  EXPECT_EQ(cut, std::string(70, 'x') + "...");

  std::string spaced = solid;
  // A space at 120 lets the cut go back to it, giving 120 characters plus "...", within the limit
  // of 140.
  spaced[120] = ' ';
  cut = SanitizeUiText(spaced, true, 140);
  EXPECT_EQ(cut, std::string(120, 'x') + "...");
  EXPECT_LE(cut.size(), 140u);
  // A limit this small is ignored and the text comes back whole.
  EXPECT_EQ(SanitizeUiText(solid, true, 4), solid);
}

}  // namespace
