/*
 * Queues key changes and hands them out a frame at a time. A push drops a change that matches the
 * key's latest queued or already handed-on state. A take moves events from the front into the down
 * set until a key would change twice or a second press comes. A clear returns the keys still held.
 */
#include "input/ui_key_queue.h"

#include <algorithm>

void PushUiKeyEvent(UiKeyQueue& queue, const UiKeyEvent& event) {
  if (event.code < 0 || event.code >= kUiKeyCodes) return;
  const auto last = std::find_if(queue.events.rbegin(), queue.events.rend(),
                                 [&](const UiKeyEvent& e) { return e.code == event.code; });
  const bool down = last != queue.events.rend() ? last->down : queue.down.test(event.code);
  if (down == event.down) return;
  queue.events.push_back(event);
}

std::vector<UiKeyEvent> TakeUiKeyFrame(UiKeyQueue& queue) {
  std::vector<UiKeyEvent> frame;
  std::bitset<kUiKeyCodes> changed;
  bool pressed = false;
  while (!queue.events.empty()) {
    const UiKeyEvent event = queue.events.front();
    // For a queue of A down, A up, B down, the frame takes only A down: A up waits because A
    // already changed, and B down waits as a second press.
    if (changed.test(event.code) || (event.down && pressed)) break;
    changed.set(event.code);
    pressed = pressed || event.down;
    queue.down.set(event.code, event.down);
    frame.push_back(event);
    queue.events.pop_front();
  }
  return frame;
}

std::vector<int> ClearUiKeyQueue(UiKeyQueue& queue) {
  std::vector<int> held;
  for (int code = 0; code < kUiKeyCodes; ++code)
    if (queue.down.test(code)) held.push_back(code);
  queue = UiKeyQueue{};
  return held;
}
