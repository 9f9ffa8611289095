/*
 * Drives the autotest script reader through files in a temporary folder named by environment
 * variables, and checks what AutotestFrame and the pad state report frame by frame. The fixture
 * rewrites the script and resets the reader so the new text takes effect, and TearDown resets it
 * again so no script state reaches the next test.
 */
#include "input/autotest_script.h"

#include <gtest/gtest.h>

#include "input/gamepads.h"
#include "input/input_recorder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ScopedEnv;

class AutotestTest : public testing::Test {
 protected:
  void Load(const std::string& text) {
    test_support::WriteFile(script, text);
    ResetAutotestScriptForTest();
  }
  void TearDown() override { ResetAutotestScriptForTest(); }
  // Runs frame `frame`; returns the capture path (UTF-8) and the exit flag.
  std::pair<std::string, bool> Frame(uint64_t frame) {
    // Pre-filling path and exit shows that AutotestFrame sets both on the call rather than leaving
    // old values.
    std::u16string path = u"stale";
    bool exit = true;
    AutotestFrame(frame, &path, &exit);
    // Narrows each UTF-16 unit directly, which is enough for the ASCII paths used here.
    return {std::string(path.begin(), path.end()), exit};
  }

  // Members initialize in declaration order, so dir must precede script, and script must precede
  // env.
  test_support::TempDir dir;
  std::filesystem::path script = dir / "script.txt";
  ScopedEnv env{"XBE_AUTOTEST_SCRIPT", script.string()};
  ScopedEnv out{"XBE_AUTOTEST_OUT_DIR", (dir / "out").string()};
};

TEST_F(AutotestTest, PadEventsOverridePortZeroAndEmptyTheOthers) {
  // Lines read PAD, first frame, last frame and buttons, then four stick values and two triggers
  // when given; comment, unknown and malformed lines are skipped. At frame 0, A sets analog A to
  // 255 instead of a button bit, and trigger 300 clamps to 255. At frame 12 the stick value 40000
  // clamps to 32767, and lowercase lb sets White. At frame 16, RIGHT is added to START.
  Load("PAD 0 100 A,START\n"
       "pad 10 20 NONE 0 32767\n"  // two stick values: no sticks
       "PAD 10 20 lb 0 40000 0 0\n"
       "PAD 0 10 NONE 0 0 0 0 300\n"
       "PAD 15 20 RIGHT 5 5 5 5 20 9\n"
       "# PAD 0 9 B\n"
       "BOGUS 1 2\n"
       "PAD x 10 B\n");
  EXPECT_TRUE(IsAutotestActive());
  EXPECT_TRUE(IsInputScripted());
  Frame(0);
  PadState s = GetPadState(0);
  EXPECT_EQ(s.connected, 1);
  EXPECT_EQ(s.buttons, kPadStart);
  EXPECT_EQ(s.analog[kAnalogA], 255);
  EXPECT_EQ(s.analog[kAnalogB], 0);
  EXPECT_EQ(s.analog[kAnalogLeftTrigger], 255);
  Frame(12);
  s = GetPadState(0);
  EXPECT_EQ(s.thumb[1], 32767);
  EXPECT_EQ(s.analog[kAnalogWhite], 255);
  Frame(16);
  s = GetPadState(0);
  EXPECT_EQ(s.buttons, kPadStart | kPadDpadRight);
  EXPECT_EQ(s.thumb[0], 5);  // the later line's sticks win
  EXPECT_EQ(s.analog[kAnalogLeftTrigger], 20);
  EXPECT_EQ(s.analog[kAnalogRightTrigger], 9);
  Frame(101);
  s = GetPadState(0);
  EXPECT_EQ(s.connected, 1);
  EXPECT_EQ(s.buttons, 0);
  // Port 0 stays connected after its events end, while the other ports report disconnected.
  EXPECT_EQ(GetPadState(1).connected, 0);
}

TEST_F(AutotestTest, CapturesComeOneAFrameAndTheExitWaitsForThem) {
  Load("CAPTURE 50 a.bmp\nCAPTURE 50 /abs/b.bmp\nEXIT 50\nEXIT 30\n");
  // Captures due on the same frame go out on consecutive frames. A relative name resolves under
  // the out folder, and an absolute path is kept as is. EXIT 50 waits until frame 52, after both
  // captures, and fires once. EXIT 30 has no effect on the frames run here.
  EXPECT_EQ(Frame(49), std::make_pair(std::string(), false));
  EXPECT_EQ(Frame(50), std::make_pair((dir / "out" / "a.bmp").string(), false));
  EXPECT_EQ(Frame(51), std::make_pair(std::string("/abs/b.bmp"), false));
  EXPECT_EQ(Frame(52), std::make_pair(std::string(), true));
  EXPECT_EQ(Frame(53), std::make_pair(std::string(), false));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out"));
}

TEST_F(AutotestTest, AnEmptyScriptIsActiveAndNeverExits) {
  Load("");
  EXPECT_TRUE(IsAutotestActive());
  EXPECT_EQ(Frame(100000), std::make_pair(std::string(), false));
  EXPECT_EQ(GetPadState(0).connected, 1);
}

TEST_F(AutotestTest, AMissingScriptLeavesTheRealPads) {
  ResetAutotestScriptForTest();
  EXPECT_FALSE(IsAutotestActive());
  // A folder named as the script is no script either.
  std::filesystem::create_directory(script);
  ResetAutotestScriptForTest();
  EXPECT_FALSE(IsAutotestActive());
}

// Test hook that names a capture on every frame and asks to exit on frame 7.
void HookCapture(uint64_t frame, std::u16string* path, bool* exit) {
  *path = u"hook.bmp";
  *exit = frame == 7;
}

TEST_F(AutotestTest, TheFrameHookRunsAfterTheScriptAndLosesToItsCapture) {
  Load("CAPTURE 5 s.bmp\n");
  SetFrameHook(HookCapture);
  auto script_frame = Frame(5);
  auto hook_frame = Frame(7);
  // Removes the hook before the checks so that later tests do not see it.
  SetFrameHook(nullptr);
  // At frame 5 the script's capture replaces the hook's path.
  EXPECT_EQ(script_frame.first, (dir / "out" / "s.bmp").string());
  EXPECT_EQ(hook_frame, std::make_pair(std::string("hook.bmp"), true));
}

}  // namespace
