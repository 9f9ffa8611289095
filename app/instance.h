#pragma once

#include <string>

// Process-wide facts read from the raw command line and the environment:
// which of several side-by-side copies this is, whether the previous
// instance relaunched it, and whether the run is scripted.

// 0..8, from the argument after "--instance" on the command line; 0 when
// none was asked for. Worked out once (thread-safe).
int InstanceNumber();

// The uncached reading behind InstanceNumber: the leading decimal of the
// argument after a whole "--instance" argument (so "--instance 3" gives 3,
// "--instance=3" and "--instance3" give 0), brought into 0..8.
int ParseInstanceArg();

// True when "--relaunched" is one of the arguments (whole).
bool IsRelaunchedRun();

// Replay or automated test run (--replay-input, XBE_INPUT_REPLAY,
// XBE_AUTOTEST, ZEMTAR_AUTOTEST, XBE_MKB_AUTOTEST). Worked out once.
bool IsScriptedRun();
bool DetectScriptedRun();

// Log base name for an instance: the title's log name, with "-N" from 2 on.
std::string LogBaseName(int instance);
