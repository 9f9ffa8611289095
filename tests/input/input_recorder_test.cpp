/*
 * Exercises the input recorder's record, replay and state-log paths, which a fixture drives step
 * by step. RecorderTest swaps the recorder's clock for now_ns: Step advances it and calls
 * StepInputRecorder with a frame id, and Read passes a live PadState through RecordOrReplayPad and
 * returns what the game would get. Recording tests read pads, step, close, then decode the written
 * file. Replay tests encode samples with EncodeReplay, point XBE_INPUT_REPLAY at the file, and
 * pick a mode through the environment or the command line. Each test starts from
 * ResetInputRecorderForTest with every recorder variable cleared.
 */
#include "input/input_recorder.h"

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/log.h"
#include "input/replay_file.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "title/game_descriptor.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Nanoseconds in one 60 Hz frame; the recorder counts microseconds, so one such step adds 16666
// us.
constexpr int64_t kFrameNs = 16'666'667;

class RecorderTest : public testing::Test {
 protected:
  void SetUp() override {
    // A bare command line, so only options a test sets itself select a replay mode or exit.
    SetRawCommandLine(u"zemtar");
    ResetInputRecorderForTest();
    SetInputRecorderClockForTest([this] { return now_ns; });
  }
  void TearDown() override {
    // Closing before the reset writes any recording a test left open, then the reset clears state
    // for the next test.
    CloseInputRecorder();
    ResetInputRecorderForTest();
  }
  // Returns the exit flag, which a frame-mode replay with replay-exit sets once it is past its
  // last frame.
  bool Step(uint64_t frame, int64_t advance_ns = kFrameNs) {
    now_ns += advance_ns;
    bool exit = false;
    StepInputRecorder(frame, nullptr, &exit);
    return exit;
  }
  // RecordOrReplayPad gets live by reference: recording leaves it alone, while replay overwrites
  // it with port's sample. The returned copy is therefore what the game would see.
  PadState Read(uint32_t port, PadState live = {}) {
    RecordOrReplayPad(port, live);
    return live;
  }
  // Only analog slot 0 is set from a, the slot the tests read back as kAnalogA; all other fields
  // keep ReplaySample's defaults.
  static ReplaySample Sample(uint64_t frame, uint64_t eff_us, uint16_t buttons, uint8_t a = 0,
                             uint8_t port = 0, uint8_t connected = 1) {
    ReplaySample s;
    s.port = port;
    s.frame_id = frame;
    s.eff_us = eff_us;
    s.connected = connected;
    s.buttons = buttons;
    s.analog[0] = a;
    return s;
  }
  // A frame_count of 0 makes the recorder take the last frame from the samples themselves, as
  // APartialTailIsDroppedAndFrameCountIsDerived shows.
  void WriteReplay(const std::vector<ReplaySample>& samples, uint64_t frame_count = 0) {
    ReplayHeader header;
    header.frame_count = frame_count;
    test_support::WriteFile(replay, EncodeReplay(header, samples));
  }

  TempDir dir;
  std::filesystem::path replay = dir / "run.rec";
  int64_t now_ns = 1'000'000'000;
  // Every variable the recorder reads is cleared, so the host environment cannot switch a test
  // into another mode.
  ScopedEnv no_script{"XBE_AUTOTEST_SCRIPT", std::nullopt};
  ScopedEnv no_record{"XBE_INPUT_RECORD", std::nullopt};
  ScopedEnv no_replay{"XBE_INPUT_REPLAY", std::nullopt};
  ScopedEnv no_mode{"XBE_REPLAY_MODE", std::nullopt};
  ScopedEnv no_log{"XBE_STATE_LOG", std::nullopt};
  ScopedEnv no_exit{"XBE_REPLAY_EXIT", std::nullopt};
};

