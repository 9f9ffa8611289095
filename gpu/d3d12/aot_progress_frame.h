#pragma once

// The ahead-of-time compile's progress card as a frame of its own: drawn
// and presented on the device-initialisation thread, before the renderer's
// first frame, with the renderer's command list, queue, fence and slot.

#include <cstdint>

namespace gpu {

class D3D12Backend;

// Nothing is drawn before the swap chain and the command list exist.
void DrawAotProgressFrame(D3D12Backend& renderer, const char* phase, uint32_t done, uint32_t total,
                          uint32_t shaders_done, uint32_t shaders_total, uint32_t pipelines_done,
                          uint32_t pipelines_total);

}  // namespace gpu
