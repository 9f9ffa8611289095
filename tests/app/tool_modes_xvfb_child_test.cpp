#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb.h"

// Last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace {

// Holds the display server for the life of the object: it then answers no
// other client.
class HeldDisplay {
 public:
  explicit HeldDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) return;
    XGrabServer(display_);
    XSync(display_, False);
  }
  ~HeldDisplay() { Release(); }
  bool ok() const { return display_ != nullptr; }
  void Release() {
    if (display_ == nullptr) return;
    XUngrabServer(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }

 private:
  Display* display_;
};

constexpr const char* kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// A display server that another client holds (a screenshot tool grabs it
// while it reads the screen) answers nobody else until it lets go. A tool
// mode needs no display and must answer meanwhile; before, it waited on the
// window system's and the Vulkan driver's connections for as long as the
// grab lasted.
TEST(ToolModesXvfbChildProcessTest, AGpuListDoesNotWaitForAHeldDisplay) {
  test_support::XvfbServer xvfb;  // the child is given its display
  ASSERT_TRUE(xvfb.ok());
  HeldDisplay held(xvfb.display());
  ASSERT_TRUE(held.ok());

  test_support::TempDir dir, scratch;
  const test_support::ChildResult r = test_support::RunChild(
      ZEMTAR_PROGRAM_PATH, {"--list-gpus"},
      {{"XBE_EXE_DIR", dir.path().string()},
       {"VK_ICD_FILENAMES", kLavapipe}},
      scratch.path(), std::chrono::seconds(30));
  held.Release();

  EXPECT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[{\"index\":0,", 0), 0u) << r.out;
}

// A start that needs the display waits for it, and says so where the user
// looks; before, it waited before the log was opened, in silence.
TEST(ToolModesXvfbChildProcessTest, AStartSaysItWaitsForAHeldDisplay) {
  test_support::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok());
  HeldDisplay held(xvfb.display());
  ASSERT_TRUE(held.ok());
  test_support::TempDir dir, scratch;
  test_support::BackgroundChild child(ZEMTAR_PROGRAM_PATH, {"--launcher"},
                                      {{"XBE_EXE_DIR", dir.path().string()},
                                       {"VK_ICD_FILENAMES", kLavapipe},
                                       {"SDL_AUDIODRIVER", "dummy"},
                                       {"ZEMTAR_DISABLE_UPDATE_CHECK", "1"}},
                                      scratch.path());
  ASSERT_TRUE(child.started());
  const std::string expected = "window: the display " + xvfb.display() + " has not answered for 3 s";
  EXPECT_TRUE(test_support::WaitFor(
      [&] { return test_support::ReadFile(dir / "logs" / "zemtar.log").find(expected) != std::string::npos; },
      std::chrono::seconds(60)));
  held.Release();
}

}  // namespace
