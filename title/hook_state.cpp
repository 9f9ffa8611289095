/*
 * Keeps the values hooks learn in process-wide atomics, so guest threads write them and other
 * threads read them without a lock.
 */
#include "title/hook_state.h"

#include <atomic>
#include <optional>

#include "title/guest_view.h"

namespace {
std::atomic<uint32_t> last_camera{0};
std::atomic<bool> sniper_zoom{false};
std::atomic<uint64_t> fired_mask{0};
std::atomic<uint32_t> reload_count{0};
}  // namespace

uint32_t LastCameraObject() { return last_camera.load(); }
void SetLastCameraObject(uint32_t camera) { last_camera = camera; }

bool IsLastCameraScoped() {
  const uint32_t camera = last_camera.load();
  // 0 means no camera has been seen. Any other value is read through the guarded PeekFloat.
  if (camera == 0) return false;
  const std::optional<float> zoom = title::PeekFloat(camera + 0x37C);
  return zoom && *zoom > 0.8f;
}

bool IsSniperZoomActive() { return sniper_zoom.load(); }
void SetSniperZoomActive(bool on) { sniper_zoom = on; }

// exchange reads and clears in one step, so a bit set by another thread is kept for the next take
// instead of being lost.
uint64_t TakeFiredActionMask() { return fired_mask.exchange(0); }
// The id is taken mod 64. For example, ids 6 and 70 share bit 6.
void NoteFiredAction(uint32_t action_id) { fired_mask.fetch_or(uint64_t{1} << (action_id % 64)); }
uint32_t GetAutoReloadCount() { return reload_count.load(); }
void NoteAutoReload() { reload_count.fetch_add(1); }

void ResetHookStateForTest() {
  last_camera = 0;
  sniper_zoom = false;
  fired_mask = 0;
  reload_count = 0;
}
