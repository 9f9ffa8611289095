/*
 * Tests ShowOpenFileDialog both through a child-process chooser and through an installed
 * responder. FakeChooser puts a shell script named zenity at the front of PATH, so the function
 * runs it instead of a real chooser. The script records the arguments it was given, then prints a
 * path or exits with a failure status.
 */
#include "platform/dialog/file_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

namespace {

// Puts a stand-in "zenity" first in PATH and a display in the environment,
// restoring both afterwards.
class FakeChooser {
 public:
  // DISPLAY gets a fixed value so that a display is present even in headless runs. The destructor
  // restores PATH, and either restores or removes DISPLAY depending on whether it was set before.
  FakeChooser(const test_support::TempDir& dir, const std::string& body) {
    std::string script = (dir / "zenity").string();
    test_support::WriteFile(script, "#!/bin/sh\n" + body);
    chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    const char* display = std::getenv("DISPLAY");
    old_path_ = path ? path : "";
    had_display_ = display != nullptr;
    old_display_ = display ? display : "";
    setenv("PATH", (dir.path().string() + ":" + old_path_).c_str(), 1);
    setenv("DISPLAY", ":99", 1);
  }
  ~FakeChooser() {
    setenv("PATH", old_path_.c_str(), 1);
    if (had_display_) {
      setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::string old_path_, old_display_;
  bool had_display_ = false;
};

platform::OpenFileDialogRequest Request() {
  return {"Select Game", {{"Xbox Disc Images (*.xiso.iso; *.iso)", "*.xiso.iso;*.iso"},
                          {"All Files (*.*)", "*.*"}}, "start with --iso <path>"};
}

TEST(FileDialogTest, ChildProcessChooserReturnsThePickedPath) {
  test_support::TempDir dir;
  std::string args = (dir / "args.txt").string();
  // Appends each argument on its own line to args.txt, then prints a path containing a space to
  // show that the printed line is returned whole.
  FakeChooser chooser(dir, "for a in \"$@\"; do echo \"$a\" >> '" + args +
                               "'; done\necho '/games/my game.iso'\n");
  std::string path;
  ASSERT_TRUE(platform::ShowOpenFileDialog(Request(), &path));
  EXPECT_EQ(path, "/games/my game.iso");
  // Each filter's semicolon-separated patterns become space-separated after " | ", and *.* becomes
  // *. The request's third field is not passed to the chooser.
  EXPECT_EQ(test_support::ReadFile(args),
            "--file-selection\n--title=Select Game\n"
            "--file-filter=Xbox Disc Images (*.xiso.iso; *.iso) | *.xiso.iso *.iso\n"
            "--file-filter=All Files (*.*) | *\n");
}

TEST(FileDialogTest, ChildProcessChooserCancelReturnsFalse) {
  test_support::TempDir dir;
  FakeChooser chooser(dir, "exit 1\n");
  std::string path = "unchanged";
  EXPECT_FALSE(platform::ShowOpenFileDialog(Request(), &path));
  // A non-zero exit counts as a cancel and leaves the out-path untouched.
  EXPECT_EQ(path, "unchanged");
}

TEST(FileDialogTest, ResponderAnswersInsteadOfAChooser) {
  platform::SetOpenFileDialogResponder([](const platform::OpenFileDialogRequest& r, std::string* p) {
    *p = r.title + ".iso";
    return true;
  });
  std::string path;
  EXPECT_TRUE(platform::ShowOpenFileDialog(Request(), &path));
  EXPECT_EQ(path, "Select Game.iso");
  // The responder is process-wide, so it is cleared to let later tests reach the chooser again.
  platform::SetOpenFileDialogResponder(nullptr);
}

}  // namespace
