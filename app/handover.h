#pragma once

#include <string>

// The relaunch handover between two instances. The old instance creates a
// named event for the new process's id before letting it run and waits on it;
// the new instance opens it at start-up, keeps its window hidden, and sets it
// once its first frames are up.

// "Local\" + the title's base name + "Handover-" + the process id in decimal.
std::string HandoverEventName(int process_id);

// Opens this process's handover event; true when a previous instance waits
// for it. Once, on the main thread, before the game window exists.
bool OpenHandover();
bool IsHandoverPending();
// Shows the game window (waiting until it is shown), then sets and closes the
// event; only the first call after a successful open does anything.
void SignalHandover();

// Test hook: forgets a pending handover without signalling it.
void ResetHandoverForTest();
