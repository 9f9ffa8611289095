/*
 * Each run-mode query here returns false unconditionally.
 */
#include "input/run_modes.h"

bool IsReplayingInput() { return false; }
bool IsRecordingInput() { return false; }
bool IsStateLogEnabled() { return false; }
bool IsMkbAutotestActive() { return false; }
