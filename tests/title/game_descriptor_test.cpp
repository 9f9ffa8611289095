/*
 * Checks the process-wide game descriptor: its fixed title strings, its one executable image, its
 * empty extension lists, the title id and single-core flag, and that every call returns the same
 * object. It also checks that RetailXbeDigest is either empty or exactly 40 lower-case hex digits,
 * and that SetGameDescriptorForTest swaps the returned descriptor until it is passed nullptr.
 */
#include "title/game_descriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GameDescriptorTest, HoldsThisGamesConstants) {
  const GameDescriptor& d = GetGameDescriptor();
  EXPECT_EQ(std::u16string(d.title), u"Zemtar: The Quellmark");
  EXPECT_EQ(std::u16string(d.short_title), u"Zemtar");
  EXPECT_EQ(std::u16string(d.base_name), u"Zemtar");
  EXPECT_STREQ(d.log_name, "zemtar");
  EXPECT_STREQ(d.settings_file, "settings.toml");
  EXPECT_EQ(std::u16string(d.splash_name), u"splash");
  ASSERT_EQ(d.images.size(), 1u);
  EXPECT_STREQ(d.images[0].xbe_name, "default.xbe");
  EXPECT_STREQ(d.images[0].module_name, "Zemtar");
  EXPECT_TRUE(d.extra_settings.empty());
  // At most the built-in demo disc's executable, which the demo build adds.
  ASSERT_LE(d.accepted_xbe_sha1.size(), 1u);
  for (const AcceptedXbeDigest& accepted : d.accepted_xbe_sha1) {
    EXPECT_STREQ(accepted.xbe_name, "default.xbe");
    EXPECT_EQ(std::string(accepted.sha1_hex).size(), 40u);
  }
  EXPECT_TRUE(d.critical_section_aliases.empty());
  EXPECT_EQ(d.title_id, 0x5A520016u);
  EXPECT_TRUE(d.single_core_guest);
  EXPECT_EQ(d.on_image_loaded, nullptr);
  // Comparing addresses shows that two calls return one shared instance rather than building a new
  // descriptor each time.
  EXPECT_EQ(&d, &GetGameDescriptor());
}

TEST(GameDescriptorTest, RetailDigestIsEmptyOrFortyLowerCaseHexDigits) {
  // An empty digest passes outright; the length and character checks apply only when a digest is
  // set.
  if (RetailXbeDigest.empty()) return;
  ASSERT_EQ(RetailXbeDigest.size(), 40u);
  for (char c : RetailXbeDigest) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

TEST(GameDescriptorTest, TestTitleReplacesItUntilCleared) {
  GameDescriptor test_title;
  test_title.base_name = u"Test";
  SetGameDescriptorForTest(&test_title);
  EXPECT_EQ(&GetGameDescriptor(), &test_title);
  // Passing nullptr brings back the built-in descriptor; without it, later tests would keep
  // getting test_title, a local that goes out of scope.
  SetGameDescriptorForTest(nullptr);
  EXPECT_EQ(std::u16string(GetGameDescriptor().base_name), u"Zemtar");
}

}  // namespace
