// Renderer operations that are not built yet. Each does nothing (or the
// least that keeps the frame going) and moves to its own file when built.

#include "gpu/d3d12/d3d12_backend.h"

namespace gpu {

// The draw path (draw.cpp).
void D3D12Backend::Draw(const DeviceState&, uint32_t, uint32_t, uint32_t, const uint16_t*) {}
void D3D12Backend::FillSceneInputs(const RenderTarget&, UpscaleFrameInput&) {}
void D3D12Backend::EndFrameFlags() {}
void D3D12Backend::DropSceneTargets() {}

// Frame capture (frame_capture.cpp): nothing outside a frame capture.
void D3D12Backend::DumpTexture(RenderTarget&, const char*, float) {}

// Texture cache and packs (texture_binding.cpp, texture_packs.cpp).
void D3D12Backend::TrimTextureCache() {}
void D3D12Backend::RetireTexturesInRange(uint32_t, uint64_t) {}
bool D3D12Backend::UpdateTexturePacks() { return false; }
void D3D12Backend::DropReplacementTextures() {}
uint32_t D3D12Backend::TextureCount() { return 0; }

}  // namespace gpu
