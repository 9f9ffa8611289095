/*
 * Tests how the disc image for a run is chosen. Covered are trimming of path arguments, the
 * sources a requested path comes from, and how saved relative paths and searches beside the
 * program or up a development tree find candidates. Other tests check how non-interactive runs are
 * detected and how SelectGameImage and ProbeGameImage walk from requested path to saved path to
 * search to a file dialog. Message boxes and dialogs are recorded rather than shown: the headless
 * window layer keeps boxes, and the fixture's dialog responder logs each title and hands out
 * queued picks. A derived fixture writes real discs with executables the game is made to accept,
 * so selection can succeed.
 */
#include "files/image_choice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/command_line.h"
#include "app/settings.h"
#include "base/log.h"
#include "files/disc_image.h"
#include "platform/dialog/file_dialog.h"
#include "platform/window/window_headless.h"
#include "tests/files/game_disc_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// A program folder of its own, a clean command line and settings, and
// recorded message boxes and dialogs.
class ImageChoiceTest : public ::testing::Test {
 protected:
  // The program folder is pointed at the temporary tree, and the variables that would request an
  // image or mark an unattended run are removed for the test, so the host environment cannot
  // change the outcome.
  ImageChoiceTest()
      : exe_dir_("XBE_EXE_DIR", (dir_ / "game" / "bin").string()),
        iso_env_("XBE_ISO_PATH", std::nullopt),
        replay_("XBE_INPUT_REPLAY", std::nullopt),
        autotest_("XBE_AUTOTEST", std::nullopt),
        zemtar_autotest_("ZEMTAR_AUTOTEST", std::nullopt),
        auto_start_("XBE_AUTO_START", std::nullopt) {}

  void SetUp() override {
    fs::create_directories(Exe());
    ResetSettingsForTest();
    platform::headless::Reset();
    SetRawCommandLine(u"zemtar");
    // Each dialog records its title and answers with the next queued pick; with no picks left it
    // reports a cancel.
    platform::SetOpenFileDialogResponder([this](const platform::OpenFileDialogRequest& r, std::string* p) {
      dialogs_.push_back(r.title);
      if (picks_.empty()) return false;
      *p = picks_.front();
      picks_.erase(picks_.begin());
      return true;
    });
    files::InstallDiscImage(nullptr);
  }
  void TearDown() override {
    platform::SetOpenFileDialogResponder(nullptr);
    // Clears any image chosen for the run so it does not carry into the next test.
    files::ChooseIsoPathForRun({});
    files::InstallDiscImage(nullptr);
    ResetSettingsForTest();
  }

  fs::path Exe() const { return dir_ / "game" / "bin"; }
  void Touch(const fs::path& p) { test_support::WriteFile(p, "x"); }

  // Declared before the ScopedEnv members because their initialisers build paths from it.
  test_support::TempDir dir_;
  ScopedEnv exe_dir_, iso_env_, replay_, autotest_, zemtar_autotest_, auto_start_;
  std::vector<std::string> dialogs_;
  std::vector<std::string> picks_;
};

TEST_F(ImageChoiceTest, TrimsBlanksAndOnePairOfQuotes) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"  \"C:/a b/x.iso\"  ", u"C:/a b/x.iso"},
      {u"\"\"a\"\"", u"\"a\""},
      {u"\" spaced \"", u" spaced "},
      {u"\"", u"\""},
      {u"   ", u""},
      {u"plain", u"plain"},
  };
  // Outer blanks are trimmed, then one enclosing pair of quotes; blanks inside the quotes stay,
  // and a lone quote is left as is.
  for (const Case& c : cases) EXPECT_EQ(files::TrimPathArgument(c.in), c.out) << WideToUtf8(c.in);
}

