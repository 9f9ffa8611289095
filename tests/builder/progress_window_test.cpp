/*
 * Exercises the build progress window procedure directly. The fixture creates a headless window
 * with BuildProgressWndProc, stores its handle in the shared window state, and delivers each
 * message by calling the procedure synchronously. Tests set the build job's phase first, because
 * the phase decides which keys, clicks and pad buttons act. Pad input comes from a test source
 * read on timer ticks, and message-box answers come from a headless responder. Layout, status
 * text, time-left text and painting are checked as functions of the job, the client rectangle and
 * the DPI.
 */
#include "builder/progress_window.h"

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "builder/build_job.h"
#include "platform/window/window_headless.h"
#include "tests/builder/builder_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

using test_support::BuilderFolder;
using test_support::ScopedEnv;
namespace fs = std::filesystem;

constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkSpace = 0x20;
// The answers a message-box responder returns for yes and no.
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InitWindowSystem(platform::Backend::kHeadless);
    platform::headless::Reset();
    ResetBuildJobForTest();
    ResetBuildWindowStateForTest();
    // The window reads the pad through this source, which returns whatever the last Tick stored in
    // pad_.
    SetPadButtonSourceForTest([this] { return pad_; });
    window_ = platform::CreateWindow("ZemtarGameCode", "Zemtar", 0x00CA0000, 0, 0, 0, 540, 170,
                                     BuildProgressWndProc);
    // Other code addresses the window through GetBuildWindowState().window, as the cancel test in
    // game_code_test does when it posts its close there.
    GetBuildWindowState().window = window_;
  }
  void TearDown() override {
    SetPadButtonSourceForTest(nullptr);
    // Clearing the responder keeps one test's answer from reaching later tests.
    platform::headless::SetMessageBoxResponder(nullptr);
  }

  intptr_t Send(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    // Calling the procedure directly means each message is fully handled before Send returns, so
    // its effects can be checked on the next line.
    return BuildProgressWndProc(window_, message, wparam, lparam);
  }
  void Tick(uint16_t pad) {
    pad_ = pad;
    // The pad is read on a timer message with id 1, so a value stored in pad_ takes effect only
    // here.
    Send(kWmTimer, 1);
  }
  void Click(const platform::Rect& rect) {
    // Packs the rectangle's centre as y in the high 16 bits and x in the low 16 bits of lparam; a
    // centre at x 20, y 30 gives 0x001E0014.
    const int32_t x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
    Send(platform::kWmLButtonUp, 0, intptr_t(uint32_t(y) << 16 | uint32_t(x)));
  }
  bool Open() const { return platform::IsWindow(window_); }

  platform::WindowHandle window_ = 0;
  uint16_t pad_ = 0;
};

TEST_F(ProgressWindowTest, DuringTheBuildOnlyCloseActs) {
  GetBuildJob().phase = kBuildCompiling;
  Send(platform::kWmKeyDown, kVkReturn);
  Send(platform::kWmKeyDown, platform::kVkEscape);
  Send(platform::kWmKeyDown, kVkSpace);
  Click(LayoutBuildProgress(GetBuildWindowState().client, 96).start_button);
  // 0x1000, 0x2000 and 0x4000 are A, B and X, as the pad test marks them; while compiling, none of
  // them acts.
  Tick(0x1000 | 0x2000 | 0x4000);
  EXPECT_TRUE(Open());
  EXPECT_FALSE(GetBuildWindowState().delete_compiler_files);
  // The erase-background message is answered with 1.
  EXPECT_EQ(Send(kWmEraseBackground), 1);
}

