/*
 * Drives scripted pad input, screenshots and exit for automated runs from the text file named by
 * XBE_AUTOTEST_SCRIPT. The file is parsed once into the global Script. Each pad event or capture
 * is timed in frames or in milliseconds since the first active frame. AutotestFrame runs once per
 * frame: it records the frame number that AutotestPortState uses to merge the pad events in force,
 * releases at most one due capture, and requests exit once nothing due remains. A registered
 * gamepad frame hook is consulted after the script.
 */
#include "input/autotest_script.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/command_line.h"
#include "base/log.h"
#include "input/gamepads.h"
#include "input/script_text.h"
#include "platform/hostfile/regular_file.h"

namespace {

// at is a frame number, or milliseconds when time_is_ms is set; done keeps a capture from firing
// twice.
struct Capture {
  uint64_t at = 0;
  std::u16string path;
  bool done = false;
  bool time_is_ms = false;
};

// frame and the clock fields are atomics that AutotestPortState reads without the lock; mutex
// guards the capture and exit work in AutotestFrame.
struct Script {
  std::once_flag loaded;
  std::atomic<bool> active{false};
  std::u16string out_dir;
  std::vector<AutotestPadEvent> pads;
  std::vector<Capture> captures;
  uint64_t exit_frame = 0;
  uint64_t exit_ms = 0;
  bool exit_requested = false;
  std::atomic<uint64_t> frame{0};
  std::atomic<bool> clock_started{false};
  std::atomic<int64_t> clock_start_ns{0};
  std::mutex mutex;
};

Script* script = new Script;  // replaced by ResetAutotestScriptForTest

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Zero until the clock starts; 2,500,000,000 ns after the start gives 2500.
uint64_t ScriptMs(const Script& s) {
  if (!s.clock_started.load()) return 0;
  return uint64_t(NowNs() - s.clock_start_ns.load()) / 1000000;
}

// Falls back from the autotest folder variable to the capture variable, then to the executable's
// folder; creation errors are ignored.
std::u16string OutputFolder() {
  std::string dir = EnvText("XBE_AUTOTEST_OUT_DIR");
  if (dir.empty()) dir = EnvText("XBE_CAPTURE_DIR");
  std::filesystem::path path = dir.empty() ? ExeDirectory() : std::filesystem::path(dir);
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return Utf8ToWide(path.string());
}

// Verbs are case-insensitive and unknown verbs are ignored. A line missing a required field is
// dropped, and repeated EXIT lines keep the largest value.
void ParseLine(const std::string& raw, Script& s) {
  std::istringstream in(StripComment(raw));
  std::string verb;
  if (!(in >> verb)) return;
  verb = UpperAscii(verb);
  if (verb == "PAD" || verb == "PAD_MS") {
    AutotestPadEvent event;
    std::string buttons;
    if (!ReadU64(in, &event.start) || !ReadU64(in, &event.end) || !(in >> buttons)) return;
    ParsePadButtons(buttons, &event);
    ParsePadSticksAndTriggers(in, &event);
    event.time_is_ms = verb == "PAD_MS";
    s.pads.push_back(event);
  } else if (verb == "CAPTURE" || verb == "CAPTURE_MS") {
    Capture capture;
    std::string file;
    if (!ReadU64(in, &capture.at) || !(in >> file)) return;
    capture.path = ResolveOutputPath(file, s.out_dir);
    capture.time_is_ms = verb == "CAPTURE_MS";
    s.captures.push_back(capture);
  } else if (verb == "EXIT") {
    uint64_t frame;
    if (ReadU64(in, &frame)) s.exit_frame = std::max(s.exit_frame, frame);
  } else if (verb == "EXIT_MS") {
    uint64_t ms;
    if (ReadU64(in, &ms)) s.exit_ms = std::max(s.exit_ms, ms);
  }
}

void Load(Script& s) {
  const std::string path = EnvText("XBE_AUTOTEST_SCRIPT");
  if (path.empty()) return;
  std::ifstream file;
  if (platform::CheckRegularFile(path) == platform::FileReadResult::kOk) file.open(path);
  if (!file.is_open()) {
    LogPrint(kLogError, "autotest: failed to open XBE_AUTOTEST_SCRIPT=%s", path.c_str());
    return;
  }
  // Set before parsing, since relative capture paths are resolved against it.
  s.out_dir = OutputFolder();
  std::string line;
  while (std::getline(file, line)) ParseLine(line, s);
  // Stays false when the variable is empty or the file cannot be opened, so AutotestFrame then
  // skips all script work.
  s.active = true;
  LogPrint(kLogInfo,
           "autotest: loaded %s (pads=%zu captures=%zu exit_frame=%llu exit_ms=%llu out=%s)",
           path.c_str(), s.pads.size(), s.captures.size(), (unsigned long long)s.exit_frame,
           (unsigned long long)s.exit_ms, WideToUtf8(s.out_dir).c_str());
}

}  // namespace

