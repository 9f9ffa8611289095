/*
 * Tests that the title's four settings sections (controls, game_options, cheats and ui_aspect)
 * travel between the settings TOML file and the title's global state through the game descriptor's
 * load and save callbacks. Each test starts from reset globals, writes a file into a temporary
 * folder that XBE_SETTINGS_PATH points at, then calls LoadSettings and SaveSettings and parses the
 * saved text back into tables to compare them. Calling SetUp again inside a test clears every
 * global, so a second load sees only what the first save wrote. The checks cover three things:
 * sections still at their defaults stay out of a file that never had them, the user's comments and
 * keys survive a save, and the real program run as a child process keeps the sections.
 */
#include "title/title_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/settings_file.h"
#include "input/mkb_state.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "title/cheats.h"
#include "title/game_descriptor.h"
#include "title/game_options.h"
#include "ui/ui_aspect.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// All four of the title's sections with values away from their defaults.
constexpr char kTitleSections[] = R"(
[controls]
input_mode = "mkb"
mouse_sensitivity = 2.5
mouse_invert_y = true

[controls.bindings]
fire = ["LMB", "Mouse4"]

[game_options]
sfx_volume = 35
music_volume = 70
controller_layout = 3
controller_invert_y = false
controller_invert_x = true
yaw_speed = 60
pitch_speed = 12
vibration = false
look_spring = false
camera_config = 2
quick_tips = false
hud_visible = true
auto_hide_hud = true

[cheats]
god_mode = true
infinite_vrel = false
bottomless_clip = true
infinite_reserve_ammo = false
super_vrel = false
one_hit_kills = false

[ui_aspect]
mode = "stretched"
)";

// Saved text is compared as parsed tables, so formatting and key layout do not affect whole-table
// comparisons.
toml::table Parse(const std::string& text) { return toml::parse(text); }

class TitleSettingsTest : public testing::Test {
 protected:
  // Each reset clears a global that loading the title's settings writes, so every test starts from
  // defaults whatever ran before it; tests call this again mid-test to act as a fresh start.
  void SetUp() override {
    ResetSettingsForTest();
    ResetMkbStateForTest();
    ResetGameOptionsForTest();
    ResetCheatsForTest();
    // Mode 0 is the default that the erase test expects to come back as kAspectCorrect.
    SetUiAspectMode(0);
  }
  // Members are built in declaration order, so dir_ exists before path_ builds the settings path
  // from it.
  TempDir dir_;
  ScopedEnv path_{"XBE_SETTINGS_PATH", (dir_ / "settings.toml").string()};
};

TEST_F(TitleSettingsTest, ProgramDescriptorCarriesTheTitleSettingsCallbacks) {
  EXPECT_EQ(GetGameDescriptor().load_settings, &LoadTitleSettings);
  EXPECT_EQ(GetGameDescriptor().save_settings, &SaveTitleSettings);
}

TEST_F(TitleSettingsTest, FourSectionsLoadSaveAndRoundTripUnchanged) {
  WriteFile(dir_ / "settings.toml", kTitleSections);
  LoadSettings();

  // The string "mkb" in the file loads as input mode 1.
  EXPECT_EQ(GetControlsSettings()->input_mode, 1u);
  EXPECT_EQ(GetPersistedGameOptions().sfx_volume, 35);
  // valid is 1 here because the file had a game_options section; after a null root it is 0, and
  // then the section is not written.
  EXPECT_EQ(GetPersistedGameOptions().valid, 1);
  EXPECT_TRUE(IsCheatEnabled(kCheatGodMode));
  EXPECT_TRUE(IsCheatEnabled(kCheatBottomlessClip));
  EXPECT_EQ(GetUiAspectMode(), UiAspectMode::kStretched);

  ASSERT_TRUE(SaveSettings());
  const std::string first = ReadFile(dir_ / "settings.toml");
  const toml::table saved = Parse(first);
  const toml::table original = Parse(kTitleSections);
  // Every section the file had is written back with the file's values.
  EXPECT_EQ(*saved.get_as<toml::table>("game_options"), *original.get_as<toml::table>("game_options"));
  EXPECT_EQ(*saved.get_as<toml::table>("cheats"), *original.get_as<toml::table>("cheats"));
  EXPECT_EQ(*saved.get_as<toml::table>("ui_aspect"), *original.get_as<toml::table>("ui_aspect"));
  // Controls are checked key by key rather than as a whole table, because a save can add keys the
  // file lacked, such as bindings.fire in the hand-written test below.
  const toml::table* controls = saved.get_as<toml::table>("controls");
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->at_path("input_mode").value_or(std::string()), "mkb");
  EXPECT_EQ(controls->at_path("mouse_sensitivity").value_or(0.0), 2.5);
  EXPECT_EQ(controls->at_path("mouse_invert_y").value_or(false), true);
  const toml::array* fire = controls->at_path("bindings.fire").as_array();
  ASSERT_NE(fire, nullptr);
  EXPECT_EQ((*fire)[0].value_or(std::string()), "LMB");
  EXPECT_EQ((*fire)[1].value_or(std::string()), "Mouse4");

  // Loading what was saved and saving again gives the same file.
  SetUp();
  LoadSettings();
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ReadFile(dir_ / "settings.toml"), first);
}

