#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/command_line.h"
#include "app/handover.h"
#include "runtime/x86_abi.h"

// The ways out of the process: the guest's request to leave, a relaunch into
// another translated image (a program of its own, started with
// "--relaunched", which takes over through the handover event), and Exit.

namespace runtime {

// Kernel export 49: routine 2 with a launch data page naming a translated
// image relaunches into it; every other request ends the process with 0.
[[noreturn]] void HalReturnToFirmware(X86Context& ctx, unsigned char* mem);

// The module name of the translated image that `path` names (its last
// component matches an image's xbe name, case-insensitively); null when none.
const char* IsTranslatedImage(std::string path);

// The new instance's command line: the quoted application path, the
// arguments of `running` (the running process's raw command line), and
// " --relaunched" when the text occurs nowhere in it.
WideString RelaunchCommandLine(std::u16string_view running, const std::string& application_path);

// Starts the new instance (a disc chosen for this run named first, so it
// keeps that disc), waits for its handover (at most 15 s) and ends
// this one with 0. When the new instance cannot be started the reason is
// logged and the process ends with 1.
[[noreturn]] void RelaunchInto(const char* module);

// Logs "Exit (%d)", flushes the guest's files and the log, and ends the
// process at once (no static destructors, no thread joins).
[[noreturn]] void Exit(int code);

// What must be released before the new instance starts (the guest's
// sockets, so it can bind the same ports). The subsystems that hold such
// things sit above the runtime; the start-up installs it. Null: nothing.
using RelaunchCleanup = void (*)();
void SetRelaunchCleanup(RelaunchCleanup cleanup);

// Set once a relaunch has started the new instance.
bool RelaunchInProgress();

// Test hook: the longest wait for the new instance's handover.
void SetHandoverTimeoutForTest(int64_t milliseconds);

}  // namespace runtime
