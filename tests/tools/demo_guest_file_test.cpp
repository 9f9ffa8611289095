// The built-in demo title, run by the real program as a child process in a
// program folder of its own, where the file the title writes on the hard
// disk is something other than a file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/program_folder_suite.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class DemoGuestFileChildProcessTest : public test_support::ProgramFolderSuite {};

// A FIFO where the title writes E:\demo_save.txt: opened as a file, the
// title's read-back would wait for ever for a writer, holding the file, and
// the exit would wait for that file. The title is refused the FIFO and the
// program ends at the script's EXIT.
TEST_F(DemoGuestFileChildProcessTest, AFifoWhereTheTitleWritesItsFileDoesNotHoldTheExit) {
  // A loopback instance of its own, whose hard disk is hdd<instance>.
  const std::string instance = "8";
  const fs::path save = program() / ("hdd" + instance) / "E" / "demo_save.txt";
  fs::create_directories(save.parent_path());
  ASSERT_EQ(::mkfifo(save.c_str(), 0600), 0);
  test_support::TempDir out;
  const fs::path script = out.path() / "script.txt";
  std::ofstream(script) << "EXIT 90\n";
  fs::create_directories(out.path() / "run");
  const std::vector<std::string> argv = {
      (program() / "Zemtar").string(), "--iso",
      (fs::path(ZEMTAR_BIN_DIR) / "demo" / "zemtar_demo.xiso.iso").string(), "--instance", instance};
  // The limit ends a hang; a first start also builds the game code.
  const test_support::ChildResult run = test_support::RunChild(
      program() / "Zemtar", argv,
      {{"XBE_EXE_DIR", program().string()},
       {"XBE_HEADLESS", "1"},
       {"XBE_AUTO_START", "1"},
       {"XBE_AUTOTEST_SCRIPT", script.string()},
       {"XBE_AUTOTEST_OUT_DIR", out.path().string()},
       {"XDG_RUNTIME_DIR", (out.path() / "run").string()},
       {"SDL_AUDIODRIVER", "dummy"},
       {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
      out.path(), std::chrono::seconds(400));
  EXPECT_FALSE(run.timed_out) << "the program did not end after the script's EXIT";
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("Exit (0)"), std::string::npos) << run.err;
  EXPECT_EQ(fs::status(save).type(), fs::file_type::fifo);
}

}  // namespace