TEST_F(RecorderTest, RecordsMergedPollsAndWritesTheFileAtClose) {
  // The sub directory does not exist yet; writing the file at close creates it.
  ScopedEnv record("XBE_INPUT_RECORD", (dir / "sub" / "out.rec").string());
  InitInputRecorder();
  ASSERT_TRUE(IsRecordingInput());
  for (uint64_t frame = 0; frame < 3600; ++frame) {
    PadState pad;
    pad.connected = 1;
    // Port 0 is read twice in frame 10. The sample keeps the press from the first read and the
    // thumb from the last, so samples[10] has A 255 and thumb 10, while samples[11] is back to 0.
    if (frame == 10) {
      pad.analog[kAnalogA] = 255;  // pressed and released within one frame's polls
      Read(0, pad);
      pad.analog[kAnalogA] = 0;
    }
    pad.thumb[0] = int16_t(frame);
    Read(0, pad);
    Step(frame);
  }
  CloseInputRecorder();
  CloseInputRecorder();  // writes once
  ReplayHeader header;
  std::vector<ReplaySample> samples;
  ASSERT_EQ(ReadReplayFile((dir / "sub" / "out.rec").string(), &header, &samples),
            ReplayReadResult::kOk);
  EXPECT_EQ(header.frame_count, 3600u);
  EXPECT_EQ(header.title_id, 0x5A520016u);
  ASSERT_EQ(samples.size(), 3600u);
  EXPECT_EQ(samples[10].analog[kAnalogA], 255);
  EXPECT_EQ(samples[10].thumb[0], 10);
  EXPECT_EQ(samples[11].analog[kAnalogA], 0);
  EXPECT_EQ(samples[3599].frame_id, 3599u);
}

TEST_F(RecorderTest, AnUnpolledPortRepeatsItsLastStateUntilItDisconnects) {
  ScopedEnv record("XBE_INPUT_RECORD", (dir / "out.rec").string());
  InitInputRecorder();
  PadState pad;
  pad.connected = 1;
  pad.buttons = kPadStart;
  Read(1, pad);
  // Port 0 is never read, yet it records a connected, idle sample each step; within a frame,
  // samples come in port order.
  Step(0);
  Step(1);  // port 1 repeats, port 0 records connected
  // A disconnected read of port 1 yields exactly one disconnected sample, and after that the port
  // is dropped.
  Read(1, PadState{});
  Step(2);  // one disconnected sample
  Step(3);  // then nothing
  CloseInputRecorder();
  ReplayHeader header;
  std::vector<ReplaySample> samples;
  ReadReplayFile((dir / "out.rec").string(), &header, &samples);
  std::vector<std::tuple<uint64_t, int, int, int>> got;
  for (const auto& s : samples) got.emplace_back(s.frame_id, s.port, s.connected, s.buttons);
  EXPECT_EQ(got, (std::vector<std::tuple<uint64_t, int, int, int>>{
                     {0, 0, 1, 0}, {0, 1, 1, 0x10}, {1, 0, 1, 0}, {1, 1, 1, 0x10},
                     {2, 0, 1, 0}, {2, 1, 0, 0}, {3, 0, 1, 0}}));
}

// The port watcher polls ports 1-3 every step: a port that stays
// disconnected records nothing, a pad that leaves records it once.
TEST_F(RecorderTest, APolledDisconnectedPortRecordsItsDisconnectionOnce) {
  ScopedEnv record("XBE_INPUT_RECORD", (dir / "out.rec").string());
  InitInputRecorder();
  for (uint64_t frame = 0; frame < 4; ++frame) {
    PadState pad;
    pad.connected = frame < 2;
    // Ports 1 and 3 stay disconnected and record nothing, and port 0 records its disconnected
    // state each step. Port 2 records connected for frames 0 and 1, then a single disconnected
    // sample at frame 2.
    for (uint32_t port = 0; port < 4; ++port) Read(port, port == 2 ? pad : PadState{});
    Step(frame);
  }
  CloseInputRecorder();
  ReplayHeader header;
  std::vector<ReplaySample> samples;
  ReadReplayFile((dir / "out.rec").string(), &header, &samples);
  std::vector<std::tuple<uint64_t, int, int>> got;
  for (const auto& s : samples) got.emplace_back(s.frame_id, s.port, s.connected);
  EXPECT_EQ(got, (std::vector<std::tuple<uint64_t, int, int>>{
                     {0, 0, 0}, {0, 2, 1}, {1, 0, 0}, {1, 2, 1}, {2, 0, 0}, {2, 2, 0}, {3, 0, 0}}));
}