TEST_F(TitleSettingsTest, DefaultSectionsStayOutOfAFileThatNeverHadThem) {
  // A file with only a top-level key, so no title section is present at load.
  WriteFile(dir_ / "settings.toml", "width = 1280\n");
  LoadSettings();
  ASSERT_TRUE(SaveSettings());
  const toml::table saved = Parse(ReadFile(dir_ / "settings.toml"));
  EXPECT_FALSE(saved.contains("game_options"));
  EXPECT_FALSE(saved.contains("cheats"));
  EXPECT_FALSE(saved.contains("ui_aspect"));
  EXPECT_TRUE(saved.contains("controls"));  // always written
}

TEST_F(TitleSettingsTest, CheatsTableWithEverythingOffIsKept) {
  // A cheats table that turns every cheat off is still written back because the file had it, and
  // it is filled out to one key per cheat: god_mode from the file plus the rest at their defaults.
  WriteFile(dir_ / "settings.toml", "[cheats]\ngod_mode = false\n");
  LoadSettings();
  ASSERT_TRUE(SaveSettings());
  const toml::table saved = Parse(ReadFile(dir_ / "settings.toml"));
  ASSERT_TRUE(saved.contains("cheats"));
  // Falling back to true makes a missing key fail the check as well as a wrong value.
  EXPECT_EQ(saved.at_path("cheats.god_mode").value_or(true), false);
  EXPECT_EQ(saved.get_as<toml::table>("cheats")->size(), size_t{kCheatCount});
}

TEST_F(TitleSettingsTest, NullRootGivesEverySectionItsDefaults) {
  // Loading the full sections first means the null load below must actively reset them; the
  // pointer is to a temporary table that lives only until the end of this call.
  LoadTitleSettings(&*Parse(kTitleSections).as_table());
  LoadTitleSettings(nullptr);
  EXPECT_EQ(GetPersistedGameOptions().valid, 0);
  EXPECT_FALSE(IsCheatEnabled(kCheatGodMode));
  EXPECT_EQ(GetUiAspectMode(), UiAspectMode::kAspectCorrect);
  toml::table out;
  SaveTitleSettings(&out);
  EXPECT_FALSE(out.contains("game_options"));
  EXPECT_FALSE(out.contains("cheats"));
  EXPECT_FALSE(out.contains("ui_aspect"));
}

TEST_F(TitleSettingsTest, TheDescriptorNamesEveryKeyTheTitleWrites) {
  EXPECT_EQ(GetGameDescriptor().save_settings_keys, TitleSettingsKeys());
  LoadTitleSettings(&*Parse(kTitleSections).as_table());  // every section has something to write
  toml::table out;
  SaveTitleSettings(&out);
  std::vector<std::string> written, named;
  // written is left unsorted, so the comparison relies on the table iterating its keys in sorted
  // order.
  for (const auto& [key, value] : out) written.emplace_back(key.str());
  for (const char* key : TitleSettingsKeys()) named.emplace_back(key);
  std::sort(named.begin(), named.end());
  EXPECT_EQ(written, named);
}

