#pragma once

#include <imgui.h>

#include <cstdint>

// Drives Dear ImGui's gamepad navigation from the merged button word of all
// open pads, and reports this frame's new presses of six buttons for the
// screens' own shortcuts.
struct PadNavPresses {
  bool lb = false;
  bool rb = false;
  bool start = false;
  bool back = false;
  bool a = false;
  bool b = false;
};

// Once per drawn frame, before the windows. Dear ImGui 1.86 reads gamepad
// navigation from io.NavInputs at NewFrame and clears them at EndFrame, so
// the buttons are written now and again at the start of the next NewFrame
// (a hook on the context; nothing else reaches io.NavInputs then).
PadNavPresses FeedPadToImGui(ImGuiIO& io);
// HasGamepad follows whether port 0 is connected.
void SyncPadNavBackend(ImGuiIO& io);
// The previous word becomes the current buttons (true) or 0 (false).
void PrimePadNav(bool take_current);
// Releases every navigation input and forgets the previous word.
void ResetPadNav(ImGuiIO& io);
// Platform back end, before ImGui::NewFrame: the buttons last fed.
void ApplyPadNavInputs(ImGuiIO& io);

// The press bits of a pair of button words (LB, RB, START, BACK, A, B).
PadNavPresses PadPressesBetween(uint16_t previous, uint16_t now);