// Every port gets its own latest sample of the step, in every mode: files
// written before holding a disconnected sample of ports 1-3 each step, and a
// recording of two pads.
TEST_F(RecorderTest, EveryPortReplaysItsOwnSamples) {
  struct Case {
    const char* name;
    const char* mode;
    bool second_pad;
  } cases[] = {
      {"frame, ports 1-3 disconnected", "frame", false}, {"time, ports 1-3 disconnected", "time", false},
      {"hybrid, ports 1-3 disconnected", "hybrid", false}, {"frame, two pads", "frame", true},
      {"hybrid, two pads", "hybrid", true},
  };
  for (const Case& c : cases) {
    // Each case restarts the recorder and installs the clock again before loading its own file.
    ResetInputRecorderForTest();
    SetInputRecorderClockForTest([this] { return now_ns; });
    std::vector<ReplaySample> samples;
    for (uint64_t f = 0; f < 10; ++f) {
      // 16666 us per frame is the spacing Step uses below, so time and hybrid modes land on the
      // same sample as frame mode.
      const uint64_t eff = f * 16666;
      const bool a = f >= 4 && f < 7;
      samples.push_back(Sample(f, eff, a ? kPadStart : 0, a ? 255 : 0));
      samples.back().thumb[0] = int16_t(100 * f);
      for (uint8_t port = 1; port < 4; ++port)
        samples.push_back(c.second_pad && port == 1 ? Sample(f, eff, kPadBack, 0, 1)
                                                    : Sample(f, eff, 0, 0, port, 0));
    }
    WriteReplay(samples);
    ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
    ScopedEnv mode_env("XBE_REPLAY_MODE", c.mode);
    InitInputRecorder();
    for (uint64_t f = 0; f < 10; ++f) {
      // The first step sets the origin at eff 0, and each later one adds 16666 us.
      Step(f, f == 0 ? 0 : 16'666'000);
      const PadState first = Read(0);
      const bool a = f >= 4 && f < 7;
      EXPECT_EQ(first.analog[kAnalogA], a ? 255 : 0) << c.name << " frame " << f;
      EXPECT_EQ(first.buttons, a ? kPadStart : 0) << c.name << " frame " << f;
      EXPECT_EQ(first.thumb[0], 100 * int(f)) << c.name << " frame " << f;
      // The live pad passed for port 1 is replaced by port 1's own recorded sample, disconnected
      // or holding BACK, and not by port 0's.
      const PadState second = Read(1, PadState{1, 0, kPadStart});
      EXPECT_EQ(second.connected, c.second_pad ? 1 : 0) << c.name << " frame " << f;
      EXPECT_EQ(second.buttons, c.second_pad ? kPadBack : 0) << c.name << " frame " << f;
    }
  }
}

TEST_F(RecorderTest, HybridModeHoldsAPressSkippedBetweenTwoPadsSamples) {
  std::vector<ReplaySample> samples;
  for (uint64_t f = 10; f < 16; ++f) {
    // Frame 10 sits at eff 10000 us and each frame adds 10000; A is pressed only in frame 12, and
    // port 1 holds BACK throughout.
    samples.push_back(Sample(f, (f - 9) * 10000, 0, f == 12 ? 255 : 0));
    samples.push_back(Sample(f, (f - 9) * 10000, kPadBack, 0, 1));
  }
  WriteReplay(samples);
  ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
  InitInputRecorder();
  Step(0, 0);
  Step(1, 10'000'000);
  EXPECT_EQ(Read(0).analog[kAnalogA], 0);
  // eff reaches 40000 us here. The press from skipped frame 12 is still shown, and only on port 0.
  Step(2, 30'000'000);  // lands on frame 13, skipping 11 and 12
  EXPECT_EQ(Read(0).analog[kAnalogA], 255);
  EXPECT_EQ(Read(1).analog[kAnalogA], 0);
  // The held press lasts one more step, at frame 14, and is gone at frame 15.
  Step(3, 10'000'000);
  EXPECT_EQ(Read(0).analog[kAnalogA], 255);
  Step(4, 10'000'000);
  EXPECT_EQ(Read(0).analog[kAnalogA], 0);
  EXPECT_EQ(Read(1).buttons, kPadBack);
}

