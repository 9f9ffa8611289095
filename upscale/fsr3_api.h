#pragma once

#include <cstdint>

#include "platform/d3d12/d3d12_runtime.h"
#include "upscale/temporal_backend.h"

// Our declarations of the AMD FidelityFX API records and entry points the
// FSR 3.1 back end passes (the vendor's headers are not used), and how a
// frame is packed into them. A result of 0 is success.
namespace upscale {

using FfxContext = void*;

struct FfxHeader {
  uint64_t type = 0;
  FfxHeader* next = nullptr;
};

struct FfxResourceDescription {
  uint32_t type = 0;
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 1;
  uint32_t mip_count = 1;
  uint32_t flags = 0;
  uint32_t usage = 0;
};

struct FfxResource {
  void* resource = nullptr;
  FfxResourceDescription description;
  uint32_t state = 0;
};

struct FfxFloatPair {
  float x = 0.0f;
  float y = 0.0f;
};

struct FfxSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

inline constexpr uint64_t kFfxBackendDx12Type = 2;
inline constexpr uint64_t kFfxCreateUpscaleType = 0x10000;
inline constexpr uint64_t kFfxDispatchUpscaleType = 0x10001;

struct FfxBackendDx12Desc {
  FfxHeader header;
  ID3D12Device* device = nullptr;
};

struct FfxCreateUpscaleDesc {
  FfxHeader header;
  uint32_t flags = 0;
  FfxSize max_render_size;
  FfxSize max_upscale_size;
  void* message_callback = nullptr;
};

struct FfxDispatchUpscaleDesc {
  FfxHeader header;
  ID3D12GraphicsCommandList* command_list = nullptr;
  FfxResource color;
  FfxResource depth;
  FfxResource motion_vectors;
  FfxResource exposure;
  FfxResource reactive;
  FfxResource transparency_and_composition;
  FfxResource output;
  FfxFloatPair jitter_offset;
  FfxFloatPair motion_vector_scale;
  FfxSize render_size;
  FfxSize upscale_size;
  bool enable_sharpening = false;
  float sharpness = 0.0f;
  float frame_time_delta = 0.0f;
  float pre_exposure = 0.0f;
  bool reset = false;
  float camera_near = 0.0f;
  float camera_far = 0.0f;
  float camera_fov_vertical = 0.0f;
  float view_space_to_meters = 0.0f;
  uint32_t flags = 0;
};

using FfxCreateContextFn = uint32_t (*)(FfxContext* context, FfxHeader* desc,
                                        const void* allocation_callbacks);
using FfxDestroyContextFn = uint32_t (*)(FfxContext* context, const void* allocation_callbacks);
using FfxDispatchFn = uint32_t (*)(FfxContext* context, const FfxHeader* desc);

// The API's surface format code for a DXGI format (14 for any not listed).
uint32_t FfxFormatCode(uint32_t dxgi_format);

// The DX12 back-end description chained behind the upscale creation one;
// `backend` must outlive the returned description's use.
FfxCreateUpscaleDesc PackFsr3Create(uint32_t output_width, uint32_t output_height,
                                    ID3D12Device* device, FfxBackendDx12Desc* backend);

FfxDispatchUpscaleDesc PackFsr3Dispatch(const TemporalEvaluateParams& params, bool reset);

}  // namespace upscale
