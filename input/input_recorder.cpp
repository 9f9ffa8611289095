/*
 * Records, replays and logs controller input frame by frame. InitInputRecorder reads command-line
 * options or environment variables once and chooses replay (which wins over recording) or
 * recording, plus an optional state log. StepInputRecorder runs once per frame: it advances a wall
 * clock and a capped effective clock, then turns the port reads gathered by RecordOrReplayPad into
 * samples, or moves the replay cursor, and writes a log line. RecordOrReplayPad sits in the pad
 * read path and either substitutes the replayed state or captures the live one. CloseInputRecorder
 * writes the recording and closes the log; shared fields live in one heap Recorder under its
 * mutex.
 */
#include "input/input_recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "base/command_line.h"
#include "base/log.h"
#include "input/autotest_script.h"
#include "input/replay_file.h"
#include "input/script_text.h"
#include "title/game_descriptor.h"

namespace {

// Hybrid walks the samples by effective time and holds short presses; frame walks them by frame
// id; time walks them by effective time without the hold.
constexpr uint8_t kModeHybrid = 0, kModeFrame = 1, kModeTime = 2;
// The effective clock advances at most 100 ms per step, so a 2 s stall counts as 100 ms and
// time-based replay is not thrown ahead.
constexpr uint64_t kMaxStepUs = 100000;

struct Recorder {
  std::atomic<bool> initialised{false};
  std::atomic<bool> recording{false}, replaying{false}, state_log{false};
  bool replay_exit = false, exit_requested = false, closed = false;
  std::atomic<uint8_t> mode{kModeHybrid};
  std::string record_path, replay_path, state_log_path;  // UTF-8
  std::FILE* log_file = nullptr;

  bool started = false;
  int64_t start_ns = 0, last_ns = 0;
  std::atomic<uint64_t> frame_id{0}, timestamp_us{0}, eff_us{0};

  // Per port, the reads since the last step merged into one, and the last sample written, which is
  // repeated when a port is not read.
  PadState pending[4];
  bool pending_set[4] = {};
  PadState last_recorded[4];
  std::vector<ReplaySample> recorded;

  std::vector<ReplaySample> loaded;
  uint64_t frame_count = 0, last_eff_us = 0;
  size_t cursor = 0;
  bool replay_started = false;  // a step has applied samples
  PadState replay_base[4];      // each port's latest sample, before the hybrid hold
  PadState replay_pad[4];
  // The hybrid hold: presses that a replay step skipped over, kept on port 0 for a few more steps.
  uint16_t held_buttons = 0;
  uint8_t held_analog[8] = {};
  int32_t hold_frames = 0;

  // Live port 0 and the game's current rumble, kept only for the state log; the peaks catch rumble
  // that started and ended between lines.
  PadState live_port0;
  uint16_t rumble_left = 0, rumble_right = 0;
  std::atomic<uint16_t> peak_left{0}, peak_right{0};
  std::atomic<StateLogGameProbeFn> game_probe{nullptr};
  std::atomic<StateLogMkbProbeFn> mkb_probe{nullptr};

