#include "input/ui_mouse_queue.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "platform/window/window.h"

namespace {

constexpr size_t kMaxEvents = 256;

bool IsPointer(const UiMouseEvent& e) {
  return e.kind == UiMouseEvent::Kind::kMove || e.kind == UiMouseEvent::Kind::kLeave;
}

// Where the queue leaves the pointer, and which buttons it leaves held,
// once every queued event is taken.
bool LatestPosition(const UiMouseQueue& queue, float* x, float* y) {
  const auto last = std::find_if(queue.events.rbegin(), queue.events.rend(), IsPointer);
  if (last == queue.events.rend()) {
    *x = queue.x;
    *y = queue.y;
    return queue.has_position;
  }
  *x = last->x;
  *y = last->y;
  return last->kind == UiMouseEvent::Kind::kMove;
}

bool LatestDown(const UiMouseQueue& queue, int button) {
  const auto last = std::find_if(queue.events.rbegin(), queue.events.rend(), [button](const UiMouseEvent& e) {
    return e.kind == UiMouseEvent::Kind::kButton && e.button == button;
  });
  return last != queue.events.rend() ? last->down : queue.down[button];
}

UiMouseEvent PointerAt(intptr_t lparam) {
  UiMouseEvent move;
  move.x = float(int16_t(uint16_t(lparam)));
  move.y = float(int16_t(uint16_t(lparam >> 16)));
  return move;
}

UiMouseEvent ButtonChange(int button, bool down) {
  UiMouseEvent change;
  change.kind = UiMouseEvent::Kind::kButton;
  change.button = button;
  change.down = down;
  return change;
}

}  // namespace

void PushUiMouseEvent(UiMouseQueue& queue, const UiMouseEvent& event) {
  if (event.kind == UiMouseEvent::Kind::kButton && (event.button < 0 || event.button > 2)) return;
  if (IsPointer(event) && !queue.events.empty() && IsPointer(queue.events.back())) {
    queue.events.back() = event;
    return;
  }
  if (queue.events.size() >= kMaxEvents) {
    const auto move = std::find_if(queue.events.begin(), queue.events.end(), IsPointer);
    queue.events.erase(move != queue.events.end() ? move : queue.events.begin());
  }
  queue.events.push_back(event);
}

bool PushUiMouseMessage(UiMouseQueue& queue, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  int button = 0;
  switch (message) {
    case platform::kWmMouseMove: PushUiMouseEvent(queue, PointerAt(lparam)); return true;
    case platform::kWmMouseLeave:
    case platform::kWmNcMouseLeave: {
      UiMouseEvent leave;
      leave.kind = UiMouseEvent::Kind::kLeave;
      PushUiMouseEvent(queue, leave);
      return true;
    }
    case platform::kWmMouseWheel:
    case platform::kWmMouseHWheel: {
      const int16_t delta = int16_t(uint16_t(wparam >> 16));
      if (delta == 0) return true;
      UiMouseEvent wheel;
      wheel.kind = UiMouseEvent::Kind::kWheel;
      const float notches = float(delta) / 120.0f;
      (message == platform::kWmMouseWheel ? wheel.wheel_y : wheel.wheel_x) = notches;
      PushUiMouseEvent(queue, wheel);
      return true;
    }
    case platform::kWmActivate:
      // Focus lost: the releases may never come to this window.
      if ((wparam & 0xFFFF) == 0)
        for (int i = 0; i < 3; ++i)
          if (LatestDown(queue, i)) PushUiMouseEvent(queue, ButtonChange(i, false));
      return false;
    case platform::kWmLButtonDown:
    case platform::kWmLButtonUp: button = 0; break;
    case platform::kWmRButtonDown:
    case platform::kWmRButtonUp: button = 1; break;
    case platform::kWmMButtonDown:
    case platform::kWmMButtonUp: button = 2; break;
    default: return false;
  }
  const bool down = message == platform::kWmLButtonDown || message == platform::kWmRButtonDown ||
                    message == platform::kWmMButtonDown;
  const UiMouseEvent at = PointerAt(lparam);
  float x = 0, y = 0;
  if (!LatestPosition(queue, &x, &y) || x != at.x || y != at.y) PushUiMouseEvent(queue, at);
  PushUiMouseEvent(queue, ButtonChange(button, down));
  return true;
}

UiMouseFrame TakeUiMouseFrame(UiMouseQueue& queue) {
  UiMouseFrame frame;
  bool moved = false, wheeled = false, button_changed = false;
  while (!queue.events.empty()) {
    const UiMouseEvent& e = queue.events.front();
    if (IsPointer(e)) {
      // After a button change or a notch the pointer waits, so that the
      // change lands where it happened.
      if (button_changed || wheeled) break;
      queue.x = e.x;
      queue.y = e.y;
      queue.has_position = e.kind == UiMouseEvent::Kind::kMove;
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
  }
  frame.has_position = queue.has_position;
  frame.x = queue.x;
  frame.y = queue.y;
  std::copy(queue.down, queue.down + 3, frame.down);
  return frame;
}

void ApplyUiMouseFrame(UiMouseQueue& queue, ImGuiIO& io) {
  const UiMouseFrame frame = TakeUiMouseFrame(queue);
  io.MousePos = frame.has_position ? ImVec2(frame.x, frame.y) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (int i = 0; i < 3; ++i) io.MouseDown[i] = frame.down[i];
  io.MouseWheel += frame.wheel_y;
  io.MouseWheelH += frame.wheel_x;
}

void ClearUiMouseQueue(UiMouseQueue& queue) { queue = UiMouseQueue{}; }

void SyncUiMouseButtons(UiMouseQueue& queue, const bool down[3]) {
  if (!queue.events.empty()) return;
  // Only a release: a press the platform shows has its message on the way,
  // behind the move before it. Taken early it would reach Dear ImGui in the
  // same frame as that move, before the item under the pointer is hovered.
  for (int i = 0; i < 3; ++i) queue.down[i] = queue.down[i] && down[i];
}
