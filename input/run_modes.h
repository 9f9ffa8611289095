#pragma once

// Run-mode queries of input recording and replay, the state log and the
// mouse-and-keyboard test script. Stand-in until those land: nothing is
// recorded, replayed, logged or scripted, so every query answers false.

bool IsReplayingInput();
bool IsRecordingInput();
bool IsStateLogEnabled();
bool IsMkbAutotestActive();
