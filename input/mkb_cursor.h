#pragma once

#include "input/mkb_state.h"

// The game window's pointer while mouse and keyboard drive the game: when
// the game wants it hidden or held, the clip to the client area and the
// shown or blank cursor. Everything here but the predicates runs on the
// window thread.

// Caller holds the mutex.
bool WantsCursorHiddenLocked(const MkbState& state);
bool WantsCursorCaptureLocked(const MkbState& state);
bool WantsCursorHidden();
bool WantsCursorCapture();
// The caller holds the mutex.
void ApplyCursorCaptureLocked(MkbState& state, bool capture, bool hide, bool force);
// What the user sees now over the game window (the system's cursor there),
// else `stored`, the last answer the capture code stored.
bool QueryOsCursorVisible(platform::WindowHandle window, bool stored);
// Holds the pointer inside the client area (2 pixels in from its edges) and
// puts it back in the middle, unless `recentre` and it is still near there.
void ClipCursorToClient(MkbState& state, bool recentre);
