/*
 * Defines the single device state, its dirty mask and the helpers that write, reset and derive
 * from them. A method write lands in the shadow and sets the bit for its 64-byte chunk. A reset
 * restores the defaults and marks every chunk dirty. The viewport helpers turn the viewport and
 * the bound depth format into vertex constants c58 and c59.
 */
#include "gpu/frontend/device_state.h"

#include "kernel/guest_access.h"

namespace gpu {

DeviceState& GlobalDeviceState() {
  // Heap-allocated and never deleted, so the block is never destroyed at exit.
  static DeviceState* state = new DeviceState();
  return *state;
}

MethodDirtyMask& GlobalDirtyMask() {
  static MethodDirtyMask mask;
  return mask;
}

bool& ViewportConstantsOff() {
  static bool off = false;
  return off;
}

void WriteShadow(DeviceState& state, MethodDirtyMask& mask, uint32_t offset, uint32_t value) {
  // Offsets are in bytes; 2048 words set the limit at 8192, and anything at or past it is dropped
  // without marking a chunk.
  if (offset >= state.method_shadow.size() * 4) return;
  state.method_shadow[offset / 4] = value;
  MarkMethodDirty(mask, offset);
}

void ResetDeviceState(DeviceState& state, MethodDirtyMask& mask) {
  // Release the shaders before the rest is overwritten.
  state.pixel_shader.reset();
  state.vertex_shader.reset();
  // Assigning a fresh block zeroes everything, including the viewport and z_scale, so the defaults
  // below must come after it.
  state = DeviceState{};
  state.viewport.width = 640;
  state.viewport.height = 480;
  state.viewport.min_z = 0.0f;
  state.viewport.max_z = 1.0f;
  // 2^24 - 1; DepthZScale later puts 65535 here once a 16-bit depth target is bound.
  state.z_scale = 16777215.0f;
  // All 128 bits set: 128 chunks of 64 bytes cover the whole 8192-byte register file, so the next
  // recording copies all of it.
  mask.words[0].store(~uint64_t{0});
  mask.words[1].store(~uint64_t{0});
  mask.valid.store(true);
}

SurfaceDesc MakeSurfaceDesc(uint32_t surface) {
  GuestResourceHeader header{};
  // Only the first 20 bytes (common through size) are read, so parent is never touched; a failed
  // copy gives the all-zero desc.
  if (surface == 0 || !kernel::CopyFromGuest(&header, surface, 20)) return {};
  return {surface, header.data, header.format, header.size};
}

float DepthZScale(const DeviceState& state) {
  const uint32_t code = (state.depth_target.format >> 8) & 0xFF;
  // With no depth surface bound, the 24-bit scale is used whatever the format word holds.
  if (state.depth_target.surface != 0 && (code == 0x2C || code == 0x30)) return 65535.0f;
  return 16777215.0f;
}

void UpdateViewportConstants(DeviceState& state) {
  if (ViewportConstantsOff()) return;
  const Viewport& v = state.viewport;
  const float width = static_cast<float>(v.width);
  const float height = static_cast<float>(v.height);
  float* c58 = state.vertex_constants[58];
  float* c59 = state.vertex_constants[59];
  // Default 640 x 480 viewport at 0,0, depth 0 to 1, no screen offset: c58 = (320, -240, 16777215,
  // 0) and c59 = (320, 240, 0, 0).
  c58[0] = width * 0.5f;
  c58[1] = -(height * 0.5f);
  c58[2] = (v.max_z - v.min_z) * state.z_scale;
  c58[3] = 0.0f;
  c59[0] = static_cast<float>(v.x) + state.screen_offset[0] + width * 0.5f;
  c59[1] = static_cast<float>(v.y) + state.screen_offset[1] + height * 0.5f;
  c59[2] = v.min_z * state.z_scale;
  c59[3] = 0.0f;
}

}  // namespace gpu
