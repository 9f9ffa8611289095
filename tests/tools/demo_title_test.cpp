// The built-in demo title, run by the real program as a child process in a
// program folder of its own, headless, with a test script, SDL's disk audio
// driver and software Vulkan: its frames, its tone, its hard-disk file, and
// two instances finding each other over system link.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_folder_suite.h"
#include "tests/support/system_link_port.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ChildResult;
using test_support::ReadFile;

// A 32-bit BMP as the capture writes it.
struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  uint32_t offset = 0;
  bool top_down = false;

  bool Load(const fs::path& path) {
    const std::string file = ReadFile(path);
    if (file.size() < 54 || file.compare(0, 2, "BM") != 0) return false;
    bytes.assign(file.begin(), file.end());
    std::memcpy(&offset, &bytes[10], 4);
    int32_t h;
    std::memcpy(&width, &bytes[18], 4);
    std::memcpy(&h, &bytes[22], 4);
    top_down = h < 0;
    height = std::abs(h);
    return bytes.size() >= offset + size_t(width) * height * 4;
  }
  // The ARGB colour at guest pixel (x, y) of the 640x480 frame.
  uint32_t At(int x, int y) const {
    const int px = x * width / 640, py = y * height / 480;
    const int row = top_down ? py : height - 1 - py;
    const uint8_t* p = &bytes[offset + (size_t(row) * width + px) * 4];
    return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
  }
};

constexpr uint32_t kBackground = 0xFF102030;
constexpr uint32_t kQuad1Before = 0xFFE04010;
constexpr uint32_t kQuad1After = 0xFF10E040;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;

