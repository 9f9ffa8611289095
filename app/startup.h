#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/command_line.h"

namespace files {
struct SelectedGameImage;
}

// The steps of the program's start-up and shut-down, in the order main calls
// them. Each step is one named call so the order reads in one place.

// Process set-up: runtime hooks, crash handlers, exit signals.
void SetUpProcess();
// The window system: SDL, or headless with XBE_HEADLESS or without a
// display. After the tool modes, which need none but the pacing query's.
void StartWindowSystem();
void OpenProgramLog(bool relaunched);
void RunTitleInit();
// The "Relaunched" line after a relaunch, else the system-information log.
void LogStartupSummary(bool relaunched);

// The launcher rules, first rule that applies decides. `shift_down` and
// `image_found` are asked only when the rules before them do not decide.
// Without `interactive` windows (the headless back end) nobody could answer
// the launcher, so only the switches that ask for it by name show it.
bool ShouldShowLauncher(const std::vector<WideString>& args, const std::function<bool()>& shift_down,
                        const std::function<bool()>& image_found, bool skip_launcher_setting,
                        bool interactive = true);
// Runs the title's launcher when the rules want it. True: go on with the
// game; false: the user quit (gamepads stopped, report written, log flushed).
bool RunLauncherStep();

// Chooses the disc image and has the game code built and loaded; false ends
// the process with 1 (the steps have told the user).
bool PrepareGame(files::SelectedGameImage& image);

// Splash, game window, first placement, Dear ImGui, gamepads, the title's
// window callback, the instance's hard-disk folder and window title.
// Returns the hard-disk folder name.
std::string OpenGameWindow();
// Hard-disk folder and title suffix for instance N.
std::string HardDiskFolderName(int instance);
std::string WindowTitleFor(const std::string& title, int instance);

bool BootGame(files::SelectedGameImage& image, const std::string& hdd_folder);
// Runs the game window's message loop to its end and the stop steps after it.
// Returns the exit code (0).
int RunMessageLoop();
// The boot-failure message box; returns 1.
int ReportBootFailure();
// Logs "Exit (%d)", flushes the log and ends the process at once, without
// static destructors and without waiting for any thread.
[[noreturn]] void EndProcess(int code);

// Removes every WM_QUIT waiting in the window thread's queue.
void DrainQuitMessages();
