#pragma once

#include <cstdint>
#include <string>

#include "gpu/d3d12/upscaler.h"

// A vendor temporal upscaler loaded at run time. The manager owns one per
// vendor kind, starts the requested one lazily and evaluates it per frame.
namespace upscale {

struct TemporalEvaluateParams {
  ID3D12GraphicsCommandList* command_list = nullptr;
  ID3D12Resource* color = nullptr;  // jittered, render size, HUD included
  uint32_t* color_state = nullptr;
  uint32_t color_format = 0;  // DXGI_FORMAT
  ID3D12Resource* depth = nullptr;  // R32_FLOAT
  uint32_t* depth_state = nullptr;
  ID3D12Resource* motion = nullptr;  // R16G16_FLOAT, render pixels
  uint32_t* motion_state = nullptr;
  ID3D12Resource* reactive = nullptr;  // R8_UNORM, may be null
  uint32_t* reactive_state = nullptr;
  ID3D12Resource* output = nullptr;  // R8G8B8A8_UNORM, output size
  uint32_t* output_state = nullptr;
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  uint32_t output_width = 0;
  uint32_t output_height = 0;
  float jitter_x = 0.0f;
  float jitter_y = 0.0f;
  float sharpness = 0.0f;
  float frame_time_ms = 16.667f;
  float near_plane = 0.1f;
  float far_plane = 1000.0f;
  float vertical_fov = 1.0f;
  bool reset = false;
  uint32_t quality = 0;
  uint32_t dlss_preset = 0;
};

class ITemporalBackend {
 public:
  virtual ~ITemporalBackend() = default;
  virtual bool Init(ID3D12Device* device, ID3D12CommandQueue* queue,
                    const gpu::AdapterInfo& adapter, const gpu::UpscalerServices& services) = 0;
  virtual void Shutdown() = 0;
  virtual bool IsReady() = 0;
  virtual const std::string& StatusText() = 0;
  virtual bool Evaluate(const TemporalEvaluateParams& params) = 0;
  virtual bool PrepareFeature(ID3D12GraphicsCommandList* list, uint32_t render_width,
                              uint32_t render_height, uint32_t output_width,
                              uint32_t output_height, uint32_t quality, uint32_t dlss_preset) {
    return false;
  }
  virtual void RequestReset() = 0;
};

}  // namespace upscale
