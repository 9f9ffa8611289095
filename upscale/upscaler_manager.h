#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "gpu/d3d12/frame_camera.h"
#include "gpu/d3d12/upscaler.h"
#include "upscale/spatial_d3d12.h"
#include "upscale/temporal_backend.h"

namespace upscale {

// The renderer's one upscaler: the spatial suite, one temporal back end per
// vendor kind, the targets and camera history of the temporal path, the
// jitter sequence, and the status the overlay and the telemetry show. Every
// temporal failure ends in the FSR 1.0 spatial pass with the reason in the
// status detail.
class D3D12UpscalerManager : public gpu::Upscaler {
 public:
  D3D12UpscalerManager();
  ~D3D12UpscalerManager() override;

  bool Init(const gpu::UpscalerInitInfo& info) override;
  void Shutdown() override;
  void GetRenderSize(uint32_t viewport_width, uint32_t viewport_height, uint32_t source_width,
                     uint32_t source_height, bool wide, uint32_t* out_width,
                     uint32_t* out_height) override;
  void GetJitter(uint32_t render_width, uint32_t render_height, uint32_t viewport_width,
                 uint32_t viewport_height, const gpu::FrameCameraInfo* camera, bool* out_active,
                 float* out_x, float* out_y) override;
  bool Upscale(const gpu::UpscaleFrameInput& input) override;
  void Prewarm(ID3D12GraphicsCommandList* list, uint32_t render_width, uint32_t render_height,
               uint32_t viewport_width, uint32_t viewport_height) override;
  void ResetHistory() override;
  gpu::UpscalerStatus GetStatus() override;

  SpatialD3D12* spatial_suite() { return spatial_; }

 private:
  struct BackendSlot {
    std::unique_ptr<ITemporalBackend> backend;
    bool tried = false;
    bool offered = false;
  };
  struct Target {
    ID3D12Resource* resource = nullptr;
    uint32_t state = 0;
  };

  BackendSlot* SlotFor(uint32_t kind);
  // Starts the requested kind's back end once per Init; true when it is ready.
  bool TryBackend(uint32_t kind);
  bool BackendReady(uint32_t kind);
  bool Available(const BackendSlot& slot) const;

  bool EnsureTemporalTargets(uint32_t render_width, uint32_t render_height,
                             uint32_t viewport_width, uint32_t viewport_height);
  bool CreateTargetTexture(DXGI_FORMAT format, uint32_t width, uint32_t height,
                           D3D12_RESOURCE_FLAGS flags, Target* target);
  void ReleaseTargets();
  // One frame through the preparation pass, the back end and the composite;
  // false leaves the frame to the FSR 1.0 pass, with `detail` and
  // `fallback` saying why.
  bool TemporalFrame(uint32_t kind, ITemporalBackend& backend, float sharpness,
                     const gpu::UpscaleFrameInput& input, std::string* detail, bool* fallback);

  ID3D12Device* device_ = nullptr;
  ID3D12CommandQueue* queue_ = nullptr;
  gpu::AdapterInfo adapter_;
  gpu::UpscalerServices services_;
  SpatialD3D12* spatial_ = nullptr;
  BackendSlot dlss_, fsr3_, xess_;
  Target motion_, reactive_, depth_, output_;
  uint32_t target_sizes_[4] = {};  // render w, h, viewport w, h
  bool ready_ = false;
  bool reset_pending_ = true;
  bool have_previous_camera_ = false;
  bool have_previous_matrix_ = false;
  bool temporal_ran_ = false;
  uint32_t last_temporal_kind_ = 0;
  gpu::FrameCameraInfo previous_camera_;
  float previous_matrix_[16] = {};
  int32_t jitter_frame_ = 0;

  std::mutex status_mutex_;
  gpu::UpscalerStatus status_;
};

// The process's one manager, built on first use.
D3D12UpscalerManager& UpscalerManagerInstance();

// Builds the manager and hands it to the renderer (gpu::SetUpscalerManager).
void RegisterUpscalerManager();

}  // namespace upscale
