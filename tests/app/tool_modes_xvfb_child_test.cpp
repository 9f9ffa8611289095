#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

// Last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace {

// A display server that another client holds (a screenshot tool grabs it
// while it reads the screen) answers nobody else until it lets go. A tool
// mode needs no display and must answer meanwhile; before, it waited on the
// window system's and the Vulkan driver's connections for as long as the
// grab lasted.
TEST(ToolModesXvfbChildProcessTest, AGpuListDoesNotWaitForAHeldDisplay) {
  test_support::XvfbServer xvfb;  // the child is given its display
  ASSERT_TRUE(xvfb.ok());
  Display* holder = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(holder, nullptr);
  XGrabServer(holder);
  XSync(holder, False);

  test_support::TempDir dir, scratch;
  const test_support::ChildResult r = test_support::RunChild(
      ZEMTAR_PROGRAM_PATH, {"--list-gpus"},
      {{"XBE_EXE_DIR", dir.path().string()},
       {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
      scratch.path(), std::chrono::seconds(30));
  XUngrabServer(holder);
  XCloseDisplay(holder);

  EXPECT_FALSE(r.timed_out) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("[{\"index\":0,", 0), 0u) << r.out;
}

}  // namespace
