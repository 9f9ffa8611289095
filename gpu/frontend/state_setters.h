#pragma once

#include <cstdint>

#include "runtime/x86_abi.h"

namespace gpu {

// Copies the render states 92 to 135 and the texture-stage states 0 to 21
// that the game writes into its own copies without a replaced call.
void RefreshStateFromGuest();

// The guest's own reference counting, under DeviceMutex.
void GuestAddRef(X86Context& ctx, uint32_t resource);
void GuestRelease(X86Context& ctx, uint32_t resource);

// Slot of DeviceState::transforms for a guest transform number 0 to 9.
uint32_t TransformSlot(uint32_t number);

}  // namespace gpu
