// Message boxes as a user meets them on an X11 desktop: the program runs on
// an Xvfb server, the test finds the box by its caption with xdotool, looks
// at it with xwd and answers it with a key.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::WaitFor;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// The part of an xwd picture of the root window that differs from `before`
// (same size), or without it that is not black (the bare Xvfb screen is
// black): how many pixels and their bounds.
struct Lit {
  int pixels = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int CentreX() const { return (left + right) / 2; }
  int CentreY() const { return (top + bottom) / 2; }
  std::string file;  // the picture itself
};

Lit LitPart(const std::string& file, const std::string& before = {}) {
  Lit lit;
  lit.file = file;
  if (file.size() < 100) return lit;
  const uint32_t header_size = BigEndian32(file, 0), width = BigEndian32(file, 16), height = BigEndian32(file, 20);
  const uint32_t bits = BigEndian32(file, 44), row_bytes = BigEndian32(file, 48), colours = BigEndian32(file, 76);
  const size_t start = size_t(header_size) + size_t(colours) * 12, pixel_bytes = bits / 8;
  if ((bits != 24 && bits != 32) || file.size() < start + size_t(row_bytes) * height) return lit;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const char* p = &file[start + size_t(y) * row_bytes + x * pixel_bytes];
      const size_t at = size_t(p - file.data());
      if (before.size() == file.size() ? before.compare(at, 3, p, 3) == 0 : (p[0] == 0 && p[1] == 0 && p[2] == 0))
        continue;
      ++lit.pixels;
      lit.left = std::min(lit.left, int(x));
      lit.right = std::max(lit.right, int(x));
      lit.top = std::min(lit.top, int(y));
      lit.bottom = std::max(lit.bottom, int(y));
    }
  return lit;
}

class MessageBoxXvfbChildProcessTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    ASSERT_TRUE(xvfb_.ok()) << "Xvfb did not start";
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "child");
    test_support::WriteFile(dir_ / "settings.toml", "check_updates_on_startup = false\n");
    child_ = std::make_unique<test_support::BackgroundChild>(
        fs::path(ZEMTAR_BIN_DIR) / "Zemtar", args,
        std::vector<std::pair<std::string, std::string>>{
            {"XBE_EXE_DIR", program_.string()},
            {"XBE_SETTINGS_PATH", (dir_ / "settings.toml").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"SDL_AUDIODRIVER", "dummy"},
            {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
        dir_ / "child");
    ASSERT_TRUE(child_->started());
  }

  void Xdotool(const std::vector<std::string>& args) {
    const test_support::ChildResult r = test_support::RunChild("/usr/bin/xdotool", args, {}, dir_.path(), 20s);
    EXPECT_EQ(r.exit_code, 0) << "xdotool " << args.front() << ": " << r.err;
  }
  Lit Screen(const std::string& before = {}) {
    return LitPart(test_support::RunChild("/usr/bin/xwd", {"-root", "-silent"}, {}, dir_.path(), 20s).out, before);
  }
  // Waits for a box on the bare screen: the program has no other window yet.
  bool WaitForBox(Lit* box, std::chrono::seconds limit) {
    return WaitFor([&] { return (*box = Screen()).pixels > 10000; }, limit);
  }
  // Xvfb runs no window manager: the box under the pointer is given the
  // keyboard focus, then the key.
  void Answer(const Lit& box, const std::string& key) {
    const std::string id = WindowAt(box);
    ASSERT_FALSE(id.empty());
    Xdotool({"windowfocus", id});
    Xdotool({"key", key});
  }
  // The top window under the middle of `area`.
  std::string WindowAt(const Lit& area) {
    Xdotool({"mousemove", std::to_string(area.CentreX()), std::to_string(area.CentreY())});
    const test_support::ChildResult r =
        test_support::RunChild("/usr/bin/xdotool", {"getmouselocation", "--shell"}, {}, dir_.path(), 20s);
    const size_t at = r.out.find("WINDOW=");
    return at == std::string::npos ? std::string() : r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
  }
  std::string Log() const { return test_support::ReadFile(program_ / "logs" / "zemtar.log"); }

  test_support::XvfbServer xvfb_{kScreenWidth, kScreenHeight};
  test_support::TempDir dir_;
  fs::path program_ = dir_ / "program";
  std::unique_ptr<test_support::BackgroundChild> child_;
};