  std::mutex mutex;
  std::function<int64_t()> clock;
};

// Allocated once and replaced only by ResetInputRecorderForTest.
Recorder* recorder = new Recorder;  // replaced by ResetInputRecorderForTest

int64_t NowNs(const Recorder& r) {
  // A test clock, when set, replaces the steady clock, which makes the time steps repeatable.
  if (r.clock) return r.clock();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* ModeName(uint8_t mode) {
  return mode == kModeFrame ? "frame" : mode == kModeTime ? "time" : "hybrid";
}

void RaisePeak(std::atomic<uint16_t>& peak, uint16_t value) {
  uint16_t seen = peak.load();
  // On failure compare_exchange_weak reloads seen, so the loop ends once the stored peak is at
  // least value.
  while (seen < value && !peak.compare_exchange_weak(seen, value)) {
  }
}

bool CreateParentFolders(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name needs no folder. Callers ignore the result: a failed create shows up as the
  // following fopen failing and logging.
  if (parent.empty()) return true;
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  return !error;
}

ReplaySample SampleOf(const Recorder& r, uint32_t port, const PadState& pad) {
  ReplaySample s;
  s.frame_id = r.frame_id;
  s.timestamp_us = r.timestamp_us;
  s.eff_us = r.eff_us;
  s.port = uint8_t(port);
  s.connected = pad.connected;
  s.buttons = pad.buttons;
  std::copy(pad.analog, pad.analog + 8, s.analog);
  std::copy(pad.thumb, pad.thumb + 4, s.thumb);
  return s;
}

void LoadReplay(Recorder& r) {
  ReplayHeader header;
  size_t tail_bytes = 0;
  const ReplayReadResult result = ReadReplayFile(r.replay_path, &header, &r.loaded, &tail_bytes);
  // Open failure and a bad header both leave replaying off, so live input is used.
  if (result == ReplayReadResult::kOpenFailed) {
    LogPrint(kLogError, "input_rec: failed to open replay file %s", r.replay_path.c_str());
    return;
  }
  if (result == ReplayReadResult::kBadHeader) {
    LogPrint(kLogError, "input_rec: invalid replay header in %s", r.replay_path.c_str());
    r.loaded.clear();
    return;
  }
  // Both still replay: a cut file up to its last whole sample, another
  // title's file as it stands; the log says why the run may not match.
  if (tail_bytes != 0)
    LogPrint(kLogError, "input_rec: replay %s is cut short: dropped %zu bytes of a partial sample after %zu samples",
             r.replay_path.c_str(), tail_bytes, r.loaded.size());
  const uint32_t title_id = GetGameDescriptor().title_id;
  if (title_id != 0 && header.title_id != title_id)
    LogPrint(kLogError, "input_rec: replay %s was recorded for title %08X, not this game (%08X)",
             r.replay_path.c_str(), header.title_id, title_id);
  // Samples are recorded in frame order, but a file may hold them otherwise:
  // the replay walks them in frame order and ends after the largest frame.
  std::stable_sort(r.loaded.begin(), r.loaded.end(),
                   [](const ReplaySample& a, const ReplaySample& b) { return a.frame_id < b.frame_id; });
  r.frame_count = header.frame_count;
  // After sorting, the last sample has the largest frame, so samples up to frame 499 with no
  // header count give 500 frames.
  if (!r.loaded.empty() && r.frame_count == 0) r.frame_count = r.loaded.back().frame_id + 1;
  r.last_eff_us = 0;
  for (const ReplaySample& s : r.loaded) r.last_eff_us = std::max(r.last_eff_us, s.eff_us);
  r.cursor = 0;
  r.replay_started = false;
  r.replay_base[0] = PadState{};
  r.replay_base[0].connected = 1;
  r.replay_pad[0] = r.replay_base[0];
  LogPrint(kLogInfo,
           "input_rec: loaded replay %s (samples=%zu frames=%llu eff_ms=%.1f mode=%s exit=%d)",
           r.replay_path.c_str(), r.loaded.size(), (unsigned long long)r.frame_count,
           r.last_eff_us / 1000.0, ModeName(r.mode), r.replay_exit ? 1 : 0);
  // An empty file also leaves replay off.
  r.replaying = !r.loaded.empty();
}

void OpenStateLog(Recorder& r) {
  CreateParentFolders(r.state_log_path);
  // The log is truncated on open; if it cannot be opened, state_log stays off and no lines are
  // written.
  r.log_file = std::fopen(r.state_log_path.c_str(), "wb");
  if (r.log_file == nullptr) {
    LogPrint(kLogError, "input_rec: failed to open state log %s", r.state_log_path.c_str());
    return;
  }
  r.state_log = true;
  LogPrint(kLogInfo, "input_rec: state log enabled -> %s", r.state_log_path.c_str());
}

void RecordStep(Recorder& r) {
  for (uint32_t port = 0; port < 4; ++port) {
    PadState source;
    if (r.pending_set[port]) {
      source = r.pending[port];
      // A port that reads disconnected again (the port watcher polls every
      // port) records its disconnection once, as an unpolled one does.
      if (port != 0 && !source.connected && !r.last_recorded[port].connected) {
        r.pending_set[port] = false;
        r.pending[port] = PadState{};
        continue;
      }
    } else if (port == 0 || r.last_recorded[port].connected) {
      source = r.last_recorded[port];
      if (port == 0 && !source.connected) source.connected = 1;
    } else {
      continue;
    }
    r.recorded.push_back(SampleOf(r, port, source));
    r.last_recorded[port] = source;
    r.pending_set[port] = false;
    r.pending[port] = PadState{};
  }
}

void ApplySample(PadState& pad, const ReplaySample& s) {
  // Port 0 always replays as connected, whatever the sample says.
  pad.connected = (s.connected != 0 || s.port == 0) ? 1 : 0;
  pad.buttons = s.buttons;
  std::copy(s.analog, s.analog + 8, pad.analog);
  std::copy(s.thumb, s.thumb + 4, pad.thumb);
}

// Moves the cursor to the last sample not later than now and gives every port
// its own latest sample among those reached: a recording holds one sample per
// port per step, and the step's last one is only the highest port's.
void ReplayStep(Recorder& r) {
  const size_t n = r.loaded.size();
  if (n == 0) return;
  const bool by_frame = r.mode == kModeFrame;
  auto key = [&](size_t i) { return by_frame ? r.loaded[i].frame_id : r.loaded[i].eff_us; };
  const uint64_t now_key = by_frame ? r.frame_id.load() : r.eff_us.load();
  const size_t c = r.cursor;
  // The default target is the last sample. The loop stops at the first sample whose next key is
  // later than now: keys 10, 20, 30 with cursor 0 and now 25 give target 1.
  size_t target = std::max(n, c + 1) - 1;
  for (size_t i = c; i + 1 < n; ++i) {
    if (key(i + 1) > now_key) {
      target = i;
      break;
    }
  }
  target = std::min(target, n - 1);
  size_t latest[4] = {n, n, n, n};
  // The first step also applies the cursor's own sample; later steps start after it, since it was
  // applied already.
  for (size_t i = r.replay_started ? c + 1 : c; i <= target; ++i)
    if (r.loaded[i].port <= 3) latest[r.loaded[i].port] = i;
  uint16_t skipped_buttons = 0;
  uint8_t skipped_analog[8] = {};
  const bool hybrid = r.mode == kModeHybrid;
  // Port-0 samples passed over on the way to the latest one are gathered, so a press shorter than
  // a frame is still seen.
  if (hybrid && latest[0] != n) {
    for (size_t i = c + 1; i < latest[0]; ++i) {
      if (r.loaded[i].port != 0) continue;
      skipped_buttons |= r.loaded[i].buttons;
      for (int b = 0; b < 8; ++b) skipped_analog[b] = std::max(skipped_analog[b], r.loaded[i].analog[b]);
    }
  }
  r.cursor = target;
  r.replay_started = true;
  for (uint32_t port = 0; port < 4; ++port)
    if (latest[port] != n) ApplySample(r.replay_base[port], r.loaded[latest[port]]);
  // Ports 1-3 take their latest sample as is; only port 0 gets the hold.
  for (uint32_t port = 1; port < 4; ++port) r.replay_pad[port] = r.replay_base[port];
  PadState applied = r.replay_base[0];
  if (hybrid) {
    const bool skipped_press =
        skipped_buttons != 0 || std::any_of(skipped_analog, skipped_analog + 8,
                                            [](uint8_t v) { return v > 30; });
    int32_t n_frames = 0;
    if (skipped_press) {
      r.held_buttons |= skipped_buttons;
      for (int b = 0; b < 8; ++b) r.held_analog[b] = std::max(r.held_analog[b], skipped_analog[b]);
      // A new press is held for at least 2 steps, and a running hold of 3 or more keeps its count.
      // From 0: n_frames 2 applies now (hold 1), then the next step applies again and clears.
      n_frames = r.hold_frames >= 3 ? r.hold_frames : 2;
    } else if (r.hold_frames > 0) {
      n_frames = r.hold_frames;
    }
    if (n_frames > 0) {
      applied.buttons |= r.held_buttons;
      for (int b = 0; b < 8; ++b) applied.analog[b] = std::max(applied.analog[b], r.held_analog[b]);
      r.hold_frames = n_frames - 1;
      if (r.hold_frames == 0) {
        r.held_buttons = 0;
        std::fill(r.held_analog, r.held_analog + 8, 0);
      }
    }
  }
  r.replay_pad[0] = applied;
}

void WriteStateLogLine(Recorder& r) {
  if (r.log_file == nullptr) return;
  StateLogGameProbe game;
  if (StateLogGameProbeFn probe = r.game_probe.load()) probe(&game);
  StateLogMkbProbe mkb;
  if (StateLogMkbProbeFn probe = r.mkb_probe.load()) probe(&mkb);
  StateLogFrame frame;
  frame.frame_id = r.frame_id;
  frame.timestamp_us = r.timestamp_us;
  frame.eff_us = r.eff_us;
  frame.mode = r.replaying ? "replay" : r.recording ? "record" : "live";
  if (r.replaying) mkb.mkb_hook_bypassed = true;
  // exchange resets each peak, so a line reports the highest rumble since the last line, and at
  // least the current value.
  frame.rumble_left = std::max(r.rumble_left, r.peak_left.exchange(0));
  frame.rumble_right = std::max(r.rumble_right, r.peak_right.exchange(0));
  // The logged pad is what the game sees: the replayed port 0, otherwise the last live read.
  frame.pad = r.replaying ? r.replay_pad[0] : r.live_port0;
  const std::string line = FormatStateLogLine(frame, game, mkb);
  std::fwrite(line.data(), 1, line.size(), r.log_file);
}

}  // namespace

std::string InputOptionValue(const char* option, const char* env) {
  const std::vector<std::string> args = GetCommandLineArgs();
  const std::string name = option;
  // args[0] is skipped, and the first match wins; "--opt value" takes the next argument, while a
  // trailing "--opt" with nothing after it is passed over.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 < args.size()) return args[i + 1];
      continue;
    }
    // "--opt=value" needs at least one character after '=', so "--opt=" does not match and the
    // search goes on, ending at the environment variable.
    if (args[i].size() > name.size() + 1 && args[i].compare(0, name.size(), name) == 0 &&
        args[i][name.size()] == '=')
      return args[i].substr(name.size() + 1);
  }
  return EnvText(env);
}

