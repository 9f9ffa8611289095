#pragma once

#include "platform/crash/crash_signals.h"

// Crash reports: when any thread faults or the process aborts, a report
// (registers, guest registers and stack when a guest thread faulted, stack
// words, loaded modules) goes to CrashDumps beside the program, named after
// the title with the local date and time. The guest lines also reach the log.

// Step one of start-up: the fatal-signal handlers, on an alternate stack.
void InstallCrashHandlers();
// The handler's work; null for the abort path (no exception information).
// Always returns 0: the process goes on to end as it would have.
long WriteCrashDump(const platform::CrashInfo* info);
void OnAbortSignal(int signal);
