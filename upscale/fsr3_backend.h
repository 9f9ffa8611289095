#pragma once

#include <memory>
#include <string>

#include "upscale/fsr3_api.h"
#include "upscale/temporal_backend.h"

// AMD FSR 3.1 through the FidelityFX API loader and upscaler in `plugins`.
// The context is made with the output size as its largest render size, so
// only an output size change makes a new one.
namespace upscale {

class Fsr3Backend : public ITemporalBackend {
 public:
  ~Fsr3Backend() override;
  bool Init(ID3D12Device* device, ID3D12CommandQueue* queue, const gpu::AdapterInfo& adapter,
            const gpu::UpscalerServices& services) override;
  void Shutdown() override;
  bool IsReady() override { return ready_; }
  const std::string& StatusText() override { return status_; }
  bool Evaluate(const TemporalEvaluateParams& params) override;
  bool PrepareFeature(ID3D12GraphicsCommandList* list, uint32_t render_width,
                      uint32_t render_height, uint32_t output_width, uint32_t output_height,
                      uint32_t quality, uint32_t dlss_preset) override;
  void RequestReset() override { reset_pending_ = true; }

  bool CreateFsr3Context(uint32_t output_width, uint32_t output_height);

 private:
  void DestroyContext();
  void Release();

  ID3D12Device* device_ = nullptr;
  gpu::UpscalerServices services_;
  void* upscaler_module_ = nullptr;
  void* loader_module_ = nullptr;
  FfxCreateContextFn create_context_ = nullptr;
  FfxDestroyContextFn destroy_context_ = nullptr;
  FfxDispatchFn dispatch_ = nullptr;
  FfxContext context_ = nullptr;
  uint32_t context_width_ = 0;
  uint32_t context_height_ = 0;
  bool ready_ = false;
  bool reset_pending_ = true;
  std::string status_;
};

std::unique_ptr<ITemporalBackend> CreateFsr3Backend();

}  // namespace upscale
