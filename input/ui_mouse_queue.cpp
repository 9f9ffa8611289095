#include "input/ui_mouse_queue.h"

#include <algorithm>

namespace {

constexpr size_t kMaxEvents = 256;

}  // namespace

void PushUiMouseEvent(UiMouseQueue& queue, const UiMouseEvent& event) {
  if (event.kind == UiMouseEvent::Kind::kButton && (event.button < 0 || event.button > 2)) return;
  if (event.kind == UiMouseEvent::Kind::kMove && !queue.events.empty() &&
      queue.events.back().kind == UiMouseEvent::Kind::kMove) {
    queue.events.back() = event;
    return;
  }
  if (queue.events.size() >= kMaxEvents) {
    const auto move = std::find_if(queue.events.begin(), queue.events.end(),
                                   [](const UiMouseEvent& e) { return e.kind == UiMouseEvent::Kind::kMove; });
    queue.events.erase(move != queue.events.end() ? move : queue.events.begin());
  }
  queue.events.push_back(event);
}

UiMouseFrame TakeUiMouseFrame(UiMouseQueue& queue) {
  UiMouseFrame frame;
  bool moved = false, wheeled = false, button_changed = false;
  while (!queue.events.empty()) {
    const UiMouseEvent& e = queue.events.front();
    if (e.kind == UiMouseEvent::Kind::kMove) {
      // After a button change or a notch the pointer waits, so that the
      // change lands where it happened.
      if (button_changed || wheeled) break;
      queue.x = e.x;
      queue.y = e.y;
      queue.has_position = true;
      moved = true;
    } else if (e.kind == UiMouseEvent::Kind::kButton) {
      // A press after a move waits a frame, so that the item under the new
      // position is hovered before it is pressed.
      if (button_changed || moved || wheeled) break;
      if (queue.down[e.button] != e.down) {
        queue.down[e.button] = e.down;
        button_changed = true;
      }
    } else {
      if (button_changed) break;
      frame.wheel_x += e.wheel_x;
      frame.wheel_y += e.wheel_y;
      wheeled = true;
    }
    queue.events.pop_front();
    frame.changed = true;
  }
  frame.pending = !queue.events.empty();
  frame.has_position = queue.has_position;
  frame.x = queue.x;
  frame.y = queue.y;
  std::copy(queue.down, queue.down + 3, frame.down);
  return frame;
}

void ClearUiMouseQueue(UiMouseQueue& queue) { queue = UiMouseQueue{}; }

void SyncUiMouseButtons(UiMouseQueue& queue, const bool down[3]) {
  if (!queue.events.empty()) return;
  // Only a release: a press the platform shows has its message on the way,
  // behind the move before it. Taken early it would reach Dear ImGui in the
  // same frame as that move, before the item under the pointer is hovered.
  for (int i = 0; i < 3; ++i) queue.down[i] = queue.down[i] && down[i];
}