class DemoTitleChildProcessTest : public test_support::ProgramFolderSuite {
 protected:
  // Runs the demo with `script` (its captures land in `out`) and more
  // arguments; the runtime folder (the game-code lock) is out/run unless given.
  ChildResult Run(const std::string& script, const fs::path& out, std::vector<std::string> args = {},
                  fs::path runtime = {}) {
    if (runtime.empty()) runtime = out / "run";
    fs::create_directories(out);
    fs::create_directories(runtime);
    std::ofstream(out / "script.txt") << script;
    std::vector<std::string> argv = {(program() / "Zemtar").string(), "--iso",
                                     (fs::path(ZEMTAR_BIN_DIR) / "demo" / "zemtar_demo.xiso.iso").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::RunChild(program() / "Zemtar", argv,
                                  {{"XBE_EXE_DIR", program().string()},
                                   {"XBE_HEADLESS", "1"},
                                   {"XBE_AUTO_START", "1"},
                                   {"XBE_AUTOTEST_SCRIPT", (out / "script.txt").string()},
                                   {"XBE_AUTOTEST_OUT_DIR", out.string()},
                                   {"XDG_RUNTIME_DIR", runtime.string()},
                                   {"SDL_AUDIODRIVER", "disk"},
                                   {"SDL_DISKAUDIOFILE", (out / "audio.raw").string()},
                                   {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
                                  out, std::chrono::seconds(400));  // a first start builds the game code
  }

  test_support::TempDir scratch_;
};

// The frequency of the loudest channel from its whole periods (upward zero
// crossing to the next), and its peak. A period within a tenth of the median
// counts; one cut by the silence the device plays when the output queue runs
// dry on a loaded machine does not, as that silence says nothing of the pitch.
struct Tone {
  double hz = 0;
  float peak = 0;
  size_t periods = 0;  // periods measured
  size_t cut = 0;      // periods left out
};
Tone MeasureTone(const std::string& raw, int channels, int rate) {
  std::vector<float> samples(raw.size() / 4);
  std::memcpy(samples.data(), raw.data(), samples.size() * 4);
  Tone best;
  for (int c = 0; c < channels; ++c) {
    float peak = 0;
    std::vector<long> crossings;
    for (size_t i = channels + c; i < samples.size(); i += channels) {
      peak = std::max(peak, std::fabs(samples[i]));
      if (samples[i - channels] < 0 && samples[i] >= 0) crossings.push_back(long(i / channels));
    }
    if (peak <= best.peak || crossings.size() < 3) continue;
    std::vector<long> periods;
    for (size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
    std::vector<long> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const long median = sorted[sorted.size() / 2];
    long kept = 0, length = 0;
    for (long period : periods) {
      if (std::labs(period - median) * 10 > median) continue;
      ++kept;
      length += period;
    }
    best = {double(kept) * rate / double(length), peak, size_t(kept), periods.size() - size_t(kept)};
  }
  return best;
}

TEST_F(DemoTitleChildProcessTest, PlaysTheToneWritesTheHardDiskAndEndsWhenTheScriptSays) {
  const ChildResult run = Run("EXIT 90\n", scratch_.path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(ReadFile(program() / "hdd" / "E" / "demo_save.txt").find("built-in demo disc"), std::string::npos);
  // SDL's disk driver: 32-bit float frames of the output's channels at 48 kHz.
  const std::string log = ReadFile(program() / "logs" / "zemtar.log");
  int channels = 2;
  if (const size_t at = log.find(" device channels"); at != std::string::npos) {
    const size_t start = log.rfind(' ', at - 1);
    channels = std::stoi(log.substr(start + 1, at - start - 1));
  }
  const Tone tone = MeasureTone(ReadFile(scratch_.path() / "audio.raw"), channels, 48000);
  EXPECT_NEAR(tone.hz, 440.0, 2.0) << log;
  EXPECT_GT(tone.peak, 0.1f);
  // Most of the run is a steady tone (a sanitized build at a load of 25 cut
  // about one period in 25).
  EXPECT_GT(tone.periods, 200u);
  EXPECT_LT(tone.cut, tone.periods) << tone.cut << " of " << tone.periods + tone.cut << " periods cut";
}

// The scene's colours at the shapes' centres and the texture's quadrants, in
// a frame before and one after port 0's A press. A loopback instance of its
// own, so that no other copy on this machine (LAN broadcasts included) turns
// its link quad green.
TEST_F(DemoTitleChildProcessTest, DrawsTheSceneAndAnswersThePad) {
  const ChildResult run = Run("CAPTURE 20 before.bmp\nPAD 30 40 A\nCAPTURE 60 after.bmp\nEXIT 70\n", scratch_.path(),
                              {"--instance", "8"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Capture before, after;
  ASSERT_TRUE(before.Load(scratch_.path() / "before.bmp"));
  ASSERT_TRUE(after.Load(scratch_.path() / "after.bmp"));
  struct Case {
    const char* name;
    int x, y;
    uint32_t before, after;
  } cases[] = {
      {"background top left", 20, 20, kBackground, kBackground},
      {"background between the quads", 320, 240, kBackground, kBackground},
      {"background bottom right", 620, 470, kBackground, kBackground},
      {"quad 1", 160, 240, kQuad1Before, kQuad1After},
      {"quad 1 near its corner", 45, 125, kQuad1Before, kQuad1After},
      {"texture top left", 420, 180, kWhite, kWhite},
      {"texture top right", 540, 180, kBlue, kBlue},
      {"texture bottom left", 420, 300, kBlue, kBlue},
      {"texture bottom right", 540, 300, kWhite, kWhite},
      {"link quad alone", 615, 35, kRed, kRed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(before.At(c.x, c.y), c.before) << c.name;
    EXPECT_EQ(after.At(c.x, c.y), c.after) << c.name;
  }
  // c0 = (0.125, 0.75, 0.25, 1.0), within a step of rounding.
  const uint32_t program = after.At(320, 430);
  EXPECT_NEAR(int((program >> 16) & 0xFF), 32, 1);
  EXPECT_NEAR(int((program >> 8) & 0xFF), 191, 1);
  EXPECT_NEAR(int(program & 0xFF), 64, 1);
}

// BACK+L3 on the first pad opens the overlay over the running demo and
// closes it again; the scene does not change in between (a loopback instance
// of its own, so no other copy's broadcast turns the link quad green meanwhile).
TEST_F(DemoTitleChildProcessTest, PadChordOpensAndClosesTheOverlayInTheCapturedFrames) {
  const ChildResult run = Run(
      "CAPTURE 20 plain.bmp\nPAD 30 40 BACK,L3\nCAPTURE 60 open.bmp\nPAD 70 80 BACK,L3\nCAPTURE 100 closed.bmp\n"
      "EXIT 110\n",
      scratch_.path(), {"--no-shader-cache", "--instance", "6"});  // the overlay needs no ahead-of-time compile
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Capture plain, open, closed;
  ASSERT_TRUE(plain.Load(scratch_.path() / "plain.bmp"));
  ASSERT_TRUE(open.Load(scratch_.path() / "open.bmp"));
  ASSERT_TRUE(closed.Load(scratch_.path() / "closed.bmp"));
  // The window sits in the middle of the frame, over both quads' edges:
  // count the points of its area that differ from the plain frame.
  const auto changed = [&plain](const Capture& frame) {
    int count = 0;
    for (int y = 140; y < 340; y += 8)
      for (int x = 200; x < 440; x += 8) count += frame.At(x, y) != plain.At(x, y) ? 1 : 0;
    return count;
  };
  constexpr int kPoints = 25 * 30;
  EXPECT_GT(changed(open), kPoints * 9 / 10);
  EXPECT_EQ(changed(closed), 0);
  // Outside the window the game's frame stays as it was.
  for (const auto& [x, y] : {std::pair{615, 35}, std::pair{620, 470}, std::pair{45, 125}})
    EXPECT_EQ(open.At(x, y), plain.At(x, y)) << x << "," << y;
}

// A run recorded and then replayed frame by frame shows the same frames; the
// replay's A press comes from the recording alone.
TEST_F(DemoTitleChildProcessTest, ReplayReproducesTheRecordedFrames) {
  const fs::path recording = scratch_.path() / "run.xberec";
  const fs::path first = scratch_.path() / "first", second = scratch_.path() / "second";
  const std::vector<std::string> alone = {"--instance", "7"};
  std::vector<std::string> record = alone, replay = alone;
  record.insert(record.end(), {"--record-input", recording.string()});
  replay.insert(replay.end(), {"--replay-input", recording.string(), "--replay-mode", "frame"});
  const ChildResult recorded = Run("CAPTURE 20 a.bmp\nPAD 30 40 A\nCAPTURE 60 b.bmp\nEXIT 70\n", first, record);
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  const ChildResult replayed = Run("CAPTURE 20 a.bmp\nCAPTURE 60 b.bmp\nEXIT 70\n", second, replay);
  ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
  for (const char* name : {"a.bmp", "b.bmp"}) {
    const std::string recorded_frame = ReadFile(first / name), replayed_frame = ReadFile(second / name);
    ASSERT_FALSE(recorded_frame.empty()) << name;
    EXPECT_TRUE(recorded_frame == replayed_frame) << name;
  }
  Capture before, after;
  ASSERT_TRUE(before.Load(second / "a.bmp"));
  ASSERT_TRUE(after.Load(second / "b.bmp"));
  EXPECT_EQ(before.At(160, 240), kQuad1Before);
  EXPECT_EQ(after.At(160, 240), kQuad1After);
}

// A short press, recorded while the controller-port watcher polls the empty
// ports 1-3, reaches port 0 again in a frame-by-frame replay: the quad turns
// green, and the recording holds no sample for a port that never had a pad.
TEST_F(DemoTitleChildProcessTest, AShortRecordedPressReplaysOnTheFirstController) {
  const fs::path recording = scratch_.path() / "short.xberec";
  const fs::path first = scratch_.path() / "first", second = scratch_.path() / "second";
  const ChildResult recorded = Run("CAPTURE 30 a.bmp\nPAD 40 45 A\nCAPTURE 60 b.bmp\nEXIT 70\n", first,
                                   {"--instance", "5", "--record-input", recording.string()});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  const std::string file = ReadFile(recording);
  ASSERT_GT(file.size(), 32u);
  ASSERT_EQ((file.size() - 32) % 44, 0u);
  size_t port0 = 0, others = 0;
  for (size_t at = 32; at < file.size(); at += 44) (file[at + 24] == 0 ? port0 : others) += 1;
  EXPECT_GE(port0, 70u);
  EXPECT_EQ(others, 0u);

  const ChildResult replayed =
      Run("CAPTURE 30 a.bmp\nCAPTURE 60 b.bmp\nEXIT 70\n", second,
          {"--instance", "5", "--replay-input", recording.string(), "--replay-mode", "frame"});
  ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
  Capture before, after;
  ASSERT_TRUE(before.Load(second / "a.bmp"));
  ASSERT_TRUE(after.Load(second / "b.bmp"));
  EXPECT_EQ(before.At(160, 240), kQuad1Before);
  EXPECT_EQ(after.At(160, 240), kQuad1After);
}

// Two loopback instances on one machine, sharing the runtime folder as two
// starts by one user do, hear each other's broadcasts. A first short run
// builds the game code and fills the shader caches, so that the two start
// together and overlap for several of their once-a-second broadcasts even
// on a loaded machine.
TEST_F(DemoTitleChildProcessTest, TwoInstancesTurnEachOthersLinkQuadGreen) {
  for (int instance : {1, 2}) {
    if (test_support::SystemLinkPortHolder(instance).error() == EADDRINUSE)
      GTEST_SKIP() << "a program outside the test holds port 3074 on 127.0.0." << instance;
  }
  const fs::path one = scratch_.path() / "one", two = scratch_.path() / "two", run = scratch_.path() / "run";
  ASSERT_EQ(Run("EXIT 5\n", scratch_.path() / "warm", {"--instance", "3"}, run).exit_code, 0);
  const std::string script = "CAPTURE 360 link.bmp\nEXIT 370\n";
  auto first = std::async(std::launch::async, [&] { return Run(script, one, {"--instance", "1"}, run); });
  auto second = std::async(std::launch::async, [&] { return Run(script, two, {"--instance", "2"}, run); });
  const ChildResult a = first.get(), b = second.get();
  ASSERT_EQ(a.exit_code, 0) << a.err;
  ASSERT_EQ(b.exit_code, 0) << b.err;
  for (const fs::path& out : {one, two}) {
    Capture frame;
    ASSERT_TRUE(frame.Load(out / "link.bmp")) << out;
    EXPECT_EQ(frame.At(615, 35), kGreen) << out;
    EXPECT_EQ(frame.At(160, 240), kQuad1Before) << out;
  }
}

}  // namespace
