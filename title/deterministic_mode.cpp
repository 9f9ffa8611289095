/*
 * Reports deterministic mode by asking each run and input source afresh on every call.
 */
#include "title/deterministic_mode.h"

#include "app/instance.h"
#include "input/input_recorder.h"
#include "input/mkb_frame.h"

bool IsDeterministicMode() {
  return IsScriptedRun() || IsReplayingInput() || IsRecordingInput() || IsInputScripted() ||
         IsMkbAutotestActive();
}
