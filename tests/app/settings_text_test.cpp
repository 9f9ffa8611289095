/*
 * Checks EditSettingsText, which takes the original TOML text, the table parsed from it and a
 * wanted table, and returns edited text or no value. Each case parses its text and applies its
 * change to a copy to form the wanted table. The edit must then keep the comments, spacing and
 * line endings it did not have to touch. Beyond matching the expected bytes, the edited text must
 * parse back to exactly the wanted table.
 */
#include "app/settings_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One edit scenario: change turns a copy of the parsed text into the wanted table, and name labels
// any failure.
struct Case {
  const char* name;
  const char* text;
  std::function<void(toml::table&)> change;
  const char* expected;  // null: the layout is beyond the edits
};

TEST(SettingsTextTest, EditsKeepCommentsAndLayout) {
  // These cases show where new keys land. A root key goes after the root's last key but before the
  // blank line and comments leading into the first section. New sections and sub-tables go at the
  // end after a blank line. A missing final newline is added.
  const Case cases[] = {
      {"changed value keeps its comment", "# mine\nwidth = 640  # wide\nheight = 480\n",
       [](toml::table& t) { t.insert_or_assign("width", 1280); },
       "# mine\nwidth = 1280  # wide\nheight = 480\n"},
      {"nothing changed is byte for byte", "a=1   # x\r\n\n[s]\nb = 'c'\n", [](toml::table&) {},
       "a=1   # x\r\n\n[s]\nb = 'c'\n"},
      {"new key after the root's last key, before the first section",
       "a = 1 # one\n\n# about s\n[s]\nb = 2\n", [](toml::table& t) { t.insert_or_assign("vsync", true); },
       "a = 1 # one\nvsync = true\n\n# about s\n[s]\nb = 2\n"},
      {"new key in a file without a final newline", "a = 1",
       [](toml::table& t) { t.insert_or_assign("b", 2); }, "a = 1\nb = 2\n"},
      {"new key in an empty file with only a comment", "# nothing yet\n",
       [](toml::table& t) { t.insert_or_assign("a", "x"); }, "# nothing yet\na = 'x'\n"},
      {"section value and a key that went",
       "[controls] # mine\nbind = 'pad' # how\nold = 1\n# end\n",
       [](toml::table& t) {
         // Replacing the whole controls table changes bind in place and drops the old line. Speed
         // goes on the line after bind, and the trailing end comment stays.
         t.insert_or_assign("controls", toml::table{{"bind", "mouse"}, {"speed", 3}});
       },
       "[controls] # mine\nbind = 'mouse' # how\nspeed = 3\n# end\n"},
      {"new section at the end", "a = 1\n",
       [](toml::table& t) { t.insert_or_assign("extra", toml::table{{"k", 1}}); }, "a = 1\n\n[extra]\nk = 1\n"},
      {"a section that went takes its keys, not the comments around it",
       "a = 1\n# about ui\n[ui_aspect]\nmode = 'stretched' # wide\n\n# mine\n[mine]\nk = 1\n",
       [](toml::table& t) { t.erase("ui_aspect"); }, "a = 1\n# about ui\n\n# mine\n[mine]\nk = 1\n"},
      {"a section that went takes its sub-tables", "[s]\nk = 1\n[z]\nw = 3\n[s.t]\nq = 2\n",
       [](toml::table& t) { t.erase("s"); }, "[z]\nw = 3\n"},
      {"a new sub-table goes at the end under its dotted name",
       "[controls] # mine\ninput_mode = 'mkb'\nfoo = 1 # kept\n",
       [](toml::table& t) {
         // The sub-table is added inside the existing controls table rather than replacing it, so
         // its keys and their comments stay where they are.
         t["controls"].as_table()->insert_or_assign("bindings", toml::table{{"fire", toml::array{"a", "b"}}});
       },
       "[controls] # mine\ninput_mode = 'mkb'\nfoo = 1 # kept\n\n[controls.bindings]\nfire = [ 'a', 'b' ]\n"},
      {"multi-line array replaced whole", "list = [\n  1,\n  2, # two\n]\nafter = 1\n",
       [](toml::table& t) { t.insert_or_assign("list", toml::array{3}); }, "list = [ 3 ]\nafter = 1\n"},
      {"non-UTF-8 path as bytes", "iso_path = '/a.iso' # the disc\n",
       [](toml::table& t) { t.insert_or_assign("iso_path", toml::array{47, 255}); },
       "iso_path = [ 47, 255 ] # the disc\n"},
      // A key set through a dotted key cannot take a plain "c = " line.
      {"dotted keys are beyond the edits", "s.a = 1\n",
       [](toml::table& t) { t["s"].as_table()->insert_or_assign("c", 2); }, nullptr},
      {"a key that needs quotes is beyond the edits", "a = 1\n",
       [](toml::table& t) { t.insert_or_assign("two words", 2); }, nullptr},
  };
  for (const Case& c : cases) {
    // The result is checked twice: byte for byte against expected, and by parsing it again and
    // comparing with wanted. A layout match that loses a value still fails.
    const toml::table loaded = toml::parse(c.text);
    toml::table wanted = loaded;
    c.change(wanted);
    const std::optional<std::string> edited = EditSettingsText(c.text, loaded, wanted);
    if (c.expected == nullptr) {
      EXPECT_FALSE(edited.has_value()) << c.name << ": " << edited.value_or("");
      continue;
    }
    ASSERT_TRUE(edited.has_value()) << c.name;
    EXPECT_EQ(*edited, c.expected) << c.name;
    EXPECT_EQ(toml::parse(*edited), wanted) << c.name;
  }
}

}  // namespace