// Set the UI aspect back to the default, save, start again: the default.
TEST_F(TitleSettingsTest, ASectionTheTitleErasesLeavesTheFile) {
  // Comments, a top-level key and a table of the user's sit around the title's section, so the
  // test can show that only that section goes.
  const std::string file =
      "# my settings\n"
      "my_note = 'keep'\n"
      "\n"
      "[ui_aspect]\n"
      "mode = \"stretched\"\n"
      "\n"
      "# mine\n"
      "[mine]\n"
      "a = 1\n";
  WriteFile(dir_ / "settings.toml", file);
  LoadSettings();
  ASSERT_EQ(GetUiAspectMode(), UiAspectMode::kStretched);
  // The mode is set back to its default after loading, which should make the save drop the
  // section.
  SetUiAspectMode(0);
  ASSERT_TRUE(SaveSettings());

  const std::string saved = ReadFile(dir_ / "settings.toml");
  const toml::table table = Parse(saved);
  EXPECT_FALSE(table.contains("ui_aspect")) << saved;
  EXPECT_EQ(table["my_note"].value_or(std::string()), "keep");
  EXPECT_EQ(table["mine"]["a"].value_or(0), 1);
  // A match at position 0 means the file still begins with the user's first comment.
  EXPECT_EQ(saved.rfind("# my settings\n", 0), 0u) << saved;
  // The comment stays directly above the table it belonged to.
  EXPECT_NE(saved.find("# mine\n[mine]\n"), std::string::npos) << saved;

  SetUp();
  LoadSettings();
  EXPECT_EQ(GetUiAspectMode(), UiAspectMode::kAspectCorrect);
}

// A hand-written [controls] without bindings and with a key of the user's.
TEST_F(TitleSettingsTest, AHandWrittenControlsTableKeepsItsCommentsAndKeys) {
  const std::string file =
      "# how I play\n"
      "[controls]\n"
      "input_mode = \"mkb\" # keyboard\n"
      "my_key = 5\n";
  WriteFile(dir_ / "settings.toml", file);
  LoadSettings();
  ASSERT_TRUE(SaveSettings());
  const std::string saved = ReadFile(dir_ / "settings.toml");
  EXPECT_EQ(saved.rfind("# how I play\n", 0), 0u) << saved;
  // An exact substring check: the table's lines, including the inline comment and the user's key,
  // are kept as written and in order.
  EXPECT_NE(saved.find("\n[controls]\ninput_mode = \"mkb\" # keyboard\nmy_key = 5\n"), std::string::npos) << saved;
  const toml::table table = Parse(saved);
  EXPECT_EQ(table.at_path("controls.my_key").value_or(0), 5);
  // The missing bindings are added alongside the user's keys.
  EXPECT_TRUE(table.at_path("controls.bindings.fire").is_array()) << saved;

  // The next save edits what this one wrote.
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ReadFile(dir_ / "settings.toml"), saved);
}

// The user's report: a save from the program dropped the title's sections.
TEST(TitleSettingsChildProcessTest, SaveSettingsExitKeepsTheTitleSections) {
  // dir holds the settings file the program finds through XBE_EXE_DIR; scratch is the child's
  // working folder.
  TempDir dir, scratch;
  WriteFile(dir / "settings.toml", kTitleSections);
  const test_support::ChildResult r = test_support::RunChild(
      ZEMTAR_PROGRAM_PATH, {ZEMTAR_PROGRAM_PATH, "--save-settings-exit"},
      {{"XBE_EXE_DIR", dir.path().string()}, {"XBE_HEADLESS", "1"}}, scratch.path());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const toml::table saved = Parse(ReadFile(dir / "settings.toml"));
  const toml::table original = Parse(kTitleSections);
  // Only these three sections are compared whole; controls can gain keys on save, so they are
  // checked by value.
  for (const char* section : {"game_options", "cheats", "ui_aspect"}) {
    ASSERT_TRUE(saved.contains(section)) << section;
    EXPECT_EQ(*saved.get_as<toml::table>(section), *original.get_as<toml::table>(section)) << section;
  }
  EXPECT_EQ(saved.at_path("controls.input_mode").value_or(std::string()), "mkb");
  EXPECT_EQ(saved.at_path("controls.bindings.fire[1]").value_or(std::string()), "Mouse4");
}

}  // namespace