// Names are comma-separated and case-insensitive, and unknown ones are ignored; "a,up" sets
// analog[kAnalogA] to 255 and sets the d-pad up bit.
void ParsePadButtons(const std::string& token, AutotestPadEvent* event) {
  struct Name {
    const char* name;
    uint16_t bit;
    int analog;  // -1 for a digital button
  };
  static constexpr Name kNames[] = {
      {"UP", kPadDpadUp, -1},         {"DPAD_UP", kPadDpadUp, -1},
      {"DOWN", kPadDpadDown, -1},     {"DPAD_DOWN", kPadDpadDown, -1},
      {"LEFT", kPadDpadLeft, -1},     {"DPAD_LEFT", kPadDpadLeft, -1},
      {"RIGHT", kPadDpadRight, -1},   {"DPAD_RIGHT", kPadDpadRight, -1},
      {"START", kPadStart, -1},       {"BACK", kPadBack, -1},
      {"LS", kPadLeftThumb, -1},      {"L3", kPadLeftThumb, -1},
      {"LTHUMB", kPadLeftThumb, -1},  {"RS", kPadRightThumb, -1},
      {"R3", kPadRightThumb, -1},     {"RTHUMB", kPadRightThumb, -1},
      {"A", 0, kAnalogA},             {"B", 0, kAnalogB},
      {"X", 0, kAnalogX},             {"Y", 0, kAnalogY},
      {"RB", 0, kAnalogBlack},        {"BLACK", 0, kAnalogBlack},
      {"LB", 0, kAnalogWhite},        {"WHITE", 0, kAnalogWhite},
      {"LT", 0, kAnalogLeftTrigger},  {"LTRIGGER", 0, kAnalogLeftTrigger},
      {"RT", 0, kAnalogRightTrigger}, {"RTRIGGER", 0, kAnalogRightTrigger}};
  std::istringstream names(token);
  std::string name;
  while (std::getline(names, name, ',')) {
    name = UpperAscii(name);
    for (const Name& entry : kNames) {
      if (name != entry.name) continue;
      if (entry.analog >= 0)
        event->analog[entry.analog] = 255;
      else
        event->buttons |= entry.bit;
    }
  }
}

void ParsePadSticksAndTriggers(std::istream& in, AutotestPadEvent* event) {
  int64_t sticks[4];
  // All four stick values must parse, or the event keeps no stick data.
  for (int64_t& v : sticks)
    if (!ReadI64(in, &v)) return;
  for (int i = 0; i < 4; ++i) event->thumb[i] = int16_t(std::clamp<int64_t>(sticks[i], -32768, 32767));
  event->has_thumbs = 1;
  for (int i = 0; i < 2; ++i) {
    int64_t trigger;
    if (!ReadI64(in, &trigger)) return;
    uint8_t& slot = event->analog[kAnalogLeftTrigger + i];
    // Each trigger value is optional, and a trigger already pressed by name stays at 255 because
    // the larger value wins.
    slot = std::max<uint8_t>(slot, uint8_t(std::clamp<int64_t>(trigger, 0, 255)));
  }
}