bool InputSwitchValue(const char* option, const char* env) {
  const std::vector<std::string> args = GetCommandLineArgs();
  const std::string name = option;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == name) return true;
    // A bare switch is true; "=0" is false and any other text true. The environment counts when it
    // is non-empty and not "0".
    if (args[i].size() > name.size() + 1 && args[i].compare(0, name.size(), name) == 0 &&
        args[i][name.size()] == '=')
      return args[i].substr(name.size() + 1) != "0";
  }
  const std::string value = EnvText(env);
  return !value.empty() && value != "0";
}

void InitInputRecorder() {
  Recorder& r = *recorder;
  // Only the first call reads the options; later calls return at once.
  if (r.initialised.exchange(true)) return;
  const std::string record = InputOptionValue("--record-input", "XBE_INPUT_RECORD");
  const std::string replay = InputOptionValue("--replay-input", "XBE_INPUT_REPLAY");
  const std::string mode = LowerAscii(InputOptionValue("--replay-mode", "XBE_REPLAY_MODE"));
  const std::string state_log = InputOptionValue("--state-log", "XBE_STATE_LOG");
  const bool replay_exit = InputSwitchValue("--replay-exit", "XBE_REPLAY_EXIT");
  std::lock_guard lock(r.mutex);
  r.mode = mode == "frame" ? kModeFrame : mode == "time" ? kModeTime : kModeHybrid;
  r.replay_exit = replay_exit;
  r.record_path = record;
  r.replay_path = replay;
  r.state_log_path = state_log;
  // Replay wins when both paths are given; the state log can run alongside either. An unknown mode
  // name falls back to hybrid.
  if (!replay.empty()) {
    LoadReplay(r);
  } else if (!record.empty()) {
    r.recorded.reserve(8192);
    r.recording = true;
    LogPrint(kLogInfo, "input_rec: recording enabled -> %s", record.c_str());
  }
  if (!state_log.empty()) OpenStateLog(r);
}

