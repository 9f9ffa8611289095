/*
 * Runs FSR 3.1 upscaling by loading the FidelityFX upscaler and loader libraries the plugin probe
 * found and calling the loader's create, destroy and dispatch exports. Init loads the libraries
 * and resolves the exports. PrepareFeature or Evaluate then makes a context for the current output
 * size and keeps it until that size changes. A new context or RequestReset makes the next dispatch
 * reset the history. Release undoes Init and is used both on re-Init and on failure.
 */
#include "upscale/fsr3_backend.h"

#include <cstdio>

#include "base/log.h"
#include "upscale/backend_support.h"
#include "upscale/plugin_probe.h"

namespace upscale {

Fsr3Backend::~Fsr3Backend() { Shutdown(); }

// Waits for the GPU before destroying, since command lists already submitted may still use the
// context. The size is cleared even with no context, so the next size check cannot match.
void Fsr3Backend::DestroyContext() {
  if (context_) {
    WaitForGpu(services_);
    if (destroy_context_) destroy_context_(&context_, nullptr);
    context_ = nullptr;
  }
  context_width_ = context_height_ = 0;
}

void Fsr3Backend::Release() {
  DestroyContext();
  platform::CloseLibrary(loader_module_);
  platform::CloseLibrary(upscaler_module_);
  loader_module_ = upscaler_module_ = nullptr;
  create_context_ = nullptr;
  destroy_context_ = nullptr;
  dispatch_ = nullptr;
  ready_ = false;
}

bool Fsr3Backend::Init(ID3D12Device* device, ID3D12CommandQueue*, const gpu::AdapterInfo&,
                       const gpu::UpscalerServices& services) {
  // Releasing first means a second Init drops the earlier libraries and context.
  Release();
  device_ = device;
  services_ = services;
  if (!device_) return false;
  const PluginProbeResult probe = ProbeUpscalerPlugins();
  if (!probe.fsr3_ready) {
    status_ = probe.fsr3_status;
    LogPrint(kLogWarning, "upscale: FSR 3.1 unavailable: %s", status_.c_str());
    return false;
  }
  // The loader finds the upscaler among the libraries already loaded.
  upscaler_module_ = platform::OpenLibrary(probe.fsr3_upscaler_path.string());
  loader_module_ = platform::OpenLibrary(probe.fsr3_loader_path.string());
  if (!loader_module_) {
    status_ = std::string("LoadLibrary(") + kFsr3LoaderName + ") failed";
    LogPrint(kLogWarning, "upscale: %s (err=%s)", status_.c_str(), platform::LibraryError().c_str());
    // Shutdown also closes the upscaler library opened just before, leaving no half-loaded state.
    Shutdown();
    return false;
  }
  create_context_ = LibraryEntry<FfxCreateContextFn>(loader_module_, "ffxCreateContext");
  destroy_context_ = LibraryEntry<FfxDestroyContextFn>(loader_module_, "ffxDestroyContext");
  dispatch_ = LibraryEntry<FfxDispatchFn>(loader_module_, "ffxDispatch");
  if (!create_context_ || !destroy_context_ || !dispatch_) {
    status_ = "Missing ffxCreateContext/ffxDestroyContext/ffxDispatch exports";
    Shutdown();
    return false;
  }
  ready_ = true;
  status_ = "FSR 3.1 Ready (FidelityFX API DX12)";
  LogPrint(kLogInfo, "upscale: FSR 3.1 initialized (%s)", probe.fsr3_loader_path.string().c_str());
  return true;
}

// Destroys any previous context first, so a failed creation leaves no context and a zero size, and
// the next call tries again.
bool Fsr3Backend::CreateFsr3Context(uint32_t output_width, uint32_t output_height) {
  DestroyContext();
  FfxBackendDx12Desc backend;
  // `backend` stays on this frame until create_context_ returns, which the chained description
  // needs.
  FfxCreateUpscaleDesc create = PackFsr3Create(output_width, output_height, device_, &backend);
  const uint32_t rc = create_context_(&context_, &create.header, nullptr);
  char text[96];
  if (rc == 0 && context_) {
    context_width_ = output_width;
    context_height_ = output_height;
    std::snprintf(text, sizeof(text), "FSR 3.1 active (max %ux%u)", output_width, output_height);
    status_ = text;
    LogPrint(kLogInfo, "upscale: %s", status_.c_str());
    return true;
  }
  std::snprintf(text, sizeof(text), "FSR 3.1 ffxCreateContext failed (rc=%u)", rc);
  status_ = text;
  LogPrint(kLogWarning, "upscale: %s (%ux%u)", status_.c_str(), output_width, output_height);
  context_ = nullptr;
  return false;
}

bool Fsr3Backend::PrepareFeature(ID3D12GraphicsCommandList*, uint32_t render_width,
                                 uint32_t render_height, uint32_t output_width,
                                 uint32_t output_height, uint32_t, uint32_t) {
  // Quality and preset are ignored, since only the output size shapes the context. Zero sizes, a
  // render size larger than the output in either axis, and use before a successful Init are all
  // refused.
  if (render_height > output_height || render_width > output_width || !render_width ||
      !render_height || !output_width || !output_height || !ready_) {
    return false;
  }
  // The same output size reuses the context whatever the render size: for a 1920x1080 output,
  // render 1280x720 and then 960x540 share one context.
  if (context_ && context_width_ == output_width && context_height_ == output_height) return true;
  if (!CreateFsr3Context(output_width, output_height)) return false;
  reset_pending_ = true;
  return true;
}

bool Fsr3Backend::Evaluate(const TemporalEvaluateParams& params) {
  if (!ready_ || !HasEvaluateInputs(params)) return false;
  // Evaluate also makes the context itself, so it works without an earlier PrepareFeature.
  if (!context_ || context_width_ != params.output_width ||
      context_height_ != params.output_height) {
    if (!CreateFsr3Context(params.output_width, params.output_height)) return false;
    reset_pending_ = true;
  }
  // Inputs are moved to compute-read state before the dispatch that reads them is recorded.
  TransitionEvaluateResources(services_, params, kStateComputeRead);
  const FfxDispatchUpscaleDesc dispatch = PackFsr3Dispatch(params, params.reset || reset_pending_);
  const uint32_t rc = dispatch_(&context_, &dispatch.header);
  // The pending reset is cleared whether or not the dispatch succeeds.
  reset_pending_ = false;
  if (rc != 0) {
    char text[96];
    std::snprintf(text, sizeof(text), "FSR 3.1 ffxDispatch failed (rc=%u)", rc);
    status_ = text;
    LogPrint(kLogWarning, "upscale: %s", status_.c_str());
    return false;
  }
  // The output barrier is recorded only after a successful dispatch.
  RecordOutputBarrier(params.command_list, params.output);
  return true;
}

void Fsr3Backend::Shutdown() {
  Release();
  device_ = nullptr;
}

std::unique_ptr<ITemporalBackend> CreateFsr3Backend() { return std::make_unique<Fsr3Backend>(); }

}  // namespace upscale
