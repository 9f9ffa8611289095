#pragma once

#include <cstdint>
#include <deque>

struct ImGuiIO;

// A window's mouse messages for Dear ImGui (the launcher's window and the
// overlay on the game window), held in arrival order and handed to it one
// change at a time. Dear ImGui 1.86 samples the mouse once per frame, so at
// a low frame rate a click whose press and release fall between two frames,
// or a move followed at once by a press, would reach it as one sample: the
// press lands on the item the pointer was over before, or is lost. A frame
// takes the queued moves up to the first button change, and a button
// changes at most once a frame. The messages are the only source of the
// pointer's position: a reading of the platform's own state can lag behind
// them (SDL's global pointer on X) and put the hover on another item
// between the move and the press.

struct UiMouseEvent {
  // kLeave: the pointer left the window; it has no position until it moves.
  enum class Kind : uint8_t { kMove, kLeave, kButton, kWheel };
  Kind kind = Kind::kMove;
  float x = 0, y = 0;  // kMove: client coordinates
  int button = 0;      // kButton: 0 left, 1 right, 2 middle
  bool down = false;
  float wheel_x = 0, wheel_y = 0;  // kWheel: notches
};

// What one frame hands to Dear ImGui.
struct UiMouseFrame {
  bool has_position = false;  // the pointer is over the window, at x, y
  float x = 0, y = 0;
  bool down[3] = {};
  float wheel_x = 0, wheel_y = 0;
};

struct UiMouseQueue {
  std::deque<UiMouseEvent> events;
  bool has_position = false;
  float x = 0, y = 0;
  bool down[3] = {};
};

// Consecutive moves merge into one; a flood beyond a few hundred events
// drops the oldest moves first.
void PushUiMouseEvent(UiMouseQueue& queue, const UiMouseEvent& event);
// Queues a window message (platform/window message numbers): moves, the
// three buttons, wheels and the pointer leaving; true for those. A button
// message at a point the queue has not seen the pointer at queues that move
// first. Focus lost is not a mouse message (false), but releases every
// held button.
bool PushUiMouseMessage(UiMouseQueue& queue, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Takes this frame's events: moves and wheel notches until a button change,
// then that change, and nothing after it.
UiMouseFrame TakeUiMouseFrame(UiMouseQueue& queue);
// Takes this frame's events into Dear ImGui's position, buttons and wheel.
void ApplyUiMouseFrame(UiMouseQueue& queue, ImGuiIO& io);
// Forgets the queue and the state (the overlay stopped drawing).
void ClearUiMouseQueue(UiMouseQueue& queue);
// The platform's own reading of the buttons, for when nothing is queued (a
// release outside the window that sent no message). It runs ahead of the
// window's messages, so only its releases are taken.
void SyncUiMouseButtons(UiMouseQueue& queue, const bool down[3]);