TEST_F(RecorderTest, EffectiveClockIgnoresLongStalls) {
  InitInputRecorder();
  Step(0);
  Step(1);
  EXPECT_EQ(GetInputEffectiveUs(), 16666u);
  // A 5 s stall adds only 100000 us to the effective clock, so eff is 16666 + 100000 = 116666. The
  // timestamp counts the whole wait: 16666 + 5000000 = 5016666 us.
  Step(2, 5'000'000'000);
  EXPECT_EQ(GetInputEffectiveUs(), 116666u);
  EXPECT_EQ(GetInputTimestampUs(), 5016666u);
  EXPECT_EQ(GetInputFrameId(), 2u);
}

TEST_F(RecorderTest, FrameModeAppliesTheRecordedSampleAndExitsAfterTheLastFrame) {
  std::vector<ReplaySample> samples;
  for (uint64_t f = 0; f < 100; ++f) samples.push_back(Sample(f, f * 16666, uint16_t(f)));
  WriteReplay(samples);
  ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
  ScopedEnv record("XBE_INPUT_RECORD", (dir / "ignored.rec").string());
  // Mode and exit come from the command line; upper-case FRAME is accepted, and frame mode reports
  // 1.
  SetRawCommandLine(u"zemtar --replay-mode FRAME --replay-exit");
  InitInputRecorder();
  ASSERT_TRUE(IsReplayingInput());
  // Replay takes precedence over the XBE_INPUT_RECORD set above, so nothing is recorded and no
  // file appears at close.
  EXPECT_FALSE(IsRecordingInput());
  EXPECT_EQ(GetReplayMode(), 1);
  // Each step applies the sample with its frame id, whatever the clock says.
  for (uint64_t f = 0; f < 100; ++f) {
    EXPECT_FALSE(Step(f, 1'000'000));  // a faster machine
    EXPECT_EQ(Read(0).buttons, uint16_t(f));
  }
  // The exit flag comes on the step after the last recorded frame, 99.
  EXPECT_TRUE(Step(100));
  EXPECT_FALSE(Step(101));  // once
  // Past the end the last sample stays applied, so the pad still reads connected.
  EXPECT_EQ(Read(0).connected, 1);
  CloseInputRecorder();
  EXPECT_FALSE(std::filesystem::exists(dir / "ignored.rec"));
}

TEST_F(RecorderTest, HybridModeHoldsASkippedPressForTwoSteps) {
  WriteReplay({Sample(10, 10000, 0), Sample(11, 20000, 0), Sample(12, 30000, 0, 255),
               Sample(13, 40000, 0), Sample(14, 50000, 0), Sample(15, 60000, 0)});
  ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
  InitInputRecorder();
  // With no mode set, GetReplayMode is 0, the mode this test's name calls hybrid.
  EXPECT_EQ(GetReplayMode(), 0);
  Step(0, 0);  // eff 0: stays on the first sample
  Step(1, 10'000'000);
  EXPECT_EQ(Read(0).analog[kAnalogA], 0);
  Step(2, 30'000'000);  // lands on frame 13, skipping 11 and 12
  EXPECT_EQ(Read(0).analog[kAnalogA], 255);
  Step(3, 10'000'000);
  EXPECT_EQ(Read(0).analog[kAnalogA], 255);
  Step(4, 10'000'000);
  EXPECT_EQ(Read(0).analog[kAnalogA], 0);
}

TEST_F(RecorderTest, TimeModeTakesTheLatestSampleNotAfterNow) {
  // Samples sit at eff 0, 16000, 33000 and 50000 us. At 40000 the latest sample not after it is
  // 33000, giving 4; at 140000 it is 50000, giving 8.
  WriteReplay({Sample(0, 0, 1), Sample(1, 16000, 2), Sample(2, 33000, 4), Sample(3, 50000, 8)});
  ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
  ScopedEnv mode("XBE_REPLAY_MODE", "time");
  InitInputRecorder();
  Step(0, 0);
  EXPECT_EQ(Read(0).buttons, 1);
  Step(1, 40'000'000);
  EXPECT_EQ(Read(0).buttons, 4);
  Step(2, 100'000'000);
  EXPECT_EQ(Read(0).buttons, 8);
}

TEST_F(RecorderTest, BrokenReplayFilesLeaveTheRunInteractive) {
  struct Case {
    std::string bytes;
    const char* what;
  } cases[] = {
      {"XBEREC01", "short header"},
      {std::string("XBEREC02") + std::string(24, '\0'), "wrong magic"},
      {EncodeReplay(ReplayHeader{}, {}).replace(8, 1, "\x02"), "version 2"},
      {EncodeReplay(ReplayHeader{}, {}), "no samples"},
  };
  for (const Case& c : cases) {
    ResetInputRecorderForTest();
    test_support::WriteFile(replay, c.bytes);
    ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
    ScopedEnv record("XBE_INPUT_RECORD", (dir / "ignored.rec").string());
    InitInputRecorder();
    // A file that fails to load leaves both replay and recording off, even with XBE_INPUT_RECORD
    // set.
    EXPECT_FALSE(IsReplayingInput()) << c.what;
    EXPECT_FALSE(IsRecordingInput()) << c.what;
  }
}

TEST_F(RecorderTest, APartialTailIsDroppedAndFrameCountIsDerived) {
  std::string bytes = EncodeReplay(ReplayHeader{}, {Sample(0, 0, 1), Sample(41, 10, 2)});
  // 43 bytes after two whole samples are dropped as a partial tail, and the read still returns
  // kOk.
  bytes += std::string(43, '\x7F');
  test_support::WriteFile(replay, bytes);
  ReplayHeader header;
  std::vector<ReplaySample> samples;
  ASSERT_EQ(ReadReplayFile(replay.string(), &header, &samples), ReplayReadResult::kOk);
  EXPECT_EQ(samples.size(), 2u);
  ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
  // Options written in the --name=value form.
  SetRawCommandLine(u"zemtar --replay-mode=frame --replay-exit=1");
  InitInputRecorder();
  // The header's frame_count is 0, so the last frame is taken from the samples, 41, and the exit
  // comes at step 42.
  EXPECT_FALSE(Step(41));
  EXPECT_TRUE(Step(42));
}

// A cut file and another title's file still replay, and the log says so.
TEST_F(RecorderTest, ACutOrForeignReplayIsLogged) {
  GameDescriptor descriptor;
  descriptor.title_id = 0x5A520016;
  SetGameDescriptorForTest(&descriptor);
  struct Case {
    const char* name;
    uint32_t title_id;
    size_t tail;
    const char* line;
  } cases[] = {
      {"whole, this title", 0x5A520016, 0, nullptr},
      {"cut mid-sample", 0x5A520016, 20, "is cut short: dropped 20 bytes of a partial sample after 1 samples"},
      {"another title", 0x4D530004, 0, "was recorded for title 4D530004, not this game (5A520016)"},
  };
  for (const Case& c : cases) {
    ResetInputRecorderForTest();
    TempDir logs;
    // Each case logs into its own directory, so a line from one case cannot satisfy the next.
    OpenLog(logs.path().string(), "rec", false);
    ReplayHeader header;
    header.title_id = c.title_id;
    // c.tail extra bytes after one whole sample make a cut file; the expected line shows all 20
    // are dropped as a partial sample.
    test_support::WriteFile(replay, EncodeReplay(header, {Sample(0, 0, kPadStart)}) + std::string(c.tail, '\1'));
    ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
    InitInputRecorder();
    EXPECT_TRUE(IsReplayingInput()) << c.name;
    const std::string log = test_support::ReadFile(logs / "rec.log");
    CloseLogForTest();
    if (c.line == nullptr) {
      // A whole file for this title writes no replay warning line at all.
      EXPECT_EQ(log.find("input_rec: replay "), std::string::npos) << c.name << "\n" << log;
    } else {
      EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
    }
  }
  SetGameDescriptorForTest(nullptr);
}

TEST_F(RecorderTest, OutOfOrderSamplesReplayToTheLargestFrame) {
  // The frame-30 sample comes before frame 2 in the file. Lookup is by frame id, and the exit
  // waits for frame 30, the largest, not the last one written.
  WriteReplay({Sample(0, 0, 1), Sample(1, 16000, 2), Sample(30, 500000, 8), Sample(2, 33000, 4)});
  ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
  SetRawCommandLine(u"zemtar --replay-mode frame --replay-exit");
  InitInputRecorder();
  EXPECT_FALSE(Step(0));
  EXPECT_EQ(Read(0).buttons, 1);
  EXPECT_FALSE(Step(2));
  EXPECT_EQ(Read(0).buttons, 4);
  EXPECT_FALSE(Step(3));  // frame 3 is before the largest recorded frame
  EXPECT_FALSE(Step(30));
  EXPECT_EQ(Read(0).buttons, 8);
  EXPECT_TRUE(Step(31));
}

TEST_F(RecorderTest, OptionsPreferTheCommandLine) {
  ScopedEnv exit_env("XBE_REPLAY_EXIT", "1");
  ScopedEnv mode_env("XBE_REPLAY_MODE", "frame");
  // --replay-exit=0 beats the environment's 1. --replay-mode has no value, so it is skipped and
  // the environment's frame is used.
  SetRawCommandLine(u"zemtar --replay-exit=0 --replay-mode");
  EXPECT_FALSE(InputSwitchValue("--replay-exit", "XBE_REPLAY_EXIT"));
  EXPECT_EQ(InputOptionValue("--replay-mode", "XBE_REPLAY_MODE"), "frame");  // no value: skipped
  SetRawCommandLine(u"zemtar --state-log a.json --state-log=b.json");
  // Of two occurrences, the first one wins.
  EXPECT_EQ(InputOptionValue("--state-log", "XBE_STATE_LOG"), "a.json");
  SetRawCommandLine(u"zemtar");
  // With no switch on the command line, XBE_REPLAY_EXIT=1 turns the switch on.
  EXPECT_TRUE(InputSwitchValue("--replay-exit", "XBE_REPLAY_EXIT"));
}

// Probe that marks combat active and fills the values the second log line checks.
void BusyProbe(StateLogGameProbe* out) {
  out->phase = "gameplay_active";
  out->has_combat = true;
  out->ammo_reserve = 40;
  out->health = 75.5f;
}

TEST_F(RecorderTest, StateLogWritesOneLinePerStepWithRumblePeaks) {
  ScopedEnv log_env("XBE_STATE_LOG", (dir / "logs" / "state.jsonl").string());
  InitInputRecorder();
  ASSERT_TRUE(IsStateLogEnabled());
  // Step(0, 0) writes the first line at timestamp and eff 0.
  Step(0, 0);
  RecordRumble(0, 9000, 100);
  RecordRumble(0, 0, 0);  // a pulse between two frames
  RecordRumble(1, 5000, 5000);
  SetGameStateProbe(BusyProbe);
  Step(1);
  Step(2);
  SetGameStateProbe(nullptr);
  CloseInputRecorder();
  Step(3);  // the renderer presents once more after the shutdown hook
  // Nothing is written after close, so the three steps before it give exactly three lines.
  EXPECT_FALSE(IsStateLogEnabled());
  const std::string text = test_support::ReadFile(dir / "logs" / "state.jsonl");
  std::vector<std::string> lines;
  // Only text ending in a newline counts as a line.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "{\"frame_id\":0,\"timestamp_us\":0,\"eff_us\":0,\"mode\":\"live\","
            "\"phase\":\"title_menu\",\"state\":0,\"in_shell\":1,\"fmv_active\":0,"
            "\"sim_elapsed_s\":0.0000,\"g_frame\":0,\"pad_buttons\":0,\"pad_lx\":0,\"pad_ly\":0,"
            "\"pad_rx\":0,\"pad_ry\":0,\"pad_lt\":0,\"pad_rt\":0,\"rumble_left\":0,"
            "\"rumble_right\":0,\"input_device\":\"mkb\",\"cursor_captured\":false,"
            "\"os_cursor_visible\":true,\"overlay_open\":false,\"window_focused\":true,"
            "\"mouse_dx\":0,\"mouse_dy\":0,\"d_yaw\":0.000000,\"d_pitch\":0.000000,"
            "\"wasd_x\":0.00000,\"wasd_y\":0.00000,\"wasd_mag\":0.00000,"
            "\"mouse_invert_y\":false,\"mouse_raw_aim\":true,\"mouse_sens\":1.0000,"
            "\"cm_per_360\":0.0000,\"wheel_pulse\":0,\"esc_pulse\":false,"
            "\"mkb_hook_bypassed\":false}");
  EXPECT_NE(lines[1].find("\"phase\":\"gameplay_active\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"rumble_left\":9000,\"rumble_right\":100,"), std::string::npos);
  // With has_combat set, health, vrel and ammo_reserve close the line, and ammo_clip is not
  // written for this probe.
  EXPECT_NE(lines[1].find(",\"health\":75.500,\"vrel\":0.000,\"ammo_reserve\":40}"), std::string::npos);
  EXPECT_EQ(lines[1].find("ammo_clip\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"rumble_left\":0,\"rumble_right\":0,"), std::string::npos);
}