TEST_F(ProgressWindowTest, CancelQuestionYesSetsCancelNoLeavesTheBuild) {
  GetBuildJob().phase = kBuildTranslating;
  int answer = kIdNo;
  platform::headless::SetMessageBoxResponder([&](const platform::headless::ShownMessageBox&) { return answer; });
  // The first close is answered No and leaves the build running.
  Send(platform::kWmClose);
  EXPECT_FALSE(GetBuildJob().cancel_requested.load());
  answer = kIdYes;
  Send(platform::kWmClose);
  EXPECT_TRUE(GetBuildJob().cancel_requested.load());
  // Even after Yes, the window stays open until kWmBuildFinished arrives.
  EXPECT_TRUE(Open());  // the window waits for the worker's report
  const auto boxes = platform::headless::MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  // The question is owned by the progress window itself.
  EXPECT_EQ(boxes[0].owner, window_);
  EXPECT_EQ(boxes[0].text,
            "Stop preparing the game? What is done so far is kept, and the next start carries on.");
  EXPECT_EQ(boxes[0].caption, "Zemtar: The Quellmark");
  EXPECT_EQ(boxes[0].flags, 0x24u);
  // wparam 0 reports a build that did not succeed: the window closes and start_game stays false.
  Send(kWmBuildFinished, 0);
  EXPECT_FALSE(Open());
  EXPECT_FALSE(GetBuildWindowState().start_game);
}

TEST_F(ProgressWindowTest, PadButtonsCountOnlyWhenPressed) {
  GetBuildJob().phase = kBuildLinking;
  Tick(0x1000);  // A held while the build finishes
  GetBuildJob().phase = kBuildDone;
  // The same A is still held after the phase turns Done; it was already down on the previous tick,
  // so it is no press and the window stays open.
  Tick(0x1000);
  EXPECT_TRUE(Open());
  Tick(0x1000 | 0x4000);  // X pressed
  EXPECT_TRUE(GetBuildWindowState().delete_compiler_files);
  // X is still held, which is no new press, so the check box is not toggled back.
  Tick(0x1000 | 0x4000);
  EXPECT_TRUE(GetBuildWindowState().delete_compiler_files);
  // Releasing every button lets the next A count as a fresh press.
  Tick(0);
  Tick(0x1000 | 0x2000);  // A wins over B in the same tick
  EXPECT_FALSE(Open());
  EXPECT_TRUE(GetBuildWindowState().start_game);
}

TEST_F(ProgressWindowTest, KeysWhenDone) {
  struct Case {
    uint32_t key;
    bool closes;
    bool start;
  } cases[] = {{kVkReturn, true, true}, {platform::kVkEscape, true, false}, {kVkSpace, false, false}};
  for (const Case& c : cases) {
    // Re-running SetUp gives each key a fresh window and cleared state, since the previous case
    // may have destroyed the window.
    SetUp();
    GetBuildJob().phase = kBuildDone;
    Send(platform::kWmKeyDown, c.key);
    EXPECT_EQ(!Open(), c.closes) << c.key;
    EXPECT_EQ(GetBuildWindowState().start_game, c.start) << c.key;
    // Only Space toggles the check box; Return and Escape leave it false.
    EXPECT_EQ(GetBuildWindowState().delete_compiler_files, c.key == kVkSpace) << c.key;
  }
}

TEST_F(ProgressWindowTest, ClicksOnTheDoneRow) {
  GetBuildJob().phase = kBuildDone;
  const ProgressLayout layout = LayoutBuildProgress(GetBuildWindowState().client, 96);
  Click(layout.check_row);
  EXPECT_TRUE(GetBuildWindowState().delete_compiler_files);
  // A click on the title row hits no control and changes nothing.
  Click(layout.title);
  EXPECT_TRUE(Open());
  Click(layout.exit_button);
  EXPECT_FALSE(Open());
  EXPECT_FALSE(GetBuildWindowState().start_game);
}

TEST_F(ProgressWindowTest, StartWithTheCheckBoxDeletesOnlyTheCompilerFolder) {
  BuilderFolder folder;
  folder.InstallFakeTools(1);
  test_support::WriteFile(folder.program() / "Zemtar.so", "library");
  GetBuildJob().phase = kBuildDone;
  // wparam 1 reports success; handling it measures the compiler folder, whose size the Done row
  // shows.
  Send(kWmBuildFinished, 1);
  EXPECT_GT(GetBuildWindowState().compiler_folder_bytes, 0u);
  Send(platform::kWmKeyDown, kVkSpace);
  // Return with the box checked deletes the compiler folder and then starts the game; the program
  // and its library next to that folder are kept.
  Send(platform::kWmKeyDown, kVkReturn);
  EXPECT_FALSE(fs::exists(folder.compiler()));
  EXPECT_TRUE(fs::exists(folder.program() / "Zemtar.so"));
  EXPECT_TRUE(fs::exists(folder.program() / "Zemtar"));
  EXPECT_TRUE(GetBuildWindowState().start_game);
}

