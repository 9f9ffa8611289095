// The real program on the built-in demo disc, as child processes in a
// program folder of their own, headless, with software Vulkan: a run with
// --record-input and --state-log, then a run replaying that recording.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ChildResult;
using test_support::ReadFile;

// Keeps only the pieces that end in a newline, so "a\nb" yields just "a".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// The value text of "key": in one JSON line.
std::string Value(const std::string& line, const std::string& key) {
  // start steps past the quote, key, quote and colon. The value runs to the next comma or brace,
  // so {"mode":"record"} gives "record" with its quotes; a missing key gives "".
  const size_t at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  const size_t start = at + key.size() + 3;
  return line.substr(start, line.find_first_of(",}", start) - start);
}

class RecordReplayProgramChildProcessTest : public ::testing::Test {
 protected:
  // The log checked at the end of the test is read from this folder.
  void SetUp() override { test_support::MakeProgramFolder(ZEMTAR_BIN_DIR, program()); }
  fs::path program() { return dir_.path() / "program"; }
  fs::path out() { return dir_.path(); }

  // Each run gets its own scratch folder under out(), with a run directory used as
  // XDG_RUNTIME_DIR. It always loads the demo image through --iso, then appends the test's
  // arguments and its own environment entries, and waits up to 300 seconds.
  ChildResult Run(const std::string& name, std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    const fs::path scratch = out() / name;
    fs::create_directories(scratch / "run");
    std::vector<std::string> argv = {(program() / "Zemtar").string(), "--iso",
                                     (fs::path(ZEMTAR_BIN_DIR) / "demo" / "zemtar_demo.xiso.iso").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert(env.end(), {{"XBE_EXE_DIR", program().string()},
                           {"XBE_HEADLESS", "1"},
                           {"XBE_AUTO_START", "1"},
                           {"XDG_RUNTIME_DIR", (scratch / "run").string()},
                           {"SDL_AUDIODRIVER", "dummy"},
                           {"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}});
    return test_support::RunChild(program() / "Zemtar", argv, env, scratch, std::chrono::seconds(300));
  }

  test_support::TempDir dir_;
};

TEST_F(RecordReplayProgramChildProcessTest, RecordingReplaysFrameByFrameAndBothRunsWriteTheStateLog) {
  // EXIT 40 matches the 41 state-log lines for frames 0 to 40 that are checked below.
  std::ofstream(out() / "script.txt") << "PAD 10 20 A\nEXIT 40\n";
  const ChildResult recorded = Run("record", {"--record-input", (out() / "run.rec").string(), "--state-log",
                                              (out() / "record.jsonl").string()},
                                   {{"XBE_AUTOTEST_SCRIPT", (out() / "script.txt").string()},
                                    {"XBE_AUTOTEST_OUT_DIR", out().string()}});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  const std::string recording = ReadFile(out() / "run.rec");
  ASSERT_GE(recording.size(), 32u);
  EXPECT_EQ(recording.substr(0, 8), "XBEREC01");
  const std::vector<std::string> record_log = Lines(ReadFile(out() / "record.jsonl"));
  ASSERT_EQ(record_log.size(), 41u);  // frames 0 .. 40, one JSON line each
  for (const std::string& line : record_log) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    EXPECT_EQ(Value(line, "mode"), "\"record\"");
  }

  // The replay, frame by frame, ends by itself and cleanly once the game
  // had the last recorded frame's input: one frame after it.
  const ChildResult replayed =
      Run("replay", {"--replay-input", (out() / "run.rec").string(), "--replay-mode", "frame", "--replay-exit",
                     "--state-log", (out() / "replay.jsonl").string()});
  ASSERT_EQ(replayed.exit_code, 0) << replayed.err;
  const std::vector<std::string> replay_log = Lines(ReadFile(out() / "replay.jsonl"));
  // Only the first 41 replay lines are compared, by frame id and pad values; the extra line is the
  // frame after the last recorded one.
  ASSERT_EQ(replay_log.size(), record_log.size() + 1);
  for (size_t i = 0; i < record_log.size(); ++i) {
    EXPECT_EQ(Value(replay_log[i], "mode"), "\"replay\"");
    EXPECT_EQ(Value(replay_log[i], "frame_id"), Value(record_log[i], "frame_id"));
    for (const char* key : {"pad_buttons", "pad_lx", "pad_ly", "pad_lt", "pad_rt"})
      EXPECT_EQ(Value(replay_log[i], key), Value(record_log[i], key)) << key << " at " << i;
  }
  // Besides exiting with 0, the replay must log that it completed.
  EXPECT_NE(ReadFile(program() / "logs" / "zemtar.log").find("input_rec: replay complete"), std::string::npos);
}

}  // namespace
