#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/window/window.h"

// The game's one top-level window: its procedure, its placement for the three
// display modes, the exclusive display mode, focus handling, and the private
// messages through which other threads ask the window thread to act.

// WM_APP+1: place the window again from the current settings (posted).
constexpr uint32_t kWmPlaceWindow = platform::kWmApp + 1;
// WM_APP+2: show the window after the first frames; wParam != 0 places it first (sent).
constexpr uint32_t kWmShowGameWindow = platform::kWmApp + 2;
// WM_APP+3: work of the mouse-and-keyboard code on the window thread (title hook only).
constexpr uint32_t kWmTitleInput = platform::kWmApp + 3;

platform::WindowHandle GetMainWindow();
// Creates the game window hidden: a 1280x720 popup at (0, 0) with the
// title's class name and caption, and keeps it as the main window.
platform::WindowHandle CreateMainWindow();

void RequestWindowPlacement();
// Blocks until the window thread has shown the window.
void ShowMainWindow(bool place_first);
void RequestMainWindowClose();
// Window thread only.
void PlaceMainWindow();
void RestoreDisplayMode();
bool ExclusiveDisplayModeActive();

intptr_t MainWndProc(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                     intptr_t lparam);
bool UiWindowMessageFilter(platform::WindowHandle window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam);
// Serialises every use of the Dear ImGui context, on any thread.
std::recursive_mutex& UiMutex();

// F3: capture the next frame and log the guest threads' registers.
void DumpGuestThreads();

// Set by F3, taken by the renderer's present.
extern std::atomic<bool> FrameCaptureRequested;

// The Dear ImGui platform back end's message handler; non-zero = consumed.
// Installed by whoever sets up the back end on the game window.
using UiMessageHandler = intptr_t (*)(platform::WindowHandle window, uint32_t message,
                                      uintptr_t wparam, intptr_t lparam);
void SetUiMessageHandler(UiMessageHandler handler);

// What closing the game window does before the window is destroyed (stop the
// gamepads, end the render session, write the performance report). Those
// subsystems sit above the shell's services, so the start-up installs it.
// Null: nothing.
using WindowCloseSteps = void (*)();
void SetWindowCloseSteps(WindowCloseSteps steps);