// Buttons OR together and analog values take the maximum, but thumbs are overwritten, so the last
// active event in file order wins.
void MergePadEvent(const AutotestPadEvent& event, PadState* state) {
  state->buttons |= event.buttons;
  for (int i = 0; i < 8; ++i) state->analog[i] = std::max(state->analog[i], event.analog[i]);
  if (event.has_thumbs)
    for (int i = 0; i < 4; ++i) state->thumb[i] = event.thumb[i];
}

std::u16string ResolveOutputPath(const std::string& utf8_file, const std::u16string& folder) {
  std::filesystem::path file(utf8_file);
  // Absolute paths are kept as they are; relative ones are joined to folder.
  if (file.is_absolute()) return Utf8ToWide(utf8_file);
  return Utf8ToWide((std::filesystem::path(WideToUtf8(folder)) / file).string());
}

void LoadAutotestScript() {
  Script& s = *script;
  std::call_once(s.loaded, [&s] { Load(s); });
}

bool IsAutotestActive() {
  LoadAutotestScript();
  return script->active.load();
}

PadState AutotestPortState() {
  const Script& s = *script;
  PadState state;
  state.connected = 1;
  const uint64_t frame = s.frame.load();
  const uint64_t ms = ScriptMs(s);
  for (const AutotestPadEvent& event : s.pads) {
    // Millisecond events see 0 until AutotestFrame starts the clock, so one starting at 0 applies
    // from the first poll.
    const uint64_t t = event.time_is_ms ? ms : frame;
    if (event.start <= t && t <= event.end) MergePadEvent(event, &state);
  }
  return state;
}

void AutotestFrame(uint64_t frame, std::u16string* capture_path, bool* request_exit) {
  // Outputs are cleared first, so callers see no capture and no exit unless this call sets them.
  capture_path->clear();
  *request_exit = false;
  LoadAutotestScript();
  Script& s = *script;
  if (s.active.load()) {
    s.frame = frame;
    std::lock_guard lock(s.mutex);
    if (!s.clock_started.load()) {
      s.clock_start_ns = NowNs();
      s.clock_started = true;
    }
    const uint64_t ms = ScriptMs(s);
    bool chosen = false;
    bool pending = false;
    // Only one capture is released per frame; others already due are marked pending and come out
    // on later frames.
    for (Capture& capture : s.captures) {
      if (capture.done) continue;
      const uint64_t t = capture.time_is_ms ? ms : frame;
      if (t >= capture.at) {
        if (chosen) {
          pending = true;
          continue;
        }
        capture.done = true;
        chosen = true;
        *capture_path = capture.path;
        LogPrint(kLogInfo, "autotest: capture triggered frame=%llu ms=%llu -> %s",
                 (unsigned long long)frame, (unsigned long long)ms,
                 WideToUtf8(capture.path).c_str());
      } else if (capture.time_is_ms ? s.exit_ms >= capture.at
                                    : (s.exit_frame != 0 && s.exit_frame >= capture.at)) {
        // A capture that is not yet due but falls at or before the exit threshold also holds off
        // exit.
        pending = true;
      }
    }
    // Example: EXIT 100 with two captures at frame 100 releases one at frame 100 and the other at
    // 101, then requests exit at 102.
    if (!pending && !chosen && !s.exit_requested &&
        ((s.exit_frame != 0 && frame >= s.exit_frame) || (s.exit_ms != 0 && ms >= s.exit_ms))) {
      s.exit_requested = true;
      *request_exit = true;
      LogPrint(kLogInfo, "autotest: clean exit requested at frame=%llu ms=%llu",
               (unsigned long long)frame, (unsigned long long)ms);
    }
  }
  // The hook runs even when no script is active. A script capture wins over the hook's, and either
  // side can request exit.
  if (GamepadFrameHook hook = GetFrameHook()) {
    std::u16string hook_path;
    bool hook_exit = false;
    hook(frame, &hook_path, &hook_exit);
    if (capture_path->empty() && !hook_path.empty()) *capture_path = hook_path;
    if (hook_exit) *request_exit = true;
  }
}

// Swaps in a fresh Script so that the next call loads the file again, and deletes the old one.
void ResetAutotestScriptForTest() { delete std::exchange(script, new Script); }
