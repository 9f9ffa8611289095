#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "input/pad_state.h"
#include "input/state_log.h"

// The program's frame clocks, recording of the pads the game saw to a replay
// file, replay of such a file, and the JSON state log, all stepped once per
// presented frame. Options (command line first, then environment):
// --record-input / XBE_INPUT_RECORD, --replay-input / XBE_INPUT_REPLAY,
// --replay-mode / XBE_REPLAY_MODE, --state-log / XBE_STATE_LOG,
// --replay-exit / XBE_REPLAY_EXIT.

void InitInputRecorder();
void StepInputRecorder(uint64_t frame, std::u16string* capture_path, bool* request_exit);
// The last step of the title's pad filter; true while replaying.
bool RecordOrReplayPad(uint32_t port, PadState& state);
void RecordRumble(uint32_t port, uint16_t left, uint16_t right);
// Writes the recording and closes the state log; once.
void CloseInputRecorder();

using StateLogGameProbeFn = void (*)(StateLogGameProbe* out);
using StateLogMkbProbeFn = StateLogMkbProbe* (*)(StateLogMkbProbe* out);
void SetGameStateProbe(StateLogGameProbeFn probe);
void SetMkbStateProbe(StateLogMkbProbeFn probe);

bool IsRecordingInput();
bool IsReplayingInput();
bool IsStateLogEnabled();
// Replaying, or the gamepad test script is active.
bool IsInputScripted();
uint8_t GetReplayMode();  // 0 hybrid, 1 frame, 2 time
uint64_t GetInputFrameId();
uint64_t GetInputTimestampUs();
uint64_t GetInputEffectiveUs();

// The value of a value option: "name value" or "name=value" from the second
// argument on, else the environment variable (empty when unset).
std::string InputOptionValue(const char* option, const char* env);
// --replay-exit: the bare switch or "=V" with V not "0", else the variable set,
// not empty and not "0".
bool InputSwitchValue(const char* option, const char* env);

// Tests: a fresh recorder, and the steady clock in nanoseconds.
void ResetInputRecorderForTest();
void SetInputRecorderClockForTest(std::function<int64_t()> now_ns);