TEST_F(ImageChoiceTest, RequestedPathComesFromTheCommandLineThenTheEnvironment) {
  struct Case {
    std::u16string command_line;
    const char* env;
    std::string expected;
  } cases[] = {
      {u"zemtar --iso \"  \" \"--iso= /a b/c.iso \"", nullptr, "/a b/c.iso"},
      {u"zemtar", " \"/a b/\"q\".iso\" ", "/a b/\"q\".iso"},
      {u"zemtar --iso --fullscreen", nullptr, "--fullscreen"},
      {u"zemtar --iso", "/env/x.iso", "/env/x.iso"},
      {u"zemtar --ISO /x.iso", " /env/y.iso ", "/env/y.iso"},
      {u"zemtar --iso=", "   ", ""},
      {u"zemtar --iso /first.iso --iso=/second.iso", "/env.iso", "/first.iso"},
  };
  // The first --iso with a non-blank value wins, and a bare --iso takes the next argument even if
  // it looks like an option; a blank or missing value, or an option spelled in another case, falls
  // back to the trimmed XBE_ISO_PATH, which may itself be blank.
  for (const Case& c : cases) {
    SetRawCommandLine(c.command_line);
    ScopedEnv env("XBE_ISO_PATH", c.env ? std::optional<std::string>(c.env) : std::nullopt);
    EXPECT_EQ(files::RequestedIsoPath().string(), c.expected) << WideToUtf8(c.command_line);
  }
  // A disc chosen for the run (the launcher's) stands before both, until taken back.
  SetRawCommandLine(u"zemtar --iso /given.iso");
  ScopedEnv env("XBE_ISO_PATH", "/env.iso");
  // A run choice outranks both the command line and the environment; an empty path withdraws it.
  files::ChooseIsoPathForRun("/chosen.iso");
  EXPECT_EQ(files::RequestedIsoPath(), "/chosen.iso");
  files::ChooseIsoPathForRun({});
  EXPECT_EQ(files::RequestedIsoPath(), "/given.iso");
}

TEST_F(ImageChoiceTest, SavedRelativePathsHangOffTheProgramFolder) {
  struct Case {
    const char* saved;
    fs::path expected;
  } cases[] = {
      {"sub/x.iso", Exe() / "sub" / "x.iso"},
      {"../x.iso", dir_ / "game" / "x.iso"},
      {" \"/abs/x.iso\" ", "/abs/x.iso"},
      {"", ""},
  };
  // A relative saved path is joined to the program folder and "../x.iso" comes out as game/x.iso
  // with the ".." folded; quotes and blanks are trimmed, and an empty setting stays empty.
  for (const Case& c : cases) {
    GetSettings().iso_path = c.saved;
    EXPECT_EQ(files::SavedIsoPath(), c.expected) << c.saved;
  }
}

TEST_F(ImageChoiceTest, SearchFindsImagesBesideTheProgramAndOneFolderDown) {
  for (const char* p : {"Zeta.iso", "alpha.ISO", "notes.txt", "build/x.iso", "BUILD2/y.iso", ".hidden/h.iso",
                        "Build/b.iso", "other/o.iso", "other/deeper/w.iso", "x.iso/inner.iso"}) {
    Touch(Exe() / p);
  }
  fs::create_directory_symlink(Exe() / "other", Exe() / "linked");
  std::vector<fs::path> found;
  // Only .iso files in any letter case count, taken from the program folder and each folder one
  // level down; folders named build in any case, hidden folders, deeper folders and a symbolic
  // link to a folder are passed over, while a folder named x.iso is searched rather than taken.
  files::CollectDiscImageCandidates(found);
  // Files beside the program come first, then the subfolders' files, each group in character-code
  // order, so upper-case Zeta precedes alpha.
  std::vector<fs::path> expected = {Exe() / "Zeta.iso", Exe() / "alpha.ISO", Exe() / "BUILD2" / "y.iso",
                                    Exe() / "other" / "o.iso", Exe() / "x.iso" / "inner.iso"};
  EXPECT_EQ(found, expected);
}

TEST_F(ImageChoiceTest, DevelopmentTreeIsSearchedUpToTheSourceRoot) {
  // game/ is the source root (project file + config/), game/bin/ a build folder.
  Touch(Exe() / files::kBuildTreeMarker);
  Touch(dir_ / "game" / files::kSourceTreeMarker);
  fs::create_directories(dir_ / "game" / "config");
  Touch(dir_ / "game" / "root.iso");
  Touch(dir_ / "above.iso");
  std::vector<fs::path> found;
  // With both markers the search runs at the source root game/, finding root.iso but not above.iso
  // in the folder above it.
  files::CollectDiscImageCandidates(found);
  EXPECT_EQ(found, (std::vector<fs::path>{dir_ / "game" / "root.iso"}));

  fs::create_directories(dir_ / "game" / "assets");
  // The assets folder is likewise looked for at the source root.
  EXPECT_EQ(files::FindAssetsFolder(), dir_ / "game" / "assets");
}