TEST_F(ProgressWindowTest, DeletionUsesTheWholeProgramFolderPath) {
  // A program folder far longer than a fixed 260-character buffer: the
  // compiler folder removed is the one inside it, nothing above it.
  BuilderFolder outer;
  // Long folder names are appended until the path passes 400 characters.
  fs::path deep = outer.program();
  while (deep.string().size() < 400) deep /= "a-rather-long-folder-name-for-the-program";
  test_support::WriteFile(deep / "compiler" / "clang", "tool");
  // A compiler folder one level up, at the outer program folder, must survive the deletion.
  test_support::WriteFile(outer.program() / "compiler" / "keep", "outer");
  // XBE_EXE_DIR points the program folder at the deep path, so DeleteCompilerFolder has to take
  // the compiler folder from there.
  ScopedEnv exe_dir("XBE_EXE_DIR", deep.string());
  GetBuildJob().phase = kBuildDone;
  GetBuildWindowState().delete_compiler_files = true;
  DeleteCompilerFolder(window_, true);
  EXPECT_FALSE(fs::exists(deep / "compiler"));
  EXPECT_TRUE(fs::exists(deep));
  EXPECT_TRUE(fs::exists(outer.program() / "compiler" / "keep"));
}

TEST_F(ProgressWindowTest, AutoStartAfterASuccessfulBuild) {
  struct Case {
    const char* env;
    const char* value;
    bool starts;
  } cases[] = {
      {"XBE_AUTO_START", "1", true},
      {"XBE_AUTO_START", "yes", false},
      {"XBE_LAUNCHER_AUTOPLAY_MS", "5", true},
      {"XBE_LAUNCHER_AUTOPLAY_MS", "0", false},
      {"ZEMTAR_AUTOTEST", "script", true},
      {"XBE_INPUT_REPLAY", "", false},
  };
  BuilderFolder folder;
  for (const Case& c : cases) {
    // SetUp resets the window and state for each case, while the one BuilderFolder is shared.
    SetUp();
    ScopedEnv env(c.env, std::string(c.value));
    GetBuildJob().phase = kBuildDone;
    Send(kWmBuildFinished, 1);
    // In these cases, only XBE_AUTO_START=1, a nonzero autoplay delay and ZEMTAR_AUTOTEST=script
    // start the game; "yes", "0" and an empty replay value leave the window open.
    EXPECT_EQ(!Open(), c.starts) << c.env << "=" << c.value;
    EXPECT_EQ(GetBuildWindowState().start_game, c.starts) << c.env << "=" << c.value;
  }
  SetUp();
  // The --auto-start switch also starts the game after success; the plain command line is restored
  // before checking, so later tests do not inherit the switch.
  SetRawCommandLine(u"Zemtar --auto-start");
  GetBuildJob().phase = kBuildDone;
  Send(kWmBuildFinished, 1);
  SetRawCommandLine(u"Zemtar");
  EXPECT_FALSE(Open());
}

TEST_F(ProgressWindowTest, StatusAndTimeLeft) {
  BuildJob& job = GetBuildJob();
  // With the job freshly reset, the status line reads translating.
  EXPECT_EQ(BuildStatusLine(), "Translating the game's code");
  job.phase = kBuildCompiling;
  job.files_total = 40;
  job.files_done = 1;
  job.parallel_jobs = 8;
  job.total_bytes = 1000;
  job.compiled_bytes = 25;
  job.compile_start_ms = 0;
  // files_done 1 of 40 is shown as file 2, the file in progress; at 40 of 40 it stays at 40.
  EXPECT_EQ(BuildStatusLine(), "Compiling the game's code, file 2 of 40");
  // After one minute, with 1 file done and 25 of 1000 bytes compiled, no estimate is given yet.
  EXPECT_EQ(TimeLeftText(60000), "Working out the time left");
  job.files_done = 8;
  job.compiled_bytes = 100;  // 10 % after 3 minutes
  // 100 of 1000 bytes in 180000 ms projects 1800000 ms in all, so 1620000 ms, 27 minutes, remain.
  EXPECT_EQ(TimeLeftText(180000), "About 27 minutes left");
  job.compiled_bytes = 900;  // 90 % after 9 minutes
  // 900 of 1000 bytes in 540000 ms projects 600000 ms in all, leaving 60000 ms, one minute.
  EXPECT_EQ(TimeLeftText(540000), "About 1 minute left");
  // The same 90 % after 60000 ms leaves about 6667 ms, which is shown as less than a minute.
  EXPECT_EQ(TimeLeftText(60000), "Less than a minute left");
  job.files_done = 40;
  EXPECT_EQ(BuildStatusLine(), "Compiling the game's code, file 40 of 40");
  job.phase = kBuildLinking;
  EXPECT_EQ(BuildStatusLine(), "Linking the game's code");
}

