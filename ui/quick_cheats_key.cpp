#include "ui/quick_cheats_key.h"

#include <algorithm>

int StepQuickCheatsKey(QuickCheatsKey& key, const F2Presses& now, bool allowed, bool down,
                       bool rebinding) {
  const uint32_t arrived = now.all - key.seen.all;
  const uint32_t unbound = now.unbound - key.seen.unbound;
  key.seen = now;
  const uint32_t matched = std::min(key.claimed, arrived);
  key.claimed -= matched;
  if (!allowed) {
    key.held = false;
    return 0;
  }
  const bool pressed = down && !key.held;
  key.held = down;
  if (rebinding) return 0;
  int toggles = int(unbound > matched ? unbound - matched : 0);
  // The state shows a press. While the messages hold no press down, every
  // press they counted is over, so this one's message is still to come.
  // Otherwise it may be the counted one, which toggles through its message.
  if (pressed && !now.down) {
    ++key.claimed;
    ++toggles;
  }
  return toggles;
}
