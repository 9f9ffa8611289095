/*
 * Checks SettingsDocument, which merges the table the writers built this run into the table loaded
 * from disk. Unknown keys and tables stay, written values win, and sub-tables merge key by key. A
 * title-owned key that the writers left out is dropped even when the file held it, together with
 * any unknown keys inside it. Each case compares the merged result with the expected TOML as whole
 * tables.
 */
#include "app/settings_document.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsDocumentTest, WritersOwnWhatTheyWriteAndTheFileKeepsTheRest) {
  struct Case {
    const char* name;
    const char* loaded;  // null: no file
    const char* fresh;
    const char* expected;
  };
  const Case cases[] = {
      {"no file: what the writers built", nullptr, "a = 1\n[t]\nk = 1\n", "a = 1\n[t]\nk = 1\n"},
      {"an owned table the title erased is gone, its unknown keys with it",
       "a = 0\n[ui_aspect]\nmode = 'stretched'\nmine = 1\n", "a = 1\n", "a = 1\n"},
      {"an owned key the title left out is gone", "a = 0\ndismissed_update_tag = 'v2'\n", "a = 1\n",
       "a = 1\n"},
      {"foreign keys and tables stay", "a = 0\nnote = 'keep'\n[mine]\nx = [1, 2]\n", "a = 1\n",
       "a = 1\nnote = 'keep'\n[mine]\nx = [1, 2]\n"},
      {"inside a written table: unknown keys stay, written values win, sub-tables merge",
       "[controls]\ninput_mode = 'mkb'\nmy_key = 5\n[controls.bindings]\nfire = ['A']\nmy_action = ['B']\n",
       "[controls]\ninput_mode = 'auto'\n[controls.bindings]\nfire = ['LMB']\n",
       "[controls]\ninput_mode = 'auto'\nmy_key = 5\n[controls.bindings]\nfire = ['LMB']\nmy_action = ['B']\n"},
      {"a written table replaces another kind of value", "ui_aspect = 'stretched'\n",
       "[ui_aspect]\nmode = 'menus_and_crosshair'\n", "[ui_aspect]\nmode = 'menus_and_crosshair'\n"},
  };
  // Only these keys are removed when the fresh table lacks them; any other key the file holds
  // survives.
  const std::vector<const char*> title_keys = {"ui_aspect", "dismissed_update_tag", "controls"};
  for (const Case& c : cases) {
    // A null loaded pointer is the no-file case, where the result is just what the writers built.
    const std::optional<toml::table> loaded =
        c.loaded != nullptr ? std::optional<toml::table>(toml::parse(c.loaded)) : std::nullopt;
    const toml::table document =
        SettingsDocument(loaded ? &*loaded : nullptr, toml::parse(c.fresh), title_keys);
    EXPECT_EQ(document, toml::parse(c.expected)) << c.name << "\n" << document;
  }
}

}  // namespace