TEST_F(ProgressWindowTest, PaintShowsThePhase) {
  auto texts = [](const std::vector<ProgressDrawItem>& items) {
    std::vector<std::string> out;
    for (const ProgressDrawItem& item : items)
      if (item.kind == ProgressDrawItem::kText) out.push_back(item.text);
    return out;
  };
  const platform::Rect client{0, 0, 520, 130};
  BuildJob& job = GetBuildJob();
  job.phase = kBuildLinking;
  // Linking shows the bar at a full 100%.
  EXPECT_EQ(texts(PaintBuildProgress(client, 96, 0)),
            (std::vector<std::string>{"Preparing the game for this PC. This only happens once.",
                                      "Linking the game's code", "100%"}));
  job.phase = kBuildCompiling;
  job.total_bytes = 200;
  job.compiled_bytes = 50;
  const std::vector<ProgressDrawItem> compiling = PaintBuildProgress(client, 96, 0);
  // Bar background, then its filled quarter.
  EXPECT_EQ(compiling[3].rect, (platform::Rect{10, 55, 510, 65}));
  // 50 of 200 bytes fills a quarter of the 500-pixel bar, 125 pixels, so the fill ends at 10 + 125
  // = 135.
  EXPECT_EQ(compiling[4].rect, (platform::Rect{10, 55, 135, 65}));
  EXPECT_EQ(texts(compiling)[2], "25%");
  job.phase = kBuildDone;
  // 300 << 20 bytes is shown as 300 MB.
  GetBuildWindowState().compiler_folder_bytes = 300ull << 20;
  GetBuildWindowState().delete_compiler_files = true;
  EXPECT_EQ(texts(PaintBuildProgress(client, 96, 0)),
            (std::vector<std::string>{"The game is ready.", "Start the game now?", "Start (A)",
                                      "Exit (B)", "Delete the compiler files, 300 MB (X)"}));
  // At 144 DPI the unit is 15 pixels.
  EXPECT_EQ(LayoutBuildProgress({0, 0, 780, 195}, 144).exit_button, (platform::Rect{645, 104, 765, 134}));
}

TEST_F(ProgressWindowTest, TimerPaintsIntoTheWindowPixels) {
  GetBuildJob().phase = kBuildCompiling;
  // A timer tick while compiling paints the window's pixel buffer, one 32-bit value per client
  // pixel.
  Tick(0);
  const platform::WindowState state = platform::GetWindowState(window_);
  const platform::Rect client = GetBuildWindowState().client;
  ASSERT_EQ(state.pixels.size(), size_t(client.width() * client.height()));
  EXPECT_EQ(state.pixels[0], 0xFF0A0B0Au);  // background
  const ProgressLayout layout = LayoutBuildProgress(client, 96);
  // The empty bar, and text in the title row.
  EXPECT_EQ(state.pixels[size_t(layout.bar.top + 1) * client.width() + layout.bar.left + 1], 0xFF1C211Au);
  bool text = false;
  // Any pixel in the title rectangle that differs from the background shows that text was drawn
  // there.
  for (int32_t y = layout.title.top; y < layout.title.bottom; ++y)
    for (int32_t x = layout.title.left; x < layout.title.right; ++x)
      text = text || state.pixels[size_t(y) * client.width() + x] != 0xFF0A0B0Au;
  EXPECT_TRUE(text);
}

}  // namespace
