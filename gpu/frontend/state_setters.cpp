/*
 * Copies guest-held render and texture-stage states into the global device state, calls the
 * guest's own reference counting, and maps guest transform numbers onto transform slots.
 */
#include "gpu/frontend/state_setters.h"

#include "gpu/frontend/device_state.h"
#include "gpu/frontend/guest_addresses.h"
#include "kernel/guest_access.h"
#include "runtime/dispatch.h"

namespace gpu {

void RefreshStateFromGuest() {
  DeviceState& state = GlobalDeviceState();
  kernel::CopyFromGuest(&state.render_states[92], guest::kRenderStates + 4 * 92, 44 * 4);
  for (uint32_t stage = 0; stage < 4; ++stage) {
    kernel::CopyFromGuest(state.texture_stage_states[stage], guest::kTextureStageStates + 128 * stage, 22 * 4);
  }
}

void GuestAddRef(X86Context& ctx, uint32_t resource) { runtime::CallGuest(ctx, guest::kGuestAddRef, &resource, 1); }

void GuestRelease(X86Context& ctx, uint32_t resource) {
  runtime::CallGuest(ctx, guest::kGuestRelease, &resource, 1);
}

// Guest transforms 0 and 1 go to slots 2 and 3, 2 to 5 go to slots 16 to 19, and 6 upward start at
// slot 256, so 7 gives 257.
uint32_t TransformSlot(uint32_t number) {
  if (number <= 1) return number + 2;
  if (number <= 5) return number - 2 + 16;
  return number - 6 + 256;
}

}  // namespace gpu
