#pragma once

#include <bitset>
#include <deque>
#include <vector>

// The game window's key messages for the overlay, held in arrival order and
// handed to Dear ImGui a frame at a time. Dear ImGui 1.86 reads the keys'
// state once per frame, so at a low frame rate a tap between two frames
// would never be seen, a key tapped twice would count once, and two keys
// pressed in order would reach it as pressed together. A frame takes the
// queued changes up to a second press or a second change of one key.

constexpr int kUiKeyCodes = 512;  // SDL scancodes

struct UiKeyEvent {
  int code = 0;  // below kUiKeyCodes
  bool down = false;
};

struct UiKeyQueue {
  std::deque<UiKeyEvent> events;
  std::bitset<kUiKeyCodes> down;  // as handed on so far
};

// A press of a key that is down already (the system's repeat) changes
// nothing and is not queued.
void PushUiKeyEvent(UiKeyQueue& queue, const UiKeyEvent& event);
// This frame's changes, in arrival order.
std::vector<UiKeyEvent> TakeUiKeyFrame(UiKeyQueue& queue);
// Forgets the queue (the overlay stopped drawing) and returns the keys that
// were handed on down, to be released.
std::vector<int> ClearUiKeyQueue(UiKeyQueue& queue);