// A program folder without its compiler: the first start cannot build the
// game code. The reason is on the screen and in the log, and the program
// waits for the user before it ends.
TEST_F(MessageBoxXvfbChildProcessTest, AMissingCompilerFolderIsShownAndLogged) {
  fs::create_directories(program_);
  fs::create_symlink(fs::path(ZEMTAR_BIN_DIR) / "Zemtar", program_ / "Zemtar");
  Start({"--iso", (fs::path(ZEMTAR_BIN_DIR) / "demo" / "zemtar_demo.xiso.iso").string(), "--no-launcher"});
  const std::string text = "The compiler folder is missing files. Extract the whole release again, then start the game.";
  Lit box;
  ASSERT_TRUE(WaitForBox(&box, 120s)) << "no box on the screen\n" << Log();
  EXPECT_NE(Log().find("message box: Zemtar: The Quellmark: " + text), std::string::npos) << Log();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(child_->Running()) << "the program did not wait for the answer";

  Answer(box, "Return");
  const test_support::ChildResult result = child_->Wait(60s);
  EXPECT_FALSE(result.timed_out) << "the answer did not reach the program";
  EXPECT_EQ(result.exit_code, 1) << result.err;
}

// Closing the build window while the game code is being built asks whether
// to stop; Yes stops the build and the start ends without a game. The
// compiler is held up, so the build is still running when the window closes.
TEST_F(MessageBoxXvfbChildProcessTest, ClosingTheBuildWindowAsksAndYesStopsTheBuild) {
  const fs::path bin(ZEMTAR_BIN_DIR);
  fs::create_directories(program_ / "compiler");
  fs::copy_file(bin / "Zemtar", program_ / "Zemtar");
  for (const char* part : {"xbe_vorlix", "ld.lld", "include", "xdk", "config"})
    fs::create_symlink(bin / "compiler" / part, program_ / "compiler" / part);
  test_support::WriteFile(program_ / "compiler" / "clang",
                          "#!/bin/sh\nsleep 600\nexec " + (bin / "compiler" / "clang").string() + " \"$@\"\n");
  fs::permissions(program_ / "compiler" / "clang", fs::perms::owner_all);
  Start({"--iso", (bin / "demo" / "zemtar_demo.xiso.iso").string(), "--no-launcher"});
  Lit window;
  ASSERT_TRUE(WaitFor([&] { return Log().find("Game code: compiling") != std::string::npos && (window = Screen()).pixels > 10000; },
                      120s))
      << "no build window\n" << Log();
  // Alt+F4 in the build window, which asks.
  const std::string build_window = WindowAt(window);
  Answer(window, "alt+F4");
  const std::string question = "Stop preparing the game? What is done so far is kept, and the next start carries on.";
  ASSERT_TRUE(WaitFor([&] { return Log().find("message box: Zemtar: The Quellmark: " + question) != std::string::npos; },
                      test_support::kHangLimit))
      << Log();
  // The box is somewhere in what changed on the screen (the build window's
  // own text changes too): the first point there that is neither the build
  // window nor the bare screen is the box.
  Lit corner;
  corner.left = corner.right = 1;
  corner.top = corner.bottom = 1;
  const std::string screen = WindowAt(corner);
  Lit box;
  const auto find_box = [&] {
    return WaitFor(
        [&] {
          const Lit changed = Screen(window.file);
          for (int i = 1; i < 6 && changed.pixels > 5000; ++i)
            for (int j = 1; j < 6; ++j) {
              box.left = box.right = changed.left + (changed.right - changed.left) * i / 6;
              box.top = box.bottom = changed.top + (changed.bottom - changed.top) * j / 6;
              const std::string id = WindowAt(box);
              if (id != build_window && id != screen) return true;
            }
          return false;
        },
        test_support::kHangLimit);
  };
  ASSERT_TRUE(find_box()) << "the question is not shown";
  // Yes is the default button. A box just mapped may not take keys yet, and
  // on a loaded machine it may still be drawing: the box is looked for again
  // and the key given again until the answer is logged.
  for (int tries = 0; tries < 10 && Log().find("message box: answered") == std::string::npos; ++tries) {
    if (tries > 0) find_box();
    Answer(box, "Return");
    WaitFor([&] { return Log().find("message box: answered") != std::string::npos; }, 5s);
  }
  const test_support::ChildResult result = child_->Wait(60s);
  EXPECT_FALSE(result.timed_out) << "the build went on\n" << Log();
  EXPECT_EQ(result.exit_code, 1) << Log();
  EXPECT_NE(Log().find("message box: answered Yes"), std::string::npos) << Log();
}

}  // namespace