TEST(StateLogLine, OptionalGroupsFollowTheirConditions) {
  StateLogFrame frame;
  StateLogGameProbe game;
  StateLogMkbProbe mkb;
  game.has_player = true;
  // A NaN position drops the player group even though has_player is set.
  game.player_x = std::nanf("");
  game.has_anim = true;
  game.melee_timer = 0.0f;
  game.has_guest_invert = true;
  mkb.ui_screen = "main_menu";
  mkb.ui_hovered_idx = 2;
  mkb.ui_item_count = 5;
  const std::string line = FormatStateLogLine(frame, game, mkb);
  EXPECT_EQ(line.find("player_x"), std::string::npos);
  // melee_timer is written at 0 but left out once it is negative, below; the line ends with the ui
  // fields and a newline.
  EXPECT_NE(line.find("\"mkb_reload_count\":0,\"melee_timer\":0.0000,\"guest_invert_y\":false,"
                      "\"ui_screen\":\"main_menu\",\"ui_hovered_idx\":2,\"ui_item_count\":5}\n"),
            std::string::npos);
  game.melee_timer = -1.0f;
  EXPECT_EQ(FormatStateLogLine(frame, game, mkb).find("melee_timer"), std::string::npos);
}

TEST_F(RecorderTest, AReplayedFrameLogsTheReplayedPad) {
  WriteReplay({Sample(0, 0, kPadStart)});
  ScopedEnv replay_env("XBE_INPUT_REPLAY", replay.string());
  ScopedEnv log_env("XBE_STATE_LOG", (dir / "state.jsonl").string());
  InitInputRecorder();
  Step(0);
  CloseInputRecorder();
  const std::string text = test_support::ReadFile(dir / "state.jsonl");
  EXPECT_NE(text.find("\"mode\":\"replay\""), std::string::npos);
  // 16 is the START value of the replayed sample, not of a live read; a replayed step also logs
  // the mouse and keyboard hook as bypassed.
  EXPECT_NE(text.find("\"pad_buttons\":16,"), std::string::npos);
  EXPECT_NE(text.find("\"mkb_hook_bypassed\":true"), std::string::npos);
}

}  // namespace
