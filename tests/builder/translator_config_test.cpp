/*
 * Checks how SelectTranslatorConfig picks one TOML file from the compiler folder's config
 * directory for an executable name and its bytes, and how ReadPartitionCount reads the [xbe]
 * partitions value from a target's config. A file counts only if it parses and has an [xbe] table
 * whose path ends in exactly that name. Among those, one whose entry equals the executable's entry
 * point wins; otherwise the first in file order does. Mistyped values are treated as absent.
 */
#include "builder/translator_config.h"

#include <gtest/gtest.h>

#include "tests/builder/builder_fixture.h"
#include "tools/xbe_writer/xbe_writer.h"

namespace {

using test_support::BuilderFolder;
using test_support::WriteFile;
namespace fs = std::filesystem;

// Builds a minimal executable with one preloaded .text section, so the entry point is the only
// thing that differs between calls.
std::vector<uint8_t> XbeWithEntry(uint32_t entry) {
  xbe_writer::XbeSpec spec;
  spec.entry_point = entry;
  spec.sections = {{".text", xbe_writer::kSectionPreload, 0x11000, 0x1000, std::string(16, '\xC3')}};
  return xbe_writer::BuildXbe(spec);
}

TEST(TranslatorConfigTest, EntryMatchWinsOverAnEarlierNameMatch) {
  BuilderFolder folder;
  const fs::path config = folder.compiler() / "config";
  WriteFile(config / "a.toml", "[xbe]\npath = \"default.xbe\"\nentry = 0x11100\n");
  // A single-quoted TOML string keeps its backslashes, and the name after the last one still
  // matches.
  WriteFile(config / "b.toml", "[xbe]\npath = 'C:\\game\\default.xbe'\nentry = 0x11000\n");
  // b.toml's entry matches, so it wins over a.toml even though a.toml comes first.
  EXPECT_EQ(SelectTranslatorConfig("default.xbe", XbeWithEntry(0x11000)), config / "b.toml");
  EXPECT_EQ(SelectTranslatorConfig("default.xbe", XbeWithEntry(0x11100)), config / "a.toml");
  // Without bytes, or with bytes that do not parse, the first name match.
  EXPECT_EQ(SelectTranslatorConfig("default.xbe", {}), config / "a.toml");
  EXPECT_EQ(SelectTranslatorConfig("default.xbe", {1, 2, 3}), config / "a.toml");
}

TEST(TranslatorConfigTest, NamesCompareWholeAndCaseSensitive) {
  BuilderFolder folder;
  const fs::path config = folder.compiler() / "config";
  WriteFile(config / "a.toml", "[xbe]\npath = \"game/Default.xbe\"\n");
  WriteFile(config / "b.toml", "[xbe]\npath = \"xdefault.xbe\"\n");
  WriteFile(config / "c.toml", "this is = not toml [\n");
  WriteFile(config / "d.toml", "xbe = 3\n");
  // a.toml differs in case and b.toml only contains the name, c.toml does not parse and d.toml's
  // xbe is not a table, so nothing is chosen.
  EXPECT_EQ(SelectTranslatorConfig("default.xbe", {}), fs::path());
  WriteFile(config / "e.toml", "[xbe]\npath = \"/games/zemtar/default.xbe\"\n");
  EXPECT_EQ(SelectTranslatorConfig("default.xbe", {}), config / "e.toml");
}

TEST(TranslatorConfigTest, EntryValuesOfOtherTypes) {
  struct Case {
    const char* entry;
    uint32_t wanted;
    bool matches;
  } cases[] = {
      {"65536.0", 0x10000, true},
      {"65536.5", 0x10000, false},
      {"true", 0x10000, false},
      {"\"65536\"", 0x10000, false},
  };
  for (const Case& c : cases) {
    BuilderFolder folder;
    const fs::path config = folder.compiler() / "config";
    WriteFile(config / "a.toml", "[xbe]\npath = \"default.xbe\"\n");
    WriteFile(config / "b.toml", std::string("[xbe]\npath = \"default.xbe\"\nentry = ") + c.entry + "\n");
    // A whole float equals the entry point, while a fractional float, a boolean and a string do
    // not, and then a.toml, the first name match, is chosen.
    const fs::path chosen = SelectTranslatorConfig("default.xbe", XbeWithEntry(c.wanted));
    EXPECT_EQ(chosen, c.matches ? config / "b.toml" : config / "a.toml") << c.entry;
  }
}

TEST(TranslatorConfigTest, NoConfigFolderGivesNothing) {
  BuilderFolder folder;
  EXPECT_EQ(SelectTranslatorConfig("default.xbe", {}), fs::path());
}

TEST(TranslatorConfigTest, PartitionCounts) {
  struct Case {
    const char* text;
    uint32_t count;
  } cases[] = {
      {"[xbe]\npartitions = 12\n", 12},
      {"[xbe]\npartitions = 12.0\n", 12},
      {"[xbe]\npartitions = 12.5\n", 0},
      {"[xbe]\npartitions = true\n", 1},
      {"[xbe]\npartitions = \"12\"\n", 0},
      {"partitions = 12\n", 0},
      {"xbe = 12\n", 0},
      {"[xbe]\npartitions = 12\n[[broken\n", 0},
      {"[xbe]\npartitions = -3\n", 0},
      {"[xbe]\npartitions = 4294967308\n", 0},
  };
  // true reads as 1, while an unparseable file, a key outside [xbe], a negative value and
  // 4294967308, which is 2^32 + 12, all give 0 rather than wrapping.
  for (const Case& c : cases) {
    BuilderFolder folder;
    GameCodeTarget target{"Zemtar", "default.xbe", folder.program() / "config.toml"};
    WriteFile(target.translator_config, c.text);
    EXPECT_EQ(ReadPartitionCount(target), c.count) << c.text;
  }
  GameCodeTarget missing{"Zemtar", "default.xbe", "/nonexistent/config.toml"};
  // A config path that does not exist also gives 0.
  EXPECT_EQ(ReadPartitionCount(missing), 0u);
}

}  // namespace