TEST_F(ImageChoiceTest, DefaultXbeIsFoundInAnyLetterCase) {
  Touch(Exe() / "assets" / "Default.XBE");
  EXPECT_EQ(files::FindAssetsFolder(), Exe() / "assets");
  // default.xbe is matched in any letter case; the program folder itself has none, giving an empty
  // path.
  EXPECT_EQ(files::FindDefaultXbe(Exe() / "assets"), Exe() / "assets" / "Default.XBE");
  EXPECT_TRUE(files::FindDefaultXbe(Exe()).empty());
}

TEST_F(ImageChoiceTest, NonInteractiveRunsAreRecognised) {
  struct Case {
    std::u16string command_line;
    const char* variable;
    const char* value;
    bool expected;
  } cases[] = {
      {u"zemtar", nullptr, nullptr, false},
      {u"zemtar --auto-start", nullptr, nullptr, true},
      {u"zemtar --iso=/x--non-interactive.iso", nullptr, nullptr, true},
      {u"zemtar", "XBE_AUTOTEST", "0", true},
      {u"zemtar", "XBE_AUTO_START", "0", false},
      {u"zemtar", "XBE_AUTO_START", " 2x", true},
      {u"zemtar", "XBE_AUTO_START", "yes", false},
  };
  // --auto-start, the text --non-interactive anywhere on the command line (even inside an --iso
  // value) and XBE_AUTOTEST with any value each mark an unattended run; XBE_AUTO_START counts only
  // when it reads as a nonzero number after leading blanks, so " 2x" counts and "0" and "yes" do
  // not.
  for (const Case& c : cases) {
    SetRawCommandLine(c.command_line);
    std::optional<ScopedEnv> env;
    if (c.variable != nullptr) env.emplace(c.variable, c.value);
    EXPECT_EQ(files::IsNonInteractiveRun(), c.expected) << WideToUtf8(c.command_line) << " " << (c.variable ? c.variable : "");
  }
}

TEST_F(ImageChoiceTest, InvalidRequestedPathEndsTheChoice) {
  Touch(Exe() / "ignored.iso");
  GetSettings().iso_path = "also-ignored.iso";
  SetRawCommandLine(u"zemtar --iso /nowhere.iso");
  files::SelectedGameImage out;
  // A requested path that fails ends the choice with one error box, skipping the image beside the
  // program, the saved path and the dialog.
  EXPECT_FALSE(files::SelectGameImage(out));
  auto boxes = platform::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Could not open Xbox disc image:\n/nowhere.iso\n\nDisc image file does not exist: /nowhere.iso");
  EXPECT_EQ(boxes[0].flags, platform::kMbOk | platform::kMbIconError);
  EXPECT_TRUE(dialogs_.empty());

  platform::headless::Reset();
  SetRawCommandLine(u"zemtar --iso /nowhere.iso --non-interactive");
  // In a non-interactive run the same failure shows no box.
  EXPECT_FALSE(files::SelectGameImage(out));
  EXPECT_TRUE(platform::headless::MessageBoxes().empty());
}

