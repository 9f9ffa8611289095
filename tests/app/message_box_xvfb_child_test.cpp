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
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    Xdotool({"mousemove", std::to_string(box.CentreX()), std::to_string(box.CentreY())});
    const test_support::ChildResult r =
        test_support::RunChild("/usr/bin/xdotool", {"getmouselocation", "--shell"}, {}, dir_.path(), 20s);
    const size_t at = r.out.find("WINDOW=");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string id = r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
    Xdotool({"windowfocus", id});
    Xdotool({"key", key});
  }
  std::string Log() const { return test_support::ReadFile(program_ / "logs" / "zemtar.log"); }

  static bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  }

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

}  // namespace
