/*
 * Declares a temporal upscaler backend behind the ITemporalBackend interface, holding a loaded
 * module handle, a library context and the entry points taken from that module. IsReady and
 * StatusText report the ready_ and status_ fields directly, and RequestReset only sets a flag.
 * Init stores the device and services, while PrepareFeature and InitXessContext take render and
 * output sizes, a quality code and reactive-mask use.
 */
#pragma once

#include <memory>
#include <string>

#include "upscale/temporal_backend.h"
#include "upscale/xess_api.h"

// Intel XeSS 2 over plugins/libxess.so, loaded when the manager first needs it.
namespace upscale {

class XessBackend : public ITemporalBackend {
 public:
  ~XessBackend() override;
  bool Init(ID3D12Device* device, ID3D12CommandQueue* queue, const gpu::AdapterInfo& adapter,
            const gpu::UpscalerServices& services) override;
  void Shutdown() override;
  bool IsReady() override { return ready_; }
  const std::string& StatusText() override { return status_; }
  bool Evaluate(const TemporalEvaluateParams& params) override;
  bool PrepareFeature(ID3D12GraphicsCommandList* list, uint32_t render_width,
                      uint32_t render_height, uint32_t output_width, uint32_t output_height,
                      uint32_t quality, uint32_t dlss_preset) override;
  // This only raises reset_pending_ and does no work itself; the flag stays set until other code
  // clears it.
  void RequestReset() override { reset_pending_ = true; }

  // (Re)initialises the context for this output size, code and mask use.
  bool InitXessContext(uint32_t output_width, uint32_t output_height, uint32_t code,
                       bool reactive);

 private:
  void Release();
  bool InitialisedFor(uint32_t width, uint32_t height, uint32_t code, bool reactive) const;

  ID3D12Device* device_ = nullptr;
  gpu::UpscalerServices services_;
  void* module_ = nullptr;
  XessContext context_ = nullptr;
  XessGetVersionFn get_version_ = nullptr;
  XessCreateContextFn create_context_ = nullptr;
  XessDestroyContextFn destroy_context_ = nullptr;
  XessInitFn init_ = nullptr;
  XessExecuteFn execute_ = nullptr;
  XessSetScaleFn set_velocity_scale_ = nullptr;
  XessSetScaleFn set_jitter_scale_ = nullptr;
  uint32_t init_width_ = 0;
  uint32_t init_height_ = 0;
  uint32_t init_code_ = 103;
  bool init_reactive_ = false;
  bool ready_ = false;
  bool initialised_ = false;
  // Starts true, so a reset is already pending on a freshly constructed backend before any
  // RequestReset call.
  bool reset_pending_ = true;
  std::string status_;
};

// The caller owns the returned backend through the unique_ptr and uses it only via the base
// interface.
std::unique_ptr<ITemporalBackend> CreateXessBackend();

}  // namespace upscale
