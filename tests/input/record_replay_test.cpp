/*
 * Records sixty frames of a virtual gamepad through the title's pad filter, then replays the
 * recording frame by frame with the pad detached. The test compares the pad columns of the two
 * state logs. The fixture installs a game descriptor whose filter_pad_state hook sends every pad
 * read through RecordOrReplayPad. Each Run starts the recorder with whatever command line was set
 * just before it, and drives a fake clock one sixtieth of a second per frame. Within each frame,
 * Run reads the pad twice and then steps the recorder once.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/command_line.h"
#include "input/gamepads.h"
#include "input/input_recorder.h"
#include "platform/gamepad/gamepad.h"
#include "tests/input/gamepad_fixture.h"
#include "tests/support/temp_dir.h"
#include "title/game_descriptor.h"

namespace gp = platform::gamepad;

namespace {

// Adapts the pointer-taking filter signature to RecordOrReplayPad's reference parameter.
void RecordOrReplay(uint32_t port, PadState* pad) { RecordOrReplayPad(port, *pad); }

// The pad members of each state-log line.
std::vector<std::string> PadColumns(const std::string& log) {
  std::vector<std::string> out;
  // The .* is greedy, but ECMAScript's '.' does not match a newline, so each match stays within
  // one log line.
  static const std::regex pad("\"pad_buttons\".*\"pad_rt\":[0-9]+");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), pad); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

class RecordReplayTest : public test_input::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    descriptor.filter_pad_state = RecordOrReplay;
    descriptor.title_id = 0x5A520016;
    SetGameDescriptorForTest(&descriptor);
  }
  void TearDown() override {
    SetGameDescriptorForTest(nullptr);
    ResetInputRecorderForTest();
    // Puts back a bare command line so later tests neither record nor replay.
    SetRawCommandLine(u"zemtar");
    GamepadTest::TearDown();
  }
  // Runs 60 frames, reading the pad as the game would a few times a frame.
  void Run(uint32_t pad) {
    ResetInputRecorderForTest();
    int64_t now_ns = 0;
    // The clock reads the local now_ns, so it is valid only while Run is on the stack.
    SetInputRecorderClockForTest([&now_ns] { return now_ns; });
    InitInputRecorder();
    for (uint64_t frame = 0; frame < 60; ++frame) {
      if (pad != 0) {
        // Button 0 is down on frames 3, 10, 17 and so on. Axis 0 climbs by 500 a frame, reaching
        // 29500 by frame 59 without wrapping. Axis 5 jumps to full after frame 30.
        gp::SetVirtualButton(pad, 0, frame % 7 == 3);
        gp::SetVirtualAxis(pad, 0, int16_t(frame * 500));
        gp::SetVirtualAxis(pad, 5, frame > 30 ? 32767 : 0);
      }
      Tick();
      GetPadState(0);
      // Both reads of a frame must see the same recorded state for the logs to match.
      GetPadState(0);
      now_ns += 16'666'667;
      bool exit = false;
      StepInputRecorder(frame, nullptr, &exit);
    }
    CloseInputRecorder();
  }

  GameDescriptor descriptor;
  test_support::TempDir dir;
};

TEST_F(RecordReplayTest, AReplayShowsTheGameTheRecordedPadFrameByFrame) {
  const uint32_t pad = Attach();
  const std::string record = (dir / "run.rec").string();
  SetRawCommandLine(Utf8ToWide("zemtar --record-input " + record + " --state-log " +
                               (dir / "record.jsonl").string()));
  Run(pad);
  Detach(pad);  // the replay does not need the pad

  SetRawCommandLine(Utf8ToWide("zemtar --replay-input " + record + " --replay-mode frame --state-log " +
                               (dir / "replay.jsonl").string()));
  Run(0);
  const auto recorded = PadColumns(test_support::ReadFile(dir / "record.jsonl"));
  const auto replayed = PadColumns(test_support::ReadFile(dir / "replay.jsonl"));
  // One state-log line per frame.
  ASSERT_EQ(recorded.size(), 60u);
  EXPECT_EQ(replayed, recorded);
  // Frame 31 is the first with axis 5 at full, so a match here cannot come from columns that are
  // all the same.
  EXPECT_NE(recorded[31], recorded[30]);
}

}  // namespace
