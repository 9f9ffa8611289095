#pragma once

#include <cstdint>

#include "platform/d3d12/d3d12_runtime.h"
#include "upscale/temporal_backend.h"

// Our declarations of the Intel XeSS entry points and records the XeSS back
// end passes (the vendor's headers are not used), and how a frame is packed
// into them. A negative result is a failure.
namespace upscale {

using XessContext = void*;

struct XessVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  uint16_t reserved = 0;
};

struct XessCoord {
  uint32_t x = 0;
  uint32_t y = 0;
};

struct XessInitParams {
  XessCoord output_resolution;
  int32_t quality = 0;
  uint32_t init_flags = 0;
  uint32_t creation_node_mask = 0;
  uint32_t visible_node_mask = 0;
  ID3D12Heap* temp_buffer_heap = nullptr;
  uint64_t buffer_heap_offset = 0;
  ID3D12Heap* temp_texture_heap = nullptr;
  uint64_t texture_heap_offset = 0;
  ID3D12PipelineLibrary* pipeline_library = nullptr;
};

struct XessExecuteParams {
  ID3D12Resource* color = nullptr;
  ID3D12Resource* velocity = nullptr;
  ID3D12Resource* depth = nullptr;
  ID3D12Resource* exposure_scale_texture = nullptr;
  ID3D12Resource* responsive_mask = nullptr;
  ID3D12Resource* output = nullptr;
  float jitter_x = 0.0f;
  float jitter_y = 0.0f;
  float exposure_scale = 0.0f;
  uint32_t reset_history = 0;
  uint32_t input_width = 0;
  uint32_t input_height = 0;
  XessCoord input_color_base;
  XessCoord input_motion_base;
  XessCoord input_depth_base;
  XessCoord input_responsive_base;
  XessCoord reserved;
  XessCoord output_color_base;
  ID3D12DescriptorHeap* descriptor_heap = nullptr;
  uint32_t descriptor_heap_offset = 0;
};

using XessGetVersionFn = int32_t (*)(XessVersion* version);
using XessCreateContextFn = int32_t (*)(ID3D12Device* device, XessContext* context);
using XessDestroyContextFn = int32_t (*)(XessContext context);
using XessInitFn = int32_t (*)(XessContext context, const XessInitParams* params);
using XessExecuteFn = int32_t (*)(XessContext context, ID3D12GraphicsCommandList* list,
                                  const XessExecuteParams* params);
using XessSetScaleFn = int32_t (*)(XessContext context, float x, float y);

// Quality codes: 100 ultra performance ... 104 ultra quality, 106 native AA.
inline constexpr uint32_t kXessNativeAa = 106;
inline constexpr uint32_t kXessUltraQuality = 104;

// The code for a frame: the setting's row for native_aa..ultra_performance,
// else (custom) from the render/output width ratio.
uint32_t XessQualityCode(uint32_t render_width, uint32_t output_width, uint32_t quality);

// Flags 0x42, plus 8 with a responsive mask; node masks 1; no heaps.
XessInitParams PackXessInit(uint32_t output_width, uint32_t output_height, uint32_t code,
                            bool reactive, ID3D12PipelineLibrary* library);

XessExecuteParams PackXessExecute(const TemporalEvaluateParams& params, bool reset);

}  // namespace upscale
