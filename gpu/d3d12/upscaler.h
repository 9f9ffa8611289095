#pragma once

#include "platform/d3d12/d3d12_runtime.h"

#include <cstdint>
#include <string>

#include "gpu/d3d12/frame_camera.h"
#include "gpu/d3d12/renderer_services.h"
#include "gpu/d3d12/upscaler_status.h"

// What the renderer hands the upscaler: its services, the records of Init and
// Upscale, and the interface it drives once per frame.
namespace gpu {

// Renderer services. `renderer` is the opaque renderer pointer of the
// services block; states are D3D12_RESOURCE_STATES values kept by the caller.
using HostTransitionFn = void (*)(void* renderer, ID3D12Resource* resource, uint32_t* state,
                                  uint32_t new_state);
// Returns an owned blob (Release it), or null on failure. `out_value` may be null.
using HostCompileShaderFn = ID3DBlob* (*)(void* renderer, const char* source, const char* entry,
                                          const char* profile, void* out_value);
using HostGetOrCreateComputePsoFn = bool (*)(void* renderer, const wchar_t* cache_name,
                                             const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                                             ID3D12PipelineState** out_pipeline);
using HostGetOrCreatePsoFn = bool (*)(void* renderer, const wchar_t* cache_name,
                                      const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                                      ID3D12PipelineState** out_pipeline);
using HostSubmitAndWaitFn = void (*)(void* renderer);
using HostAllocUploadFn = bool (*)(void* renderer, uint64_t size, uint64_t alignment,
                                   ID3D12Resource** out_resource, uint64_t* out_offset,
                                   void** out_cpu, D3D12_GPU_VIRTUAL_ADDRESS* out_gpu);
using HostPipelineLibraryFn = ID3D12PipelineLibrary* (*)(void* renderer);

struct UpscalerServices {
  void* renderer = nullptr;
  HostTransitionFn transition = nullptr;
  HostCompileShaderFn compile_shader = nullptr;
  HostGetOrCreateComputePsoFn get_or_create_compute_pso = nullptr;
  HostGetOrCreatePsoFn get_or_create_pso = nullptr;
  HostSubmitAndWaitFn submit_and_wait = nullptr;
  HostAllocUploadFn alloc_upload = nullptr;
  HostPipelineLibraryFn pipeline_library = nullptr;
};

struct UpscalerInitInfo {
  ID3D12Device* device = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  ID3D12GraphicsCommandList* command_list = nullptr;  // not used by the upscalers
  AdapterInfo adapter;  // the adapter the renderer chose, with its upload ring size
  UpscalerServices services;
};

// One frame handed to Upscale; the upscaler writes resource states back
// through the state pointers.
struct UpscaleFrameInput {
  ID3D12GraphicsCommandList* command_list = nullptr;
  ID3D12Resource* front_color = nullptr;  // the frame as presented, with HUD
  void* reserved = nullptr;               // always null
  uint32_t* front_color_state = nullptr;
  DXGI_FORMAT front_color_format = DXGI_FORMAT_UNKNOWN;
  ID3D12Resource* scene_color = nullptr;
  uint32_t* scene_color_state = nullptr;
  DXGI_FORMAT scene_color_format = DXGI_FORMAT_UNKNOWN;
  ID3D12Resource* depth = nullptr;
  uint32_t* depth_state = nullptr;
  ID3D12Resource* skin_mask = nullptr;
  uint32_t* skin_mask_state = nullptr;
  ID3D12Resource* back_buffer = nullptr;
  uint32_t* back_buffer_state = nullptr;
  D3D12_CPU_DESCRIPTOR_HANDLE back_buffer_rtv = {};
  ID3D12Resource* gamma_ramp = nullptr;  // 256 x 1
  uint32_t* gamma_ramp_state = nullptr;
  uint8_t gamma_enabled = 0;
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  uint32_t viewport_x = 0;
  uint32_t viewport_y = 0;
  uint32_t viewport_width = 0;
  uint32_t viewport_height = 0;
  uint32_t back_buffer_width = 0;
  uint32_t back_buffer_height = 0;
  uint64_t frame_number = 0;  // presented frames before this one
  bool jitter_active = false;
  float jitter_x = 0.0f;
  float jitter_y = 0.0f;
  FrameCameraInfo camera;  // a copy: the renderer's record changes with the next frame
};

// The renderer's one upscaler.
class Upscaler {
 public:
  virtual ~Upscaler() = default;
  virtual bool Init(const UpscalerInitInfo& info) = 0;
  virtual void Shutdown() = 0;
  virtual void GetRenderSize(uint32_t viewport_width, uint32_t viewport_height,
                             uint32_t source_width, uint32_t source_height, bool wide,
                             uint32_t* out_width, uint32_t* out_height) = 0;
  virtual void GetJitter(uint32_t render_width, uint32_t render_height, uint32_t viewport_width,
                         uint32_t viewport_height, const FrameCameraInfo* camera, bool* out_active,
                         float* out_x, float* out_y) = 0;
  virtual bool Upscale(const UpscaleFrameInput& input) = 0;
  virtual void Prewarm(ID3D12GraphicsCommandList* list, uint32_t render_width,
                       uint32_t render_height, uint32_t viewport_width, uint32_t viewport_height) {}
  virtual void ResetHistory() = 0;
  virtual UpscalerStatus GetStatus() = 0;
};

}  // namespace gpu
