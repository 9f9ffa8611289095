/*
 * Exercises the disc image browser: listing and filtering a folder, where it opens from the
 * configured image, checking a highlighted file, building the quick-jump list and formatting
 * sizes.
 */
#include "ui/disc_browser.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "app/settings.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::WriteFile;

// Folders get a leading slash, so one list shows both the order and which entries count as
// folders.
std::vector<std::string> Names(const DiscImageBrowser& b) {
  std::vector<std::string> names;
  for (const BrowserEntry& e : b.entries) names.push_back((e.is_dir ? "/" : "") + e.name);
  return names;
}

TEST(DiscBrowserTest, ListsFoldersFirstAndFiltersImages) {
  TempDir dir;
  fs::create_directories(dir / "zeta");
  fs::create_directories(dir / "Alpha");
  WriteFile(dir / "Game.ISO", "x");
  WriteFile(dir / "game.xiso", "x");
  WriteFile(dir / "game.xiso.iso", std::string(2048, 'x'));
  WriteFile(dir / "game.zip", "x");
  fs::create_symlink(dir / "Alpha", dir / "link_to_alpha");
  fs::create_symlink(dir / "missing", dir / "broken.iso");

  DiscImageBrowser b;
  NavigateDiscImageBrowser(b, dir.path());
  EXPECT_EQ(b.error, "");
  // Folders come first, sorted without regard to case, and the symlink to Alpha counts as one; the
  // broken symlink and the .zip are left out.
  EXPECT_EQ(Names(b), (std::vector<std::string>{"/Alpha", "/link_to_alpha", "/zeta", "Game.ISO", "game.xiso",
                                                 "game.xiso.iso"}));
  EXPECT_EQ(b.entries.back().size, 2048u);

  b.images_only = false;
  ListDirectory(b);
  EXPECT_EQ(Names(b).back(), "game.zip");

  NavigateDiscImageBrowser(b, dir / "nothing-here");
  EXPECT_TRUE(b.entries.empty());
  EXPECT_EQ(b.error, "Directory is not readable: " + (dir / "nothing-here").string());
}

TEST(DiscBrowserTest, OpensInTheConfiguredImagesFolder) {
  TempDir dir;
  fs::create_directories(dir / "discs");
  WriteFile(dir / "discs/zemtar.iso", "not a disc");
  test_support::ScopedEnv exe("XBE_EXE_DIR", dir.path().string());
  GetSettings().iso_path = (dir / "discs/zemtar.iso").string();
  DiscImageBrowser b;
  // The image path is absolute, so the browser opens in that file's folder.
  OpenDiscImageBrowser(b, {});
  EXPECT_TRUE(b.open);
  EXPECT_EQ(b.current_folder, fs::canonical(dir / "discs"));

  GetSettings().iso_path = "discs/missing.iso";
  OpenDiscImageBrowser(b, {});
  // A configured image that does not exist sends the browser to the folder XBE_EXE_DIR names.
  EXPECT_EQ(b.current_folder, fs::canonical(dir.path()));
  GetSettings().iso_path = std::string();

  // A file that fails the check says why and cannot be chosen.
  CheckHighlightedImage(b, dir / "discs/zemtar.iso");
  ASSERT_TRUE(b.check_done);
  EXPECT_FALSE(b.check.ok);
  EXPECT_FALSE(b.check.code.empty());
  EXPECT_FALSE(b.check.error.empty());
}

TEST(DiscBrowserTest, QuickJumpsSkipDuplicatesAndMissingFolders) {
  TempDir dir;
  std::vector<QuickJumpLocation> list;
  AddQuickJumpLocation(list, "Game Folder", dir.path(), true);
  AddQuickJumpLocation(list, "Home", dir.path() / ".", false);
  AddQuickJumpLocation(list, "Downloads", dir / "Downloads", false);
  AddQuickJumpLocation(list, "Drive X", dir / "not-mounted", true);
  AddQuickJumpLocation(list, "Desktop", fs::path(), false);
  // Only Game Folder and Downloads stay: Home names the same folder through '.', Drive X's folder
  // is missing while its flag is true, and Desktop's path is empty.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].label, "Downloads");
}

TEST(DiscBrowserTest, FormatsSizes) {
  EXPECT_EQ(FormatBrowserSize(512), "512 B");
  EXPECT_EQ(FormatBrowserSize(1536), "1.5 KB");
  EXPECT_EQ(FormatBrowserSize(3 << 20), "3.0 MB");
  // The shift is done in 64 bits, as 7 << 30 does not fit an int.
  EXPECT_EQ(FormatBrowserSize(uint64_t(7) << 30), "7.00 GB");
}

}  // namespace