void StepInputRecorder(uint64_t frame, std::u16string*, bool* request_exit) {
  Recorder& r = *recorder;
  std::lock_guard lock(r.mutex);
  const int64_t now = NowNs(r);
  if (!r.started) {
    r.started = true;
    r.start_ns = now;
    r.timestamp_us = 0;
    r.eff_us = 0;
  } else {
    // The wall timestamp counts from the first step; the effective clock adds each clamped step,
    // so steps 16 ms apart add 16000 each and a 5 s gap adds 100000.
    r.timestamp_us = uint64_t(std::max<int64_t>(now - r.start_ns, 0)) / 1000;
    const int64_t delta = (now - r.last_ns) / 1000;
    r.eff_us += delta > 0 ? std::min<uint64_t>(uint64_t(delta), kMaxStepUs) : 0;
  }
  r.last_ns = now;
  r.frame_id = frame;
  // Frame and clocks are updated even when nothing is active, so the getters stay current.
  if (!r.recording && !r.replaying && !r.state_log) return;
  if (r.recording) RecordStep(r);
  if (r.replaying) ReplayStep(r);
  if (r.state_log) WriteStateLogLine(r);
  // Exit is requested once. Frame mode ends when the frame id reaches frame_count; the time modes
  // end when the effective clock has reached the last sample's time and the cursor is on the last
  // sample.
  if (r.replaying && r.replay_exit && !r.exit_requested) {
    const bool done =
        r.mode == kModeFrame
            ? (r.frame_count != 0 && r.frame_id >= r.frame_count)
            : (r.last_eff_us != 0 && r.eff_us >= r.last_eff_us && r.cursor + 1 >= r.loaded.size());
    if (done) {
      r.exit_requested = true;
      if (request_exit != nullptr) *request_exit = true;
      LogPrint(kLogInfo, "input_rec: replay complete at frame=%llu eff_ms=%.1f -> requesting clean exit",
               (unsigned long long)r.frame_id.load(), r.eff_us / 1000.0);
    }
  }
}

