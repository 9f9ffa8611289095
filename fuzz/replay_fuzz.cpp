// Input replay files ("XBEREC01"): read, then replayed in every mode for a
// run of frames whose lengths vary, the pads read after each step.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/command_line.h"
#include "fuzz/fuzz_file.h"
#include "input/input_recorder.h"
#include "input/replay_file.h"

namespace {

int64_t now_ns = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::WriteInput("replay.rec", data, size);
  ReplayHeader header;
  std::vector<ReplaySample> samples;
  ReadReplayFile(path, &header, &samples);

  // The frames a run presents: steady, then the recorded frames (the frame
  // counter only grows), so that replay lands on and jumps past samples.
  std::vector<uint64_t> frames;
  for (uint64_t f = 0; f < 24; ++f) frames.push_back(f);
  for (size_t i = 0; i < samples.size() && i < 24; ++i) frames.push_back(samples[i].frame_id);
  std::sort(frames.begin(), frames.end());

  static bool prepared = [] {
    SetRawCommandLine(u"zemtar");
    unsetenv("XBE_INPUT_RECORD");
    unsetenv("XBE_STATE_LOG");
    unsetenv("XBE_AUTOTEST_SCRIPT");
    setenv("XBE_REPLAY_EXIT", "1", 1);
    return true;
  }();
  (void)prepared;
  setenv("XBE_INPUT_REPLAY", path.c_str(), 1);
  for (const char* mode : {"hybrid", "frame", "time"}) {
    setenv("XBE_REPLAY_MODE", mode, 1);
    ResetInputRecorderForTest();
    SetInputRecorderClockForTest([] { return now_ns; });
    now_ns = 1'000'000'000;
    InitInputRecorder();
    for (size_t i = 0; i < frames.size(); ++i) {
      // 1 to 64 ms per frame, from the input's bytes.
      now_ns += int64_t(1 + (size != 0 ? data[i % size] % 64 : 16)) * 1'000'000;
      std::u16string capture;
      bool exit = false;
      StepInputRecorder(frames[i], &capture, &exit);
      for (uint32_t port = 0; port < 4; ++port) {
        PadState pad;
        RecordOrReplayPad(port, pad);
      }
      if (exit) break;
    }
    CloseInputRecorder();
  }
  ResetInputRecorderForTest();
  return 0;
}
