// Starts the real program, as a child process, on the built-in demo disc in
// a program folder of its own: the first start builds the game code with the
// real translator stand-in, clang and ld.lld, loads it, boots the demo, runs
// its frames until the test script's exit and ends cleanly; the second start
// skips the build.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;

constexpr char kReadme[] =
    "Zemtar: The Quellmark - built-in demo disc.\n"
    "The demo's guest code reads this file from the disc, writes it to the hard disk\n"
    "and reads it back.\n";

class DemoEndToEndChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = ZEMTAR_BIN_DIR;
    // The program and the compiler's parts, beside a work folder of its own.
    test_support::MakeProgramFolder(bin, program());
    iso_ = (bin / "demo" / "zemtar_demo.xiso.iso").string();
  }

  // The demo runs until the window closes; the script ends it after a few frames.
  test_support::ChildResult Start() {
    const fs::path script = scratch_.path() / "script.txt";
    std::ofstream(script) << "EXIT 10\n";
    // A lock folder of its own: other copies of the program on this machine
    // must not hold this one's build lock.
    fs::create_directories(scratch_.path() / "run");
    return test_support::RunChild(program() / "Zemtar", {(program() / "Zemtar").string(), "--iso", iso_},
                                  {{"XBE_EXE_DIR", program().string()},
                                   {"XBE_HEADLESS", "1"},
                                   {"XBE_AUTO_START", "1"},
                                   {"XBE_AUTOTEST_SCRIPT", script.string()},
                                   {"XDG_RUNTIME_DIR", (scratch_.path() / "run").string()},
                                   {"SDL_AUDIODRIVER", "dummy"}},
                                  scratch_.path(), std::chrono::seconds(500));  // a first start builds
  }
  const fs::path& program() const { return dir_.path(); }

  test_support::TempDir dir_;
  test_support::TempDir scratch_;
  std::string iso_;
};

TEST_F(DemoEndToEndChildProcessTest, BuildsBootsAndEndsThenSkipsTheBuild) {
  const test_support::ChildResult first = Start();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  std::string log = ReadFile(program() / "logs" / "zemtar.log");
  EXPECT_NE(log.find("Game code: building Zemtar.so"), std::string::npos) << log;
  EXPECT_NE(log.find("Game code: compiling 3 files"), std::string::npos) << log;
  EXPECT_NE(log.find("Game code: loaded Zemtar.so"), std::string::npos) << log;
  EXPECT_NE(log.find("Exit (0)"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(program() / "Zemtar.so"));
  EXPECT_EQ(ReadFile(program() / "compiler" / "work" / "Zemtar" / "built.txt").substr(
                ReadFile(program() / "compiler" / "work" / "Zemtar" / "built.txt").size() - 2),
            "\r\n");
  // The demo's guest thread read the disc's file and wrote it to the hard disk.
  EXPECT_EQ(ReadFile(program() / "hdd" / "E" / "demo_save.txt"), kReadme);
  // Translated code dispatches in place through the program's table, not
  // through a call of the program's x86_icall behind an import stub.
  const test_support::ChildResult imports = test_support::RunChild(
      "/usr/bin/nm", {"-D", "--undefined-only", (program() / "Zemtar.so").string()}, {}, scratch_.path());
  EXPECT_EQ(imports.exit_code, 0) << imports.err;
  EXPECT_NE(imports.out.find(" x86_dispatch\n"), std::string::npos) << imports.out;
  EXPECT_EQ(imports.out.find("_Z9x86_icall"), std::string::npos) << imports.out;
  // Each call site jumps through the slot from a copy of its own (the demo
  // calls from two partitions), not from one copy every site shares.
  const test_support::ChildResult symbols = test_support::RunChild(
      "/usr/bin/nm", {(program() / "Zemtar.so").string()}, {}, scratch_.path());
  EXPECT_EQ(symbols.exit_code, 0) << symbols.err;
  EXPECT_EQ(symbols.out.find("_Z9x86_icall"), std::string::npos) << symbols.out;
  size_t site_copies = 0;
  for (size_t at = symbols.out.find("x86_icall_site"); at != std::string::npos;
       at = symbols.out.find("x86_icall_site", at + 1))
    ++site_copies;
  EXPECT_GE(site_copies, 2u) << symbols.out;

  fs::remove(program() / "hdd" / "E" / "demo_save.txt");
  const test_support::ChildResult second = Start();
  EXPECT_EQ(second.exit_code, 0) << second.err;
  log = ReadFile(program() / "logs" / "zemtar.log");
  EXPECT_EQ(log.find("Game code: building"), std::string::npos) << log;
  EXPECT_NE(log.find("Game code: loaded Zemtar.so"), std::string::npos) << log;
  EXPECT_NE(log.find("Exit (0)"), std::string::npos) << log;
  EXPECT_EQ(ReadFile(program() / "hdd" / "E" / "demo_save.txt"), kReadme);
}

}  // namespace