bool RecordOrReplayPad(uint32_t port, PadState& state) {
  Recorder& r = *recorder;
  if (r.replaying) {
    // True means the state was replaced; ports above 3 return true with the state unchanged.
    if (port > 3) return true;
    std::lock_guard lock(r.mutex);
    state = r.replay_pad[port];
    if (port == 0) state.connected = 1;
    return true;
  }
  // When not replaying, a read is only copied, and false tells the caller to use its live state.
  if (port == 0 && r.state_log) {
    std::lock_guard lock(r.mutex);
    r.live_port0 = state;
  }
  if (r.recording && port <= 3) {
    std::lock_guard lock(r.mutex);
    PadState& pending = r.pending[port];
    if (!r.pending_set[port]) {
      pending = state;
      r.pending_set[port] = true;
    } else {
      // Several reads in one step merge: connected and buttons ORed, analogs at their highest,
      // thumbs from the latest read.
      pending.connected |= state.connected;
      pending.buttons |= state.buttons;
      for (int i = 0; i < 8; ++i) pending.analog[i] = std::max(pending.analog[i], state.analog[i]);
      std::copy(state.thumb, state.thumb + 4, pending.thumb);
    }
  }
  return false;
}

void RecordRumble(uint32_t port, uint16_t left, uint16_t right) {
  // Only port 0 is tracked, since the log describes port 0 alone.
  if (port != 0) return;
  Recorder& r = *recorder;
  r.rumble_left = left;
  r.rumble_right = right;
  // Peaks are raised atomically, so a pulse that ends before the next step still reaches the log.
  RaisePeak(r.peak_left, left);
  RaisePeak(r.peak_right, right);
}

void CloseInputRecorder() {
  Recorder& r = *recorder;
  if (!r.initialised) return;
  std::lock_guard lock(r.mutex);
  if (r.closed) return;
  r.closed = true;
  // A second call returns at the closed check; the file is only reported as written when every
  // byte went out and fclose succeeded.
  if (r.recording && !r.record_path.empty()) {
    CreateParentFolders(r.record_path);
    std::FILE* file = std::fopen(r.record_path.c_str(), "wb");
    if (file == nullptr) {
      LogPrint(kLogError, "input_rec: failed to write %s", r.record_path.c_str());
    } else {
      ReplayHeader header;
      header.title_id = GetGameDescriptor().title_id;
      // Frames 0 through frame_id, so a last frame of 999 gives 1000.
      header.frame_count = r.frame_id + 1;
      const std::string bytes = EncodeReplay(header, r.recorded);
      const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
      const bool closed = std::fclose(file) == 0;
      if (written && closed)
        LogPrint(kLogInfo, "input_rec: wrote %s (%zu samples, %llu frames)", r.record_path.c_str(),
                 r.recorded.size(), (unsigned long long)header.frame_count);
      else
        LogPrint(kLogError, "input_rec: failed to write %s", r.record_path.c_str());
    }
  }
  if (r.log_file != nullptr) {
    std::fflush(r.log_file);
    std::fclose(r.log_file);
    r.log_file = nullptr;
    LogPrint(kLogInfo, "input_rec: closed state log %s", r.state_log_path.c_str());
  }
  // The renderer may present once more after the shutdown hook: that frame
  // is not logged.
  r.state_log = false;
}

void SetGameStateProbe(StateLogGameProbeFn probe) { recorder->game_probe = probe; }
void SetMkbStateProbe(StateLogMkbProbeFn probe) { recorder->mkb_probe = probe; }

bool IsRecordingInput() { return recorder->recording.load(); }
bool IsReplayingInput() { return recorder->replaying.load(); }
bool IsStateLogEnabled() { return recorder->state_log.load(); }
// Either source replaces live input, replay from a file or the autotest script.
bool IsInputScripted() { return IsReplayingInput() || IsAutotestActive(); }
uint8_t GetReplayMode() { return recorder->mode.load(); }
uint64_t GetInputFrameId() { return recorder->frame_id.load(); }
uint64_t GetInputTimestampUs() { return recorder->timestamp_us.load(); }
uint64_t GetInputEffectiveUs() { return recorder->eff_us.load(); }

// The new Recorder is installed before the old one is deleted, and it starts uninitialised, so the
// next InitInputRecorder reads the options again.
void ResetInputRecorderForTest() { delete std::exchange(recorder, new Recorder); }
void SetInputRecorderClockForTest(std::function<int64_t()> now_ns) { recorder->clock = std::move(now_ns); }
