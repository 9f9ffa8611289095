/*
 * Loads the XeSS plugin found by the plugin probe, resolves its entry points and creates one
 * context in Init. The context is then initialised lazily for an output size, quality code and
 * reactive flag, and initialised again whenever any of these changes. PrepareFeature and Evaluate
 * both use InitialisedFor and InitXessContext, and each new initialisation sets reset_pending_ so
 * the next execute discards history. Release waits for the GPU, destroys the context, closes the
 * library and clears every entry point. status_ keeps the latest success or failure text, which
 * the manager shows in its status detail.
 */
#include "upscale/xess_backend.h"

#include <cstdio>

#include "base/log.h"
#include "upscale/backend_support.h"
#include "upscale/plugin_probe.h"

namespace upscale {

XessBackend::~XessBackend() { Shutdown(); }

void XessBackend::Release() {
  if (context_) {
    // Waits for the GPU before destroying the context, so no recorded work still uses it.
    WaitForGpu(services_);
    if (destroy_context_) destroy_context_(context_);
    context_ = nullptr;
  }
  platform::CloseLibrary(module_);
  module_ = nullptr;
  get_version_ = nullptr;
  create_context_ = nullptr;
  destroy_context_ = nullptr;
  init_ = nullptr;
  execute_ = nullptr;
  set_velocity_scale_ = nullptr;
  set_jitter_scale_ = nullptr;
  ready_ = false;
  initialised_ = false;
  init_width_ = init_height_ = 0;
}

bool XessBackend::Init(ID3D12Device* device, ID3D12CommandQueue*, const gpu::AdapterInfo&,
                       const gpu::UpscalerServices& services) {
  // Release first, so a repeated Init never holds two libraries or contexts.
  Release();
  device_ = device;
  services_ = services;
  if (!device_) return false;
  // Probes again rather than relying on the manager's earlier probe result.
  const PluginProbeResult probe = ProbeUpscalerPlugins();
  if (!probe.xess_ready) {
    status_ = probe.xess_status;
    LogPrint(kLogWarning, "upscale: XeSS 2 unavailable: %s", status_.c_str());
    return false;
  }
  module_ = platform::OpenLibrary(probe.xess_path.string());
  if (!module_) {
    status_ = std::string("LoadLibrary(") + kXessPluginName + ") failed";
    LogPrint(kLogWarning, "upscale: %s (err=%s)", status_.c_str(), platform::LibraryError().c_str());
    return false;
  }
  // Required ones in order, stopping at the first missing.
  const bool required =
      (create_context_ = LibraryEntry<XessCreateContextFn>(module_, "xessD3D12CreateContext")) &&
      (destroy_context_ = LibraryEntry<XessDestroyContextFn>(module_, "xessDestroyContext")) &&
      (init_ = LibraryEntry<XessInitFn>(module_, "xessD3D12Init")) &&
      (execute_ = LibraryEntry<XessExecuteFn>(module_, "xessD3D12Execute"));
  // Release closes the module and clears any pointers resolved before the missing one.
  if (!required) {
    status_ = std::string("Missing required xessD3D12* exports in ") + kXessPluginName;
    Release();
    device_ = nullptr;
    return false;
  }
  // These three entry points are optional; each call site checks for null first.
  get_version_ = LibraryEntry<XessGetVersionFn>(module_, "xessGetVersion");
  set_velocity_scale_ = LibraryEntry<XessSetScaleFn>(module_, "xessSetVelocityScale");
  set_jitter_scale_ = LibraryEntry<XessSetScaleFn>(module_, "xessSetJitterScale");
  XessVersion version;
  // Without xessGetVersion the version fields stay zero in the ready text.
  if (get_version_) get_version_(&version);
  const int32_t rc = create_context_(device_, &context_);
  // Failure is a negative code or a null context, per the convention in xess_api.h.
  if (rc < 0 || !context_) {
    char text[96];
    std::snprintf(text, sizeof(text), "xessD3D12CreateContext failed (rc=%d)", rc);
    status_ = text;
    LogPrint(kLogWarning, "upscale: %s", status_.c_str());
    context_ = nullptr;
    Release();
    device_ = nullptr;
    return false;
  }
  ready_ = true;
  char text[96];
  std::snprintf(text, sizeof(text), "XeSS %u.%u.%u Ready (plugins/%s)", version.major,
                version.minor, version.patch, kXessPluginName);
  status_ = text;
  LogPrint(kLogInfo, "upscale: %s", status_.c_str());
  return true;
}

bool XessBackend::InitXessContext(uint32_t output_width, uint32_t output_height, uint32_t code,
                                  bool reactive) {
  // Initialising an already initialised context first waits, so in-flight executes finish under
  // the old configuration.
  if (initialised_) WaitForGpu(services_);
  ID3D12PipelineLibrary* library =
      services_.pipeline_library ? services_.pipeline_library(services_.renderer) : nullptr;
  XessInitParams params = PackXessInit(output_width, output_height, code, reactive, library);
  int32_t rc = init_(context_, &params);
  // Retries are progressive: first without the pipeline library, then, for native AA only, with
  // the ultra-quality code. For example, native AA with a library can take up to three init calls.
  if (rc < 0 && library) {
    params.pipeline_library = nullptr;
    rc = init_(context_, &params);
  }
  if (rc < 0 && code == kXessNativeAa) {
    params.quality = kXessUltraQuality;
    rc = init_(context_, &params);
  }
  char text[96];
  if (rc < 0) {
    std::snprintf(text, sizeof(text), "xessD3D12Init failed (rc=%d)", rc);
    status_ = text;
    LogPrint(kLogWarning, "upscale: %s (%ux%u, q=%d)", status_.c_str(), output_width,
             output_height, static_cast<int>(code));
    initialised_ = false;
    return false;
  }
  // Unit scales are set whenever the entry points exist, matching the manager's motion and jitter
  // units.
  if (set_velocity_scale_) set_velocity_scale_(context_, 1.0f, 1.0f);
  if (set_jitter_scale_) set_jitter_scale_(context_, 1.0f, 1.0f);
  initialised_ = true;
  // The requested code, so a configuration that needed the fall-back code
  // is not initialised again on the next frame.
  init_width_ = output_width;
  init_height_ = output_height;
  init_code_ = code;
  init_reactive_ = reactive;
  std::snprintf(text, sizeof(text), "XeSS 2 active (%ux%u)", output_width, output_height);
  status_ = text;
  LogPrint(kLogInfo, "upscale: %s", status_.c_str());
  return true;
}

// The context is reused only when the size, code and reactive flag all match the last successful
// init.
bool XessBackend::InitialisedFor(uint32_t width, uint32_t height, uint32_t code,
                                 bool reactive) const {
  return initialised_ && init_width_ == width && init_height_ == height && init_code_ == code &&
         init_reactive_ == reactive;
}

// Rejects zero sizes and output smaller than render. It always prepares with a reactive mask,
// matching Evaluate whenever the manager supplies its reactive target.
bool XessBackend::PrepareFeature(ID3D12GraphicsCommandList*, uint32_t render_width,
                                 uint32_t render_height, uint32_t output_width,
                                 uint32_t output_height, uint32_t quality, uint32_t) {
  if (!ready_ || output_height < render_height || output_width < render_width ||
      !render_width || !render_height || !output_width || !output_height || !context_) {
    return false;
  }
  const uint32_t code = XessQualityCode(render_width, output_width, quality);
  if (InitialisedFor(output_width, output_height, code, true)) return true;
  if (!InitXessContext(output_width, output_height, code, true)) return false;
  reset_pending_ = true;
  return true;
}

bool XessBackend::Evaluate(const TemporalEvaluateParams& params) {
  if (!ready_ || !context_ || !HasEvaluateInputs(params)) return false;
  const uint32_t code = XessQualityCode(params.render_width, params.output_width, params.quality);
  // A missing reactive target selects a different init configuration, which triggers a
  // re-initialisation.
  const bool reactive = params.reactive != nullptr;
  if (!InitialisedFor(params.output_width, params.output_height, code, reactive)) {
    if (!InitXessContext(params.output_width, params.output_height, code, reactive)) return false;
    reset_pending_ = true;
  }
  TransitionEvaluateResources(services_, params, kStateShaderRead);
  // History is reset on the caller's request or after any re-initialisation.
  const XessExecuteParams execute = PackXessExecute(params, params.reset || reset_pending_);
  const int32_t rc = execute_(context_, params.command_list, &execute);
  // Cleared even when execute fails, so a failure does not force another reset.
  reset_pending_ = false;
  if (rc < 0) {
    char text[96];
    std::snprintf(text, sizeof(text), "xessD3D12Execute failed (rc=%d)", rc);
    status_ = text;
    LogPrint(kLogWarning, "upscale: %s", status_.c_str());
    return false;
  }
  // Runs only after a successful execute, on the output resource.
  RecordOutputBarrier(params.command_list, params.output);
  return true;
}

// Also forgets the device, so a later Init must supply it again.
void XessBackend::Shutdown() {
  Release();
  device_ = nullptr;
}

std::unique_ptr<ITemporalBackend> CreateXessBackend() { return std::make_unique<XessBackend>(); }

}  // namespace upscale
