#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "input/pad_state.h"

// The gamepad test script named by XBE_AUTOTEST_SCRIPT: timed overrides of
// port 0, frame captures and a clean exit. AutotestFrame is the entry point
// the renderer calls once per presented frame, script or not.

struct AutotestPadEvent {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  uint16_t buttons = 0;
  uint8_t analog[8] = {};
  int16_t thumb[4] = {};
  uint8_t has_thumbs = 0;
  uint8_t time_is_ms = 0;
};

void LoadAutotestScript();
bool IsAutotestActive();
// Clears both outputs, runs the script's capture and exit logic and then the
// title's frame hook.
void AutotestFrame(uint64_t frame, std::u16string* capture_path, bool* request_exit);
// Port 0 as the active script sets it now.
PadState AutotestPortState();

// Shared with the mouse-and-keyboard script: adds the comma-separated button
// names of `token` to the event.
void ParsePadButtons(const std::string& token, AutotestPadEvent* event);
// Reads "[lx ly rx ry [lt [rt]]]" after the buttons.
void ParsePadSticksAndTriggers(std::istream& in, AutotestPadEvent* event);
// OR the buttons in, raise the analogs, replace the sticks when the event has them.
void MergePadEvent(const AutotestPadEvent& event, PadState* state);
// An absolute path unchanged; a relative one placed under `folder`.
std::u16string ResolveOutputPath(const std::string& utf8_file, const std::u16string& folder);

// Tests: forget the loaded script so the next call loads it again.
void ResetAutotestScriptForTest();
