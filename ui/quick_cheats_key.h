#pragma once

#include <cstdint>

#include "input/mkb_frame.h"

// F2, the quick-cheats key, as the present predicate follows it. Two
// witnesses see a press: the key state, read once per presented frame, and
// the game window's key messages, which input counts. Both come from the
// window thread's event pump, the state first, so the state may show a press
// whose message is not handled yet. Such a press toggles at once and is
// remembered as claimed; the next message press to arrive is its own and
// toggles nothing. A tap that starts and ends between two frames is seen by
// its message alone.
struct QuickCheatsKey {
  bool held = false;     // the key state was down on the previous call
  F2Presses seen;        // the messages as of the previous call
  uint32_t claimed = 0;  // presses toggled from the state whose message has not come yet
};

// One predicate call, given the messages (read before the key state),
// whether F2 may act now (not a deterministic run, the game window in
// front), the key state (false when it may not act) and whether a key
// rebind waits for a key. Returns how often the quick cheats toggle.
int StepQuickCheatsKey(QuickCheatsKey& key, const F2Presses& now, bool allowed, bool down,
                       bool rebinding);
