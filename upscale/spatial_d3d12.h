#pragma once

#include <cstdint>

#include "gpu/d3d12/upscaler.h"

// The built-in full-screen passes: six spatial upscalers into the back
// buffer, the composite of a temporal output, and the compute pass that
// prepares motion, reactive mask and depth for the temporal back ends.
namespace upscale {

enum SpatialMode : uint32_t {
  kSpatialFsr1 = 0,
  kSpatialNis = 1,
  kSpatialCas = 2,
  kSpatialBicubic = 3,
  kSpatialInteger = 4,
  kSpatialBilinear = 5,
};

enum SpatialPipeline : uint32_t {
  kPipeBilinear = 0,
  kPipeInteger,
  kPipeBicubic,
  kPipeCas,
  kPipeEasu,
  kPipeRcas,
  kPipeNis,
  kPipeTemporalPrep,
  kPipeCount,
};

struct SpatialCB {
  float src_info[4];  // width, height, 1/width, 1/height
  float dst_info[4];
  float params[4];    // sharpness, gamma switch, 0, unused
};
static_assert(sizeof(SpatialCB) == 48);

struct PrepCB {
  float cur_vp_inv[16];  // row-major
  float prev_vp[16];
  uint32_t width;
  uint32_t height;
  uint32_t has_prev_vp;
  uint32_t has_scene_color;
  float jitter_x;
  float jitter_y;
  uint32_t has_skin_mask;
  uint32_t pad1;
};
static_assert(sizeof(PrepCB) == 160);

struct SpatialD3D12 {
  ID3D12Device* device = nullptr;  // not owned
  gpu::UpscalerServices services;
  ID3D12RootSignature* graphics_root = nullptr;
  ID3D12RootSignature* compute_root = nullptr;
  ID3D12DescriptorHeap* srv_heap = nullptr;  // 4 slots of 16
  ID3D12DescriptorHeap* rtv_heap = nullptr;  // [0] the intermediate target
  uint32_t srv_increment = 0;
  uint32_t rtv_increment = 0;
  uint32_t pass_counter = 0;
  ID3D12PipelineState* pipelines[kPipeCount] = {};
  // The passes that write the back buffer again, with the gamma ramp
  // compiled in; null for EASU and the preparation pass.
  ID3D12PipelineState* gamma_pipelines[kPipeCount] = {};
  ID3D12Resource* intermediate = nullptr;  // EASU output
  uint32_t intermediate_state = 0;
  uint32_t intermediate_width = 0;
  uint32_t intermediate_height = 0;
};

// One of the typeless or depth formats mapped to the format a shader reads.
DXGI_FORMAT ReadableFormat(DXGI_FORMAT format);

SpatialD3D12* CreateSpatialSuite();
void DestroySpatialSuite(SpatialD3D12* suite);
void ReleaseSpatialSuite(SpatialD3D12* suite);

bool InitSpatialSuite(SpatialD3D12* suite, ID3D12Device* device,
                      const gpu::UpscalerServices& services);
void PreallocateIntermediate(SpatialD3D12* suite, uint32_t viewport_width,
                             uint32_t viewport_height, DXGI_FORMAT format);

// Modes are SpatialMode; anything above 5 draws bilinear.
bool SpatialPass(SpatialD3D12* suite, uint32_t mode, float sharpness,
                 const gpu::UpscaleFrameInput& input);
bool CompositePass(SpatialD3D12* suite, ID3D12Resource* output, uint32_t* output_state,
                   DXGI_FORMAT output_format, float sharpness,
                   const gpu::UpscaleFrameInput& input);

struct TemporalPrepInput {
  ID3D12GraphicsCommandList* command_list = nullptr;
  ID3D12Resource* front_color = nullptr;
  uint32_t* front_color_state = nullptr;
  DXGI_FORMAT front_color_format = DXGI_FORMAT_UNKNOWN;
  ID3D12Resource* scene_color = nullptr;
  uint32_t* scene_color_state = nullptr;
  DXGI_FORMAT scene_color_format = DXGI_FORMAT_UNKNOWN;
  ID3D12Resource* depth = nullptr;
  uint32_t* depth_state = nullptr;
  ID3D12Resource* skin_mask = nullptr;
  uint32_t* skin_mask_state = nullptr;
  ID3D12Resource* motion_target = nullptr;
  uint32_t* motion_state = nullptr;
  ID3D12Resource* reactive_target = nullptr;
  uint32_t* reactive_state = nullptr;
  ID3D12Resource* depth_target = nullptr;
  uint32_t* depth_target_state = nullptr;
  uint32_t render_width = 0;
  uint32_t render_height = 0;
  const float* cur_vp_inv = nullptr;  // 16 floats, row-major
  const float* prev_vp = nullptr;
  bool has_prev_vp = false;
  float jitter_x = 0.0f;
  float jitter_y = 0.0f;
};
bool TemporalPrepPass(SpatialD3D12* suite, const TemporalPrepInput& input);

// Internal steps, exposed for the manager's pre-allocation and for tests.
bool EnsureIntermediateTarget(SpatialD3D12* suite, uint32_t width, uint32_t height);

}  // namespace upscale
