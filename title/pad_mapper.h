#pragma once

struct MkbFrameActions;
struct PadState;

// Keyboard-and-mouse actions of a frame as presses of the game's own
// controller layout on port 0. Only ORs buttons in and raises analogs.
void MapActionsToPad(const MkbFrameActions* actions, PadState* pad);