TEST_F(ImageChoiceTest, InvalidSavedPathAsksBeforeTheDialog) {
  GetSettings().iso_path = "missing.iso";
  files::SelectedGameImage out;
  // Cancel on the warning about the saved path ends the choice before any dialog opens.
  platform::headless::SetMessageBoxResponder([](const platform::headless::ShownMessageBox&) {
    return platform::kIdCancel;
  });
  EXPECT_FALSE(files::SelectGameImage(out));
  auto boxes = platform::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].flags, platform::kMbOkCancel | platform::kMbIconWarning);
  EXPECT_EQ(boxes[0].text.rfind("Your configured disc image could not be loaded:\n", 0), 0u);
  EXPECT_TRUE(dialogs_.empty());

  // OK opens the dialog; an invalid pick offers Retry, which opens it again.
  platform::headless::Reset();
  platform::headless::SetMessageBoxResponder([](const platform::headless::ShownMessageBox& box) {
    // The low four flag bits select the button set: Retry is chosen on the Retry/Cancel box and OK
    // on any other.
    return (box.flags & 0xF) == platform::kMbRetryCancel ? platform::kIdRetry : platform::kIdOk;
  });
  picks_ = {(dir_ / "bad.iso").string()};
  // The first dialog's pick is invalid, Retry opens a second dialog, and with no picks left it
  // cancels, leaving the saved setting unchanged.
  EXPECT_FALSE(files::SelectGameImage(out));
  EXPECT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(GetSettings().iso_path.Get(), "missing.iso");
}

TEST_F(ImageChoiceTest, NothingFoundInANonInteractiveRunShowsNothing) {
  SetRawCommandLine(u"zemtar --non-interactive");
  files::SelectedGameImage out;
  // With no candidates in a non-interactive run, both calls fail without any box or dialog.
  EXPECT_FALSE(files::SelectGameImage(out));
  EXPECT_FALSE(files::ProbeGameImage());
  EXPECT_TRUE(platform::headless::MessageBoxes().empty());
  EXPECT_TRUE(dialogs_.empty());
}

class ImageChoiceWithGamesTest : public ImageChoiceTest {
 protected:
  // The two executables differ in title name and an extra library, so their digests differ, and
  // both are accepted for the life of the fixture; good_ and other_good_ are declared before
  // accepted_, which is built from them.
  ImageChoiceWithGamesTest()
      : good_(test_support::TestXbe()),
        other_good_(test_support::TestXbe(0x5A520016, u"Zemtar", 5933)),
        accepted_({test_support::DigestOf(good_), test_support::DigestOf(other_good_)}) {}

  fs::path Disc(const fs::path& path, const std::vector<uint8_t>& xbe) {
    fs::create_directories(path.parent_path());
    // Parent folders are created first, so discs can be placed in folders that do not exist yet.
    EXPECT_TRUE(test_support::WriteGameDisc(path.string(), xbe));
    return path;
  }

  std::vector<uint8_t> good_, other_good_;
  test_support::AcceptingDescriptor accepted_;
};

TEST_F(ImageChoiceWithGamesTest, RequestedImageWinsOverTheSavedOne) {
  fs::path requested = Disc(dir_ / "requested.iso", good_);
  fs::path saved = Disc(dir_ / "saved.iso", other_good_);
  GetSettings().iso_path = saved.string();
  SetRawCommandLine(u"zemtar --iso " + Utf8ToWide(requested.string()));
  files::SelectedGameImage out;
  // The requested disc is installed as the current image and used, while the saved setting keeps
  // its earlier value.
  ASSERT_TRUE(files::SelectGameImage(out));
  EXPECT_EQ(out.xbe_bytes, good_);
  EXPECT_TRUE(out.disc_folder.empty());
  ASSERT_NE(files::GetDiscImage(), nullptr);
  EXPECT_EQ(files::GetDiscImage()->path, requested.string());
  EXPECT_EQ(GetSettings().iso_path.Get(), saved.string());
  EXPECT_TRUE(files::ProbeGameImage());

  SetRawCommandLine(u"zemtar");
  // Without --iso the saved disc is used.
  ASSERT_TRUE(files::SelectGameImage(out));
  EXPECT_EQ(out.xbe_bytes, other_good_);
}

