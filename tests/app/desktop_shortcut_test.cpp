/*
 * Checks how shortcut file names are made from game titles and how desktop entries are written,
 * into a given folder or, when the folder is empty, the user's XDG desktop directory. It also
 * checks the error text and the returned path on failure, and how the Exec value is quoted.
 */
#include "app/desktop_shortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/shortcut/desktop_entry.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(DesktopShortcutTest, FileNamesFromTitles) {
  struct Case {
    const char16_t* title;
    const char16_t* stem;
  };
  // A colon before a space becomes " -", a trailing colon becomes "-", each reserved character
  // becomes "-", and an empty or null title falls back to "Game".
  const Case cases[] = {
      {u"Zemtar: The Quellmark", u"Zemtar - The Quellmark"},
      {u"Ends:", u"Ends-"},
      {u"a:  b", u"a -  b"},
      {u"\"*/<>?\\|", u"--------"},
      {u"", u"Game"},
      {nullptr, u"Game"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortcutFileStem(c.title), c.stem);
}

TEST(DesktopShortcutTest, WritesAnExecutableEntryIntoANewFolder) {
  test_support::TempDir dir;
  // The folder has a space and does not exist yet, so the call must create the nested directories.
  const std::filesystem::path folder = dir / "a b/c";
  WideString path;
  std::string error = "untouched";
  ASSERT_TRUE(CreateDesktopShortcut(Utf8ToWide(folder.string()), path, error));
  EXPECT_EQ(error, "untouched");
  const std::filesystem::path file = folder / "Zemtar - The Quellmark.desktop";
  EXPECT_EQ(WideToUtf8(path), file.string());
  const std::string text = test_support::ReadFile(file);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Zemtar: The Quellmark\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\""), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The entry is written with mode 0755, so it can be run as well as read.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(DesktopShortcutTest, EmptyFolderMeansTheUsersDesktop) {
  test_support::TempDir dir;
  test_support::ScopedEnv home("HOME", dir.path().string());
  test_support::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  // Reads the desktop folder from user-dirs.dirs under XDG_CONFIG_HOME, with $HOME expanded from
  // the environment.
  test_support::WriteFile(dir / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  WideString path;
  std::string error;
  ASSERT_TRUE(CreateDesktopShortcut(u"", path, error)) << error;
  EXPECT_EQ(WideToUtf8(path), (dir / "Schreibtisch/Zemtar - The Quellmark.desktop").string());
}

TEST(DesktopShortcutTest, FailuresNameTheirPath) {
  test_support::TempDir dir;
  // A regular file where the folder should be, so directory creation fails.
  test_support::WriteFile(dir / "file", "x");
  WideString path = u"unchanged";
  std::string error;
  EXPECT_FALSE(CreateDesktopShortcut(Utf8ToWide((dir / "file").string()), path, error));
  EXPECT_EQ(error, "Target directory could not be created: " + (dir / "file").string());
  // When the directory cannot be created, path is left as it was.
  EXPECT_EQ(path, u"unchanged");

  std::filesystem::create_directories(dir / "ro");
  // A directory where the shortcut file should go, so saving fails even though the folder exists.
  std::filesystem::create_directories(dir / "ro/Zemtar - The Quellmark.desktop");  // cannot be a file
  EXPECT_FALSE(CreateDesktopShortcut(Utf8ToWide((dir / "ro").string()), path, error));
  const std::string expected = (dir / "ro/Zemtar - The Quellmark.desktop").string();
  EXPECT_EQ(error, "Failed to save shortcut to " + expected);
  // After a failed save, path is still set to where the file was meant to go.
  EXPECT_EQ(WideToUtf8(path), expected);
}

TEST(DesktopShortcutTest, ExecValueQuotesReservedCharacters) {
  // Inside the quotes, each of $, ` and " gets two backslashes in front, % becomes %%, and the
  // space stays as it is.
  EXPECT_EQ(platform::DesktopExecValue("/opt/my game/$x`y\"z%"),
            "\"/opt/my game/\\\\$x\\\\`y\\\\\"z%%\"");
}

}  // namespace
