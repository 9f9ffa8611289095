#pragma once

#include <cstdint>
#include <deque>

// The game window's mouse messages for the overlay, held in arrival order
// and handed to Dear ImGui one change at a time. Dear ImGui 1.86 samples the
// mouse once per frame, so at a low frame rate a click whose press and
// release fall between two frames, or a move followed at once by a press,
// would reach it as one sample: the press lands on the item the pointer was
// over before, or is lost. A frame takes the queued moves up to the first
// button change, and a button changes at most once a frame.

struct UiMouseEvent {
  enum class Kind : uint8_t { kMove, kButton, kWheel };
  Kind kind = Kind::kMove;
  float x = 0, y = 0;  // kMove: client coordinates
  int button = 0;      // kButton: 0 left, 1 right, 2 middle
  bool down = false;
  float wheel_x = 0, wheel_y = 0;  // kWheel: notches
};

// What one frame hands to Dear ImGui.
struct UiMouseFrame {
  bool has_position = false;  // a move reached this frame or still waits
  float x = 0, y = 0;
  bool down[3] = {};
  bool changed = false;  // any event was taken
  bool pending = false;  // events wait for a later frame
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
// Takes this frame's events: moves and wheel notches until a button change,
// then that change, and nothing after it.
UiMouseFrame TakeUiMouseFrame(UiMouseQueue& queue);
// Forgets the queue and the state (the overlay stopped drawing).
void ClearUiMouseQueue(UiMouseQueue& queue);
// The platform's own reading of the buttons, for when nothing is queued (a
// release outside the window that sent no message). It runs ahead of the
// window's messages, so only its releases are taken.
void SyncUiMouseButtons(UiMouseQueue& queue, const bool down[3]);
