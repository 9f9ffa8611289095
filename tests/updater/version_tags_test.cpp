/*
 * Tests the version helpers: ParseVersion finds a version inside free text, FormatVersion writes
 * it back without build metadata, CompareVersions orders parsed versions by semantic-versioning
 * precedence, and IsNewerVersion compares two tags. Each parse result is checked both through the
 * return value and through the valid field.
 */
#include "updater/version_tags.h"

#include <gtest/gtest.h>

namespace {

using zemtar::ParsedVersion;

TEST(VersionTagsTest, FindsTheVersionInsideATag) {
  struct Case {
    const char* text;
    bool ok;
    const char* formatted;
  } cases[] = {
      {"v1.2.3", true, "1.2.3"},           {"V1.2.3", true, "1.2.3"},
      {"1.2.3", true, "1.2.3"},            {"Release v1.2.3", true, "1.2.3"},
      {"release-1.2.3", true, "1.2.3"},    {"1.2", true, "1.2.0"},
      {"v1.2.3+build.5", true, "1.2.3"},   {"v1.2.3-beta.2+exp", true, "1.2.3-beta.2"},
      {"dev1.2.3", true, "2.3.0"},         {"1.1000000.0", true, "1.1000000.0"},
      {"  v2.0.1-rc.1 extra", true, "2.0.1-rc.1"},
      {"1", false, ""},                    {"v2", false, ""},
      {"abc1.2", false, ""},               {"v2 1.2.3", false, ""},
      {"1.2.", false, ""},                 {"1.1000001.0", false, ""},
      {"", false, ""},                     {"   ", false, ""},
  };
  // The cases show these rules. A version needs at least major and minor, and a missing patch
  // formats as 0. Build metadata after + is dropped. Digits glued to letters are skipped, so
  // dev1.2.3 yields 2.3.0. v2 followed by 1.2.3 fails. 1000000 is the largest accepted component.
  for (const auto& c : cases) {
    ParsedVersion v;
    ASSERT_EQ(zemtar::ParseVersion(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v.valid, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(zemtar::FormatVersion(v), c.formatted) << c.text;
    }
  }
  ParsedVersion v;
  zemtar::ParseVersion("v1.2.3-beta.2+exp", v);
  EXPECT_TRUE(v.has_prerelease);
  EXPECT_EQ(v.prerelease, "beta.2");
}

TEST(VersionTagsTest, OrdersBySemanticVersioningPrecedence) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0",
                         "1.2.3-rc.1",  "1.2.3",         "1.2.4-rc.1",       "1.10.0"};
  const size_t n = sizeof(chain) / sizeof(chain[0]);
  // Every pair in the ascending chain is compared, so the result must be -1 before the diagonal, 1
  // after it and 0 on it. For example, beta.2 sorts before beta.11 because numeric identifiers
  // compare as numbers.
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      ParsedVersion a, b;
      ASSERT_TRUE(zemtar::ParseVersion(chain[i], a));
      ASSERT_TRUE(zemtar::ParseVersion(chain[j], b));
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(zemtar::CompareVersions(a, b), expected) << chain[i] << " vs " << chain[j];
    }
  }
  ParsedVersion a, b;
  zemtar::ParseVersion("1.2.3+one", a);
  zemtar::ParseVersion("v1.2.3+two", b);
  // Build metadata and the v prefix have no effect on comparison.
  EXPECT_EQ(zemtar::CompareVersions(a, b), 0);
}

TEST(VersionTagsTest, NewerOnlyWhenBothParse) {
  EXPECT_TRUE(zemtar::IsNewerVersion("v1.2.3", "v1.2.4"));
  EXPECT_FALSE(zemtar::IsNewerVersion("v1.2.3", "v1.2.3"));
  // A prerelease of the same core version is older, so it is not newer.
  EXPECT_FALSE(zemtar::IsNewerVersion("v1.2.3", "v1.2.3-rc.1"));
  // The result is false whenever either tag fails to parse.
  EXPECT_FALSE(zemtar::IsNewerVersion("garbage", "v9.0.0"));
  EXPECT_FALSE(zemtar::IsNewerVersion("v1.2.3", "latest"));
}

}  // namespace
