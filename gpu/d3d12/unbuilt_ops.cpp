// Renderer operations that are not built yet. Each does nothing (or the
// least that keeps the frame going) and moves to its own file when built.

#include "gpu/d3d12/d3d12_backend.h"
#include "kernel/guest_memory.h"

#include <cstring>

namespace gpu {

// Clears (clears.cpp).
void D3D12Backend::Clear(const DeviceState&, uint32_t, const void*, uint32_t, uint32_t, float, uint32_t) {}

// The draw path (draw.cpp).
void D3D12Backend::Draw(const DeviceState&, uint32_t, uint32_t, uint32_t, const uint16_t*) {}
void D3D12Backend::FillSceneInputs(const RenderTarget&, UpscaleFrameInput&) {}
void D3D12Backend::EndFrameFlags() {}
void D3D12Backend::DropSceneTargets() {}

// Rectangle copies (rect_copies.cpp).
void D3D12Backend::CopyRects(const SurfaceDesc&, const SurfaceDesc&, uint32_t, uint32_t, uint32_t, float, float) {}

// Render-target cache (render_targets.cpp): until it lands, only targets
// already in the cache under the colour key (address x 2) are found.
RenderTarget* D3D12Backend::FindRenderTarget(const SurfaceDesc& surface) {
  if (surface.surface == 0) return nullptr;
  auto found = render_targets.find(static_cast<uint64_t>(kernel::PhysicalToVirtual(surface.data)) * 2);
  return found != render_targets.end() ? &found->second : nullptr;
}
RenderTarget* D3D12Backend::GetRenderTarget(const SurfaceDesc& surface, bool depth) {
  return depth ? nullptr : FindRenderTarget(surface);
}
bool D3D12Backend::GuestPixelsChanged(RenderTarget&) { return false; }
void D3D12Backend::UploadCpuPixels(RenderTarget&) {}
void D3D12Backend::ForgetSavedBinding() {}
void D3D12Backend::DropAllRenderTargets() {
  for (auto& [key, target] : render_targets) (target.depth ? dsv_free : rtv_free).push_back(target.descriptor_slot);
  render_targets.clear();
}

// Read-back, copies, invalidation, gamma ramp, visibility (surface_readback.cpp).
void D3D12Backend::ReadBack(uint32_t, uint32_t) {}
void D3D12Backend::LockSurface(uint32_t, uint32_t) {}
bool D3D12Backend::TakeFinishedCopy(uint32_t, uint32_t) { return false; }
void D3D12Backend::ArmCopy(uint32_t) {}
void D3D12Backend::ForgetCopies(uint32_t, uint32_t) {}
void D3D12Backend::InvalidateRange(uint32_t, uint32_t) {}
void D3D12Backend::Flush() {}
void D3D12Backend::SetGammaRamp(const uint8_t* ramp) {
  std::memcpy(gamma_ramp, ramp, sizeof(gamma_ramp));
  gamma_ramp_changed = true;
}
void D3D12Backend::BeginVisibilityTest() {}
void D3D12Backend::EndVisibilityTest(uint32_t) {}
void D3D12Backend::CompleteVisibilityTests() {}
void D3D12Backend::WaitFrame(uint64_t) {}

// Frame capture (frame_capture.cpp): nothing outside a frame capture.
void D3D12Backend::DumpTexture(RenderTarget&, const char*, float) {}

// Texture cache and packs (texture_binding.cpp, texture_packs.cpp).
void D3D12Backend::TrimTextureCache() {}
bool D3D12Backend::UpdateTexturePacks() { return false; }
void D3D12Backend::DropReplacementTextures() {}
uint32_t D3D12Backend::TextureCount() { return 0; }

}  // namespace gpu