TEST_F(ImageChoiceWithGamesTest, AcceptedExtractedGameInAssetsWinsWithoutADisc) {
  Disc(Exe() / "beside.iso", other_good_);
  Disc(Exe() / "assets" / "inside.iso", other_good_);
  test_support::WriteFile(Exe() / "assets" / "default.xbe", std::string(good_.begin(), good_.end()));
  files::InstallDiscImage(files::NewDiscImage());
  files::SelectedGameImage out;
  // An accepted default.xbe in the assets folder wins over the discs beside the program and inside
  // assets, and the previously installed image is removed, so the game runs from the folder.
  ASSERT_TRUE(files::SelectGameImage(out));
  EXPECT_EQ(out.disc_folder, Exe() / "assets");
  EXPECT_EQ(out.xbe_bytes, good_);
  EXPECT_EQ(files::GetDiscImage(), nullptr);

  // An executable that is not accepted falls through to the folder's images, by path.
  test_support::WriteFile(Exe() / "assets" / "default.xbe", "not accepted");
  Disc(Exe() / "assets" / "a.iso", good_);
  // a.iso precedes inside.iso by path, and images in assets are taken before the one beside the
  // program.
  ASSERT_TRUE(files::SelectGameImage(out));
  EXPECT_TRUE(out.disc_folder.empty());
  EXPECT_EQ(files::GetDiscImage()->path, (Exe() / "assets" / "a.iso").string());
}

TEST_F(ImageChoiceWithGamesTest, SearchValidatesInCharacterCodeOrder) {
  Touch(Exe() / "Broken.iso");
  Disc(Exe() / "Zeta.iso", good_);
  Disc(Exe() / "alpha.iso", other_good_);
  test_support::TempDir logs;
  OpenLog(logs.path().string(), "choice", false);
  files::SelectedGameImage out;
  // Broken.iso comes first in character-code order and fails, and Zeta.iso comes next and is
  // valid, so alpha.iso is never reached and no box is shown.
  const bool chosen = files::SelectGameImage(out);
  // The log is closed before the assert so a failed choice cannot return with it still open.
  CloseLogForTest();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(out.xbe_bytes, good_);
  EXPECT_TRUE(platform::headless::MessageBoxes().empty());
  // A skipped image is a warning, below what the log keeps; the winner is logged.
  const std::string log = test_support::ReadFile(logs / "choice.log");
  EXPECT_NE(log.find("Game: default.xbe in " + (Exe() / "Zeta.iso").string()), std::string::npos) << log;
  EXPECT_EQ(log.find("Broken.iso"), std::string::npos) << log;
}

TEST_F(ImageChoiceWithGamesTest, InvalidSavedPathAsksWhileProbeFindsTheSearch) {
  Disc(Exe() / "found.iso", good_);
  GetSettings().iso_path = "gone.iso";
  // Probing does not prompt: an invalid saved path still lets the search find found.iso.
  EXPECT_TRUE(files::ProbeGameImage());
  // Interactive: the prompt, then a dialog whose valid pick is saved.
  fs::path picked = Disc(dir_ / "picked.iso", other_good_);
  picks_ = {(dir_ / "bad.iso").string(), picked.string()};
  platform::headless::SetMessageBoxResponder([](const platform::headless::ShownMessageBox& box) {
    return (box.flags & 0xF) == platform::kMbRetryCancel ? platform::kIdRetry : platform::kIdOk;
  });
  // Points settings storage at the temporary tree so that saving the pick can be checked on disk.
  test_support::ScopedEnv settings_path("XBE_SETTINGS_PATH", (dir_ / "settings.toml").string());
  files::SelectedGameImage out;
  // Interactively, the invalid saved path leads to the prompt and dialog instead of the search;
  // the first pick is invalid, and Retry gives a second dialog whose valid pick is used and saved.
  ASSERT_TRUE(files::SelectGameImage(out));
  EXPECT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(out.xbe_bytes, other_good_);
  EXPECT_EQ(GetSettings().iso_path.Get(), picked.string());
  EXPECT_NE(test_support::ReadFile(dir_ / "settings.toml").find("picked.iso"), std::string::npos);
  ASSERT_EQ(platform::headless::MessageBoxes().size(), 2u);
  EXPECT_EQ(platform::headless::MessageBoxes()[1].text.rfind("Invalid disc image selected:\n", 0), 0u);
}

}  // namespace

namespace {

TEST(ImageChoiceWithoutChooserTest, UserIsToldToNameTheImage) {
  // With neither display variable set, browsing fails and a box tells the user to name the image
  // with --iso.
  test_support::ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  platform::headless::Reset();
  std::filesystem::path path;
  EXPECT_FALSE(files::BrowseForDiscImage(nullptr, path));
  auto boxes = platform::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find("--iso"), std::string::npos);
}

}  // namespace
