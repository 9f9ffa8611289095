#pragma once

#include <cstdint>

#include "gpu/d3d12/upscaler.h"
#include "upscale/temporal_backend.h"

// What the three vendor back ends share: the renderer's transitions, the
// unordered-access barrier after a vendor call and the GPU wait before a
// vendor object is released.
namespace upscale {

inline constexpr uint32_t kNvidiaVendorId = 0x10DE;
// NON_PIXEL_SHADER_RESOURCE | PIXEL_SHADER_RESOURCE (DLSS, XeSS inputs).
inline constexpr uint32_t kStateShaderRead = 0xC0;
// NON_PIXEL_SHADER_RESOURCE (FSR 3.1 inputs).
inline constexpr uint32_t kStateComputeRead = 0x40;
inline constexpr uint32_t kStateUnorderedAccess = 8;

// True when the params carry everything a vendor evaluation needs.
bool HasEvaluateInputs(const TemporalEvaluateParams& params);

// Colour, depth, motion and (when given) the reactive mask to `input_state`,
// the output to unordered access; only resources whose state is tracked.
void TransitionEvaluateResources(const gpu::UpscalerServices& services,
                                 const TemporalEvaluateParams& params, uint32_t input_state);

void RecordOutputBarrier(ID3D12GraphicsCommandList* list, ID3D12Resource* output);

// HostSubmitAndWait when the renderer offers it.
void WaitForGpu(const gpu::UpscalerServices& services);

// A plugin entry point by name; null when the library lacks it.
template <typename Fn>
Fn LibraryEntry(void* library, const char* name);

}  // namespace upscale

#include "platform/library/library.h"

namespace upscale {
template <typename Fn>
Fn LibraryEntry(void* library, const char* name) {
  return reinterpret_cast<Fn>(platform::FindLibrarySymbol(library, name));
}
}  // namespace upscale
