#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "upscale/ngx_api.h"
#include "upscale/temporal_backend.h"

// NVIDIA DLSS 4 through the NGX core the driver registers and the DLSS model
// the plugin probe accepts. A feature is made per render size, output size,
// PerfQuality and preset hint; a creation that failed is not retried until
// one of them changes.
namespace upscale {

class DlssBackend : public ITemporalBackend {
 public:
  ~DlssBackend() override;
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

  // The part of Init after the core is loaded: NGX start with the model's
  // folder and the data path as search paths, capabilities, parameters.
  bool StartNgx(ID3D12Device* device, const gpu::UpscalerServices& services,
                const NgxEntryPoints& entry_points, const std::filesystem::path& model_path,
                bool model_from_programdata);

  bool CreateDlssFeature(ID3D12GraphicsCommandList* list, const DlssFeatureKey& key,
                         uint32_t preset);

 private:
  NgxResult SetDlssCreateParams(ID3D12GraphicsCommandList* list, const DlssFeatureKey& key);
  void ReleaseFeature();
  DlssFeatureKey KeyFor(uint32_t render_width, uint32_t render_height, uint32_t output_width,
                        uint32_t output_height, uint32_t quality, uint32_t preset) const;
  void Fail(const std::string& status);

  ID3D12Device* device_ = nullptr;
  gpu::UpscalerServices services_;
  void* core_ = nullptr;
  bool ngx_initialised_ = false;
  bool ready_ = false;
  bool model_from_programdata_ = false;
  bool reset_pending_ = true;
  std::filesystem::path model_folder_;
  std::string status_;
  NgxEntryPoints ngx_;
  NgxParameter* parameters_ = nullptr;
  NgxHandle* feature_ = nullptr;
  DlssFeatureKey feature_key_;
  bool last_creation_failed_ = false;
  DlssFeatureKey failed_key_;
};

std::unique_ptr<ITemporalBackend> CreateDlssBackend();

}  // namespace upscale
