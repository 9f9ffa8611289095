/*
 * Runs DLSS super sampling through the NGX core library found in the driver store. Init checks the
 * adapter, finds the core and a model, resolves the entry points and hands them to StartNgx, which
 * initialises NGX, checks capabilities and allocates the one shared parameter block. A feature is
 * created lazily for a key of sizes, quality and preset, reused while the key matches and
 * recreated when it changes. A key that failed is remembered so it is not retried every frame.
 * Each failure records a status text and tears everything down through Shutdown, which also runs
 * on destruction and before every Init.
 */
#include "upscale/dlss_backend.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "base/command_line.h"
#include "base/log.h"
#include "upscale/backend_support.h"
#include "upscale/plugin_probe.h"
#include "upscale/upscale_choices.h"

namespace upscale {
namespace fs = std::filesystem;
namespace {

std::string Hex(const char* format, uint32_t value) {
  char text[96];
  // Output longer than the 96-byte buffer is cut short by snprintf.
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

DlssBackend::~DlssBackend() { Shutdown(); }

void DlssBackend::ReleaseFeature() {
  // The GPU is drained before the release so that no submitted work still uses the feature; the
  // key's sizes are then zeroed.
  if (feature_ && ngx_.release_feature) {
    WaitForGpu(services_);
    ngx_.release_feature(feature_);
  }
  feature_ = nullptr;
  feature_key_.render_width = feature_key_.render_height = 0;
  feature_key_.output_width = feature_key_.output_height = 0;
}

void DlssBackend::Shutdown() {
  ReleaseFeature();
  // Teardown runs in reverse order of setup, and each step checks its own handle, so Shutdown can
  // run more than once or after a partial Init.
  if (parameters_ && ngx_.destroy_parameters) ngx_.destroy_parameters(parameters_);
  parameters_ = nullptr;
  if (ngx_initialised_) {
    // The shutdown that takes the device is preferred when the library exports it.
    if (ngx_.shutdown1) {
      ngx_.shutdown1(device_);
    } else if (ngx_.shutdown) {
      ngx_.shutdown();
    }
    ngx_initialised_ = false;
  }
  platform::CloseLibrary(core_);
  core_ = nullptr;
  ngx_ = {};  // the entry points went with the core
  ready_ = false;
  last_creation_failed_ = false;
  device_ = nullptr;
}

void DlssBackend::Fail(const std::string& status) {
  // status_ is set before Shutdown, which leaves status_ alone, so the failure reason survives the
  // teardown.
  status_ = status;
  Shutdown();
}

bool DlssBackend::Init(ID3D12Device* device, ID3D12CommandQueue*,
                       const gpu::AdapterInfo& adapter,
                       const gpu::UpscalerServices& services) {
  // Starting from a clean state lets Init run again for a new device.
  Shutdown();
  device_ = device;
  services_ = services;
  if (!device_ || adapter.vendor_id != kNvidiaVendorId) {
    status_ = "NVIDIA RTX GPU not selected";
    return false;
  }
  const fs::path core_path = FindNgxCore();
  if (core_path.empty()) {
    status_ = std::string("NVIDIA NGX DriverStore ") + kNgxCoreName + " not found";
    LogPrint(kLogWarning, "upscale: DLSS unavailable: %s", status_.c_str());
    return false;
  }
  bool from_programdata = false;
  std::string message;
  const fs::path model = SelectDlssModel(&from_programdata, &message);
  if (model.empty()) {
    status_ = message;
    LogPrint(kLogWarning, "upscale: DLSS unavailable: %s", status_.c_str());
    return false;
  }
  core_ = platform::OpenLibrary(core_path.string());
  if (!core_) {
    status_ = std::string("LoadLibrary(") + kNgxCoreName + ") failed";
    LogPrint(kLogWarning, "upscale: DLSS LoadLibrary(%s) failed (err=%s)",
             core_path.string().c_str(), platform::LibraryError().c_str());
    return false;
  }
  NgxEntryPoints ngx;
  // Required ones in order, stopping at the first missing.
  const bool required =
      (ngx.init_ext = LibraryEntry<decltype(ngx.init_ext)>(core_, "NVSDK_NGX_D3D12_Init_Ext")) &&
      (ngx.get_capability_parameters = LibraryEntry<decltype(ngx.get_capability_parameters)>(
           core_, "NVSDK_NGX_D3D12_GetCapabilityParameters")) &&
      (ngx.allocate_parameters = LibraryEntry<decltype(ngx.allocate_parameters)>(
           core_, "NVSDK_NGX_D3D12_AllocateParameters")) &&
      (ngx.destroy_parameters = LibraryEntry<decltype(ngx.destroy_parameters)>(
           core_, "NVSDK_NGX_D3D12_DestroyParameters")) &&
      (ngx.create_feature = LibraryEntry<decltype(ngx.create_feature)>(
           core_, "NVSDK_NGX_D3D12_CreateFeature")) &&
      (ngx.release_feature = LibraryEntry<decltype(ngx.release_feature)>(
           core_, "NVSDK_NGX_D3D12_ReleaseFeature")) &&
      (ngx.evaluate_feature = LibraryEntry<decltype(ngx.evaluate_feature)>(
           core_, "NVSDK_NGX_D3D12_EvaluateFeature"));
  if (!required) {
    // Going through Fail closes the library that was just opened.
    Fail(std::string("Missing required NVSDK_NGX_D3D12_* exports in ") + kNgxCoreName);
    return false;
  }
  // Both shutdown exports are optional; Shutdown checks which one exists.
  ngx.shutdown1 = LibraryEntry<decltype(ngx.shutdown1)>(core_, "NVSDK_NGX_D3D12_Shutdown1");
  ngx.shutdown = LibraryEntry<decltype(ngx.shutdown)>(core_, "NVSDK_NGX_D3D12_Shutdown");
  if (!StartNgx(device, services, ngx, model, from_programdata)) return false;
  LogPrint(kLogInfo, "upscale: DLSS 4 initialized (core=%s, model=%s, programdata_fallback=%s)",
           core_path.string().c_str(), model.string().c_str(),
           from_programdata ? "true" : "false");
  return true;
}

bool DlssBackend::StartNgx(ID3D12Device* device, const gpu::UpscalerServices& services,
                           const NgxEntryPoints& entry_points, const fs::path& model_path,
                           bool model_from_programdata) {
  device_ = device;
  services_ = services;
  ngx_ = entry_points;
  model_from_programdata_ = model_from_programdata;
  model_folder_ = model_path.parent_path();

  const fs::path data_path = ExeDirectory() / "cache" / "ngx";
  std::error_code ignored;
  fs::create_directories(data_path, ignored);
  // The wide strings live until the function returns because the search list and Init_Ext receive
  // raw pointers into them.
  const std::wstring model_folder = model_folder_.wstring();
  const std::wstring data = data_path.wstring();
  std::vector<const wchar_t*> search = {model_folder.c_str()};
  // The data folder is added as a second search path only when it differs from the model folder.
  if (model_folder != data) search.push_back(data.c_str());
  NgxFeatureCommonInfo info;
  info.path_list = {search.data(), static_cast<uint32_t>(search.size())};
  NgxResult result = ngx_.init_ext(kNgxApplicationId, data.c_str(), device_, 21, &info);
  // When the call with 21 fails, it is repeated once with 20.
  if (NgxFailed(result)) result = ngx_.init_ext(kNgxApplicationId, data.c_str(), device_, 20, &info);
  if (NgxFailed(result)) {
    Fail(Hex("NVSDK_NGX_D3D12_Init_Ext failed (0x%08X)", result));
    LogPrint(kLogWarning, "upscale: DLSS init failed: %s", status_.c_str());
    return false;
  }
  // Set only after a successful Init_Ext, so Shutdown calls an NGX shutdown only when NGX was
  // started.
  ngx_initialised_ = true;

  NgxParameter* capabilities = nullptr;
  if (NgxFailed(ngx_.get_capability_parameters(&capabilities)) || !capabilities) {
    Fail("NVSDK_NGX_D3D12_GetCapabilityParameters failed");
    return false;
  }
  int available = 0;
  // A failed query counts as not available, and a failed driver query likewise counts as no update
  // needed.
  if (NgxFailed(capabilities->Get("SuperSampling.Available", &available))) available = 0;
  if (available == 0) {
    int needs_driver = 0;
    if (NgxFailed(capabilities->Get("SuperSampling.NeedsUpdatedDriver", &needs_driver))) {
      needs_driver = 0;
    }
    Fail(needs_driver ? "NVIDIA driver update required for DLSS"
                      : "DLSS SuperSampling not available on GPU");
    LogPrint(kLogWarning, "upscale: %s", status_.c_str());
    return false;
  }
  if (NgxFailed(ngx_.allocate_parameters(&parameters_)) || !parameters_) {
    // Cleared before Fail so Shutdown does not pass what the failed call left behind to
    // destroy_parameters.
    parameters_ = nullptr;
    Fail("NVSDK_NGX_D3D12_AllocateParameters failed");
    return false;
  }
  ready_ = true;
  status_ = model_from_programdata_ ? "DLSS 4 Ready (NGX ProgramData fallback)"
                                    : std::string("DLSS 4 Ready (plugins/") + kDlssPluginName + ")";
  return true;
}

NgxResult DlssBackend::SetDlssCreateParams(ID3D12GraphicsCommandList* list,
                                           const DlssFeatureKey& key) {
  // The one shared parameter block is overwritten with this key's values before each create
  // attempt.
  ApplyNgxValues(parameters_, DlssCreateValues(key));
  feature_ = nullptr;
  const NgxResult result =
      ngx_.create_feature(list, kNgxFeatureSuperSampling, parameters_, &feature_);
  if (NgxFailed(result)) feature_ = nullptr;
  return result;
}

bool DlssBackend::CreateDlssFeature(ID3D12GraphicsCommandList* list, const DlssFeatureKey& key,
                                    uint32_t preset) {
  ReleaseFeature();
  last_creation_failed_ = false;
  NgxResult result = SetDlssCreateParams(list, key);
  // Up to three attempts: the requested key, then the same key with preset hint 0 when another
  // hint was asked for, then a different PerfQuality with hint 0.
  if ((NgxFailed(result) || !feature_) && key.preset_hint != 0) {
    DlssFeatureKey driver_default = key;
    driver_default.preset_hint = 0;
    result = SetDlssCreateParams(list, driver_default);
  }
  if (NgxFailed(result) || !feature_) {
    // The last retry uses PerfQuality 5 when the render size is at least the output size in both
    // dimensions, else 2. For example, 1920x1080 to 1920x1080 gives 5 and 1280x720 to 3840x2160
    // gives 2. The retry is skipped when the key already has that value.
    const int32_t retry =
        key.render_width >= key.output_width && key.render_height >= key.output_height ? 5 : 2;
    if (retry != key.perf_quality) {
      LogPrint(kLogWarning,
               "upscale: DLSS CreateFeature(PerfQuality=%d) failed (0x%08X); retrying with "
               "PerfQuality=%d",
               key.perf_quality, result, retry);
      DlssFeatureKey fallback = key;
      fallback.perf_quality = retry;
      fallback.preset_hint = 0;
      result = SetDlssCreateParams(list, fallback);
    }
  }
  char text[160];
  if (!NgxFailed(result) && feature_) {
    // The requested key, so the next frame with these settings finds it.
    feature_key_ = key;
    std::snprintf(text, sizeof(text), "DLSS 4 %s (%ux%u -> %ux%u%s)", DlssPresetName(preset),
                  key.render_width, key.render_height, key.output_width, key.output_height,
                  model_from_programdata_ ? ", ProgramData fallback" : "");
    status_ = text;
    LogPrint(kLogInfo, "upscale: DLSS 4 feature created: %s", status_.c_str());
    return true;
  }
  feature_ = nullptr;
  last_creation_failed_ = true;
  // The remembered key makes PrepareFeature and Evaluate return false at once for the same
  // settings, while any other key tries again.
  failed_key_ = key;
  status_ = Hex("DLSS CreateFeature failed (0x%08X)", result);
  LogPrint(kLogWarning, "upscale: %s (%ux%u -> %ux%u)", status_.c_str(), key.render_width,
           key.render_height, key.output_width, key.output_height);
  return false;
}

DlssFeatureKey DlssBackend::KeyFor(uint32_t render_width, uint32_t render_height,
                                   uint32_t output_width, uint32_t output_height,
                                   uint32_t quality, uint32_t preset) const {
  return {render_width,
          render_height,
          output_width,
          output_height,
          DlssPerfQuality(render_width, render_height, output_width, output_height, quality),
          DlssPresetHint(preset)};
}

bool DlssBackend::PrepareFeature(ID3D12GraphicsCommandList* list, uint32_t render_width,
                                 uint32_t render_height, uint32_t output_width,
                                 uint32_t output_height, uint32_t quality, uint32_t preset) {
  // Zero sizes and an output smaller than the render size are refused, so only upscaling or equal
  // sizes reach NGX.
  if (!ready_ || output_height < render_height || output_width < render_width || !render_width ||
      !render_height || !output_width || !output_height || !list || !parameters_) {
    return false;
  }
  const DlssFeatureKey key =
      KeyFor(render_width, render_height, output_width, output_height, quality, preset);
  if (feature_ && key == feature_key_) return true;
  if (last_creation_failed_ && key == failed_key_) return false;
  if (!CreateDlssFeature(list, key, preset)) return false;
  // A new feature has no history, so the next evaluation is told to reset.
  reset_pending_ = true;
  return true;
}

bool DlssBackend::Evaluate(const TemporalEvaluateParams& params) {
  if (!ready_ || !parameters_ || !HasEvaluateInputs(params)) return false;
  const DlssFeatureKey key = KeyFor(params.render_width, params.render_height,
                                    params.output_width, params.output_height, params.quality,
                                    params.dlss_preset);
  // Evaluate also creates the feature on demand, when PrepareFeature was not called or the
  // settings changed since.
  if (!feature_ || !(key == feature_key_)) {
    if (last_creation_failed_ && key == failed_key_) return false;
    if (!CreateDlssFeature(params.command_list, key, params.dlss_preset)) return false;
    reset_pending_ = true;
  }
  // Inputs go to shader-read and the output to unordered access before NGX records its work.
  TransitionEvaluateResources(services_, params, kStateShaderRead);
  ApplyNgxValues(parameters_, DlssEvaluateValues(params, params.reset || reset_pending_));
  const NgxResult result =
      ngx_.evaluate_feature(params.command_list, feature_, parameters_, nullptr);
  // The pending reset is consumed even when evaluation fails, so a later success does not reset
  // again.
  reset_pending_ = false;
  if (NgxFailed(result)) {
    status_ = Hex("DLSS EvaluateFeature failed (0x%08X)", result);
    LogPrint(kLogWarning, "upscale: %s", status_.c_str());
    return false;
  }
  // The barrier is recorded only after a successful evaluation.
  RecordOutputBarrier(params.command_list, params.output);
  return true;
}

std::unique_ptr<ITemporalBackend> CreateDlssBackend() { return std::make_unique<DlssBackend>(); }

}  // namespace upscale
