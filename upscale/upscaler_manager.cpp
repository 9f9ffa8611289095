/*
 * Runs the per-frame upscale. Spatial kinds go straight to the spatial suite. A temporal kind
 * starts its vendor back end lazily and sends the frame through TemporalFrame, falling to the FSR
 * 1.0 spatial pass whenever the camera, the back end or the targets cannot be used. Init sets up
 * the device, queue, adapter and services, builds the three back ends and records which ones the
 * plugin probe offers; Shutdown waits for the GPU before releasing them. GetRenderSize and
 * GetJitter run before rendering and Upscale after it. Each Upscale rewrites status_ under
 * status_mutex_, so GetStatus can copy it from another thread.
 */
#include "upscale/upscaler_manager.h"

#include <algorithm>
#include <string>

#include "base/log.h"
#include "app/settings.h"
#include "upscale/dlss_backend.h"
#include "upscale/fsr3_backend.h"
#include "upscale/jitter.h"
#include "upscale/plugin_probe.h"
#include "upscale/upscale_choices.h"
#include "upscale/xess_backend.h"

namespace upscale {
namespace {

constexpr uint32_t kNvidiaVendorId = 0x10DE;
// Appended to the back end's name when that back end is ready but the frame is not a live scene,
// so the status explains why FSR 1.0 ran.
constexpr const char* kTwoDText = " ready - 2D/menu/FMV frames use FSR 1.0 spatial pass";

float SettingSharpness() {
  return std::min(1.0f, static_cast<float>(GetSettings().upscale_sharpness) / 100.0f);
}

}  // namespace

// The suite object lives as long as the manager: Init and Shutdown only initialise and release it,
// so spatial_ stays valid across repeated Init calls.
D3D12UpscalerManager::D3D12UpscalerManager() : spatial_(CreateSpatialSuite()) {}

// Shutdown runs first so the GPU wait and back-end teardown finish before the suite object is
// destroyed.
D3D12UpscalerManager::~D3D12UpscalerManager() {
  Shutdown();
  DestroySpatialSuite(spatial_);
}

// Only the three temporal kinds have a slot; any other kind gets null, and callers treat that as
// having no back end.
D3D12UpscalerManager::BackendSlot* D3D12UpscalerManager::SlotFor(uint32_t kind) {
  switch (kind) {
    case kUpscalerDlss:
      return &dlss_;
    case kUpscalerFsr3:
      return &fsr3_;
    case kUpscalerXess:
      return &xess_;
    default:
      return nullptr;
  }
}

// The tried flag is set even when the back end's Init fails, so a failed back end is not started
// again until the next manager Init; later calls only ask IsReady.
bool D3D12UpscalerManager::TryBackend(uint32_t kind) {
  BackendSlot* slot = SlotFor(kind);
  if (!slot) return false;
  if (!slot->tried) {
    slot->tried = true;
    if (slot->backend) slot->backend->Init(device_, queue_, adapter_, services_);
  }
  return slot->backend && slot->backend->IsReady();
}

// The same readiness test as TryBackend, except that it never starts a back end.
bool D3D12UpscalerManager::BackendReady(uint32_t kind) {
  BackendSlot* slot = SlotFor(kind);
  return slot && slot->backend && slot->backend->IsReady();
}

// Before a slot is tried, the probe's offer stands in for readiness; after that, real readiness
// decides. A back end can therefore show as available until its first start fails.
bool D3D12UpscalerManager::Available(const BackendSlot& slot) const {
  if (slot.tried) return slot.backend && slot.backend->IsReady();
  return slot.offered;
}

// Shutdown comes first so a repeated Init drops the previous device's back ends and targets. On
// either early false return ready_ stays false, which makes GetJitter, Upscale and Prewarm return
// early.
bool D3D12UpscalerManager::Init(const gpu::UpscalerInitInfo& info) {
  Shutdown();
  device_ = info.device;
  queue_ = info.queue;
  adapter_ = info.adapter;
  services_ = info.services;
  if (!device_) return false;
  if (!InitSpatialSuite(spatial_, device_, services_)) {
    LogPrint(kLogError, "upscale: SpatialD3D12 init failed");
    return false;
  }
  dlss_.backend = CreateDlssBackend();
  fsr3_.backend = CreateFsr3Backend();
  xess_.backend = CreateXessBackend();
  // Fresh back ends start untried, so each one starts on its first request.
  for (BackendSlot* slot : {&dlss_, &fsr3_, &xess_}) slot->tried = false;
  const PluginProbeResult probe = ProbeUpscalerPlugins();
  // DLSS is offered only when the adapter's vendor id equals kNvidiaVendorId, even if the probe
  // found its plugin.
  dlss_.offered = probe.dlss_ready && adapter_.vendor_id == kNvidiaVendorId;
  fsr3_.offered = probe.fsr3_ready;
  xess_.offered = probe.xess_ready;
  const uint32_t requested = GetSettings().upscaler;
  // Only the kind selected at boot is started here; the others start when the setting first asks
  // for them.
  if (IsTemporalUpscaler(requested)) TryBackend(requested);
  {
    std::lock_guard lock(status_mutex_);
    // Status is cleared as a whole, and active simply mirrors requested until the first Upscale
    // decides what really ran.
    status_ = gpu::UpscalerStatus{};
    status_.dlss_available = Available(dlss_);
    status_.fsr3_available = Available(fsr3_);
    status_.xess_available = Available(xess_);
    status_.requested = requested;
    status_.active = requested;
    status_.active_label = UpscalerName(requested);
  }
  ready_ = true;
  LogPrint(kLogInfo, "upscale: D3D12 manager ready (adapter=%s, dlss=%d, fsr3=%d, xess=%d, boot=%s)",
           adapter_.name.c_str(), Available(dlss_) ? 1 : 0, Available(fsr3_) ? 1 : 0,
           Available(xess_) ? 1 : 0, UpscalerName(requested));
  return true;
}

void D3D12UpscalerManager::Shutdown() {
  // Waits for submitted work only after a successful Init, so the targets and back-end resources
  // released below are no longer in flight.
  if (ready_ && services_.submit_and_wait) services_.submit_and_wait(services_.renderer);
  ReleaseTargets();
  for (BackendSlot* slot : {&dlss_, &fsr3_, &xess_}) {
    if (slot->backend) slot->backend->Shutdown();
    slot->backend.reset();
  }
  // Releases the suite's GPU objects but keeps the object for the next Init.
  if (spatial_) ReleaseSpatialSuite(spatial_);
  ready_ = false;
  // Clearing the history flags makes the first temporal frame after a new Init start without
  // previous-frame data.
  have_previous_camera_ = false;
  have_previous_matrix_ = false;
  device_ = nullptr;
  queue_ = nullptr;
}

// A temporal kind whose slot is not available is sized as FSR 1.0, so the render size matches the
// pass that will actually run. Non-temporal kinds have no slot and pass through unchanged.
void D3D12UpscalerManager::GetRenderSize(uint32_t viewport_width, uint32_t viewport_height,
                                         uint32_t source_width, uint32_t source_height, bool wide,
                                         uint32_t* out_width, uint32_t* out_height) {
  const Settings& settings = GetSettings();
  uint32_t kind = settings.upscaler;
  if (const BackendSlot* slot = SlotFor(kind); slot && !Available(*slot)) kind = kUpscalerFsr1;
  ComputeUpscaleRenderSize(viewport_width, viewport_height, source_width, source_height, kind,
                           settings.upscale_quality, settings.render_percent,
                           settings.aspect_correct_render, out_width, out_height);
}

void D3D12UpscalerManager::GetJitter(uint32_t render_width, uint32_t render_height,
                                     uint32_t viewport_width, uint32_t viewport_height,
                                     const gpu::FrameCameraInfo* camera, bool* out_active,
                                     float* out_x, float* out_y) {
  *out_active = false;
  *out_x = *out_y = 0.0f;
  const uint32_t requested = GetSettings().upscaler;
  // May start the back end. No jitter is produced unless the requested temporal back end is ready.
  if (!ready_ || !IsTemporalUpscaler(requested) || !TryBackend(requested)) return;
  // The same camera test as Upscale's candidate check, so menu and 2D frames are never jittered.
  if (!camera || camera->valid != 1 || camera->scene_live != 1) return;
  // The index advances only on jittered frames and is restarted at 0 by ResetHistory. Storing it
  // as int32 and reading it as uint32 keeps the sequence counting upward past the signed limit.
  const uint32_t frame = static_cast<uint32_t>(jitter_frame_);
  jitter_frame_ = static_cast<int32_t>(frame + 1);
  HaltonJitter(frame, render_width, viewport_width, out_x, out_y);
  *out_active = true;
}

// Returns false only for missing inputs or a failed spatial pass. Temporal failures still return
// true after the FSR 1.0 pass, with fallback and detail saying why.
bool D3D12UpscalerManager::Upscale(const gpu::UpscaleFrameInput& input) {
  if (!ready_ || !input.command_list || !input.front_color || !input.back_buffer) return false;
  const Settings& settings = GetSettings();
  const uint32_t requested = settings.upscaler;
  const float sharpness = SettingSharpness();
  std::string detail;
  bool temporal = false, fallback = false, two_d = false;
  uint32_t active = requested;

  if (!IsTemporalUpscaler(requested)) {
    // Spatial frames drop camera history, so switching back to a temporal kind starts fresh.
    temporal_ran_ = false;
    have_previous_camera_ = false;
    have_previous_matrix_ = false;
    if (!SpatialPass(spatial_, requested, sharpness, input)) return false;
    detail = UpscalerLongName(requested);
  } else {
    const bool backend_ready = TryBackend(requested);
    ITemporalBackend* backend = SlotFor(requested)->backend.get();
    const gpu::FrameCameraInfo& camera = input.camera;
    // A frame is temporal-capable only with a valid live camera, a depth buffer and a render size
    // no larger than the viewport.
    const bool candidate = camera.valid == 1 && camera.scene_live == 1 &&
                           input.depth && input.render_width <= input.viewport_width &&
                           input.render_height <= input.viewport_height;
    if (!candidate || !backend_ready) {
      have_previous_camera_ = false;
      have_previous_matrix_ = false;
      // A ready back end with an unsuitable frame counts as a 2D frame. A back end that is not
      // ready counts as a fallback, using its own status text, or a fixed message when no back-end
      // object exists.
      if (backend_ready) {
        detail = std::string(UpscalerName(requested)) + kTwoDText;
        two_d = true;
      } else {
        detail = backend ? backend->StatusText() : "plugin unavailable -> FSR 1.0";
        fallback = true;
      }
    } else if (!EnsureTemporalTargets(input.render_width, input.render_height,
                                      input.viewport_width, input.viewport_height)) {
      // History is dropped so the next successful temporal frame resets.
      have_previous_camera_ = false;
      have_previous_matrix_ = false;
      detail = "Temporal target allocation failed -> FSR 1.0";
      fallback = true;
    } else {
      // TemporalFrame fills detail and sets fallback itself when a stage fails.
      temporal = TemporalFrame(requested, *backend, sharpness, input, &detail, &fallback);
    }
  }
  if (temporal) {
    active = requested;
  } else if (IsTemporalUpscaler(requested)) {
    // Every non-temporal outcome of a temporal request is drawn with FSR 1.0.
    if (!SpatialPass(spatial_, kSpatialFsr1, sharpness, input)) return false;
    if (!BackendReady(requested)) fallback = true;
    active = kUpscalerFsr1;
    // A 2D frame keeps reporting the temporal kind while the last temporal frame used that same
    // kind, so the status does not flip to FSR 1.0 on menus. A real fallback always reports FSR
    // 1.0.
    if (!temporal && !fallback && temporal_ran_ && last_temporal_kind_ == requested) {
      active = requested;
    }
  }

  std::string label;
  if (!IsTemporalUpscaler(requested)) {
    label = UpscalerName(active);
  } else {
    const std::string name = UpscalerName(requested);
    const char* suffix = requested == kUpscalerDlss ? "DLAA" : "Native AA";
    // Native means either the Native AA quality or a render size within one pixel of the viewport
    // on both axes; for example, 1919x1080 into 1920x1080 counts.
    const bool native = settings.upscale_quality == kQualityNativeAa ||
                        (input.render_width + 1 >= input.viewport_width &&
                         input.render_height + 1 >= input.viewport_height);
    if (temporal) {
      label = native ? name + " (" + suffix + ")" : name;
    } else if (two_d) {
      label = native ? name + " (" + suffix + ", 2D)" : name + " (2D)";
    } else if (fallback) {
      label = "FSR 1.0 (Fallback)";
    } else {
      label = UpscalerName(active);
    }
  }

  std::lock_guard lock(status_mutex_);
  // Computed before the fields are overwritten. Only these fields trigger the log line, so a
  // change in detail or label alone is not logged.
  const bool changed = status_.requested != requested || status_.active != active ||
                       status_.fallback != fallback || status_.render_w != input.render_width ||
                       status_.render_h != input.render_height ||
                       status_.display_w != input.viewport_width ||
                       status_.display_h != input.viewport_height;
  status_.requested = requested;
  status_.active = active;
  status_.render_w = input.render_width;
  status_.render_h = input.render_height;
  status_.display_w = input.viewport_width;
  status_.display_h = input.viewport_height;
  status_.bb_w = input.back_buffer_width;
  status_.bb_h = input.back_buffer_height;
  status_.temporal_active = temporal;
  status_.fallback = fallback;
  status_.dlss_available = Available(dlss_);
  status_.fsr3_available = Available(fsr3_);
  status_.xess_available = Available(xess_);
  status_.active_label = label;
  status_.detail = detail;
  if (changed) {
    LogPrint(kLogInfo, "upscale: active=%s (req=%s, temporal=%d, fallback=%d, %ux%u -> %ux%u) %s",
             label.c_str(), UpscalerName(requested), temporal ? 1 : 0, fallback ? 1 : 0,
             input.render_width, input.render_height, input.viewport_width,
             input.viewport_height, detail.c_str());
  }
  return true;
}

// Builds the temporal targets and the vendor feature before the first real frame, then runs one
// throwaway evaluation so that frame does not pay the first-dispatch cost.
void D3D12UpscalerManager::Prewarm(ID3D12GraphicsCommandList* list, uint32_t render_width,
                                   uint32_t render_height, uint32_t viewport_width,
                                   uint32_t viewport_height) {
  if (!ready_) return;
  // Done for every kind, since the FSR 1.0 pass can run even when a temporal kind is selected.
  PreallocateIntermediate(spatial_, viewport_width, viewport_height, DXGI_FORMAT_R8G8B8A8_UNORM);
  const uint32_t requested = GetSettings().upscaler;
  if (!IsTemporalUpscaler(requested) || !TryBackend(requested)) return;
  // The same size rule as Upscale's candidate check, with zero sizes also rejected.
  if (render_width > viewport_width || render_height > viewport_height || !render_width ||
      !render_height || !viewport_width || !viewport_height) {
    return;
  }
  // Without a command list the targets are still allocated, but the feature is not prepared.
  if (!EnsureTemporalTargets(render_width, render_height, viewport_width, viewport_height) ||
      !list) {
    return;
  }
  const Settings& settings = GetSettings();
  ITemporalBackend& backend = *SlotFor(requested)->backend;
  if (!backend.PrepareFeature(list, render_width, render_height, viewport_width, viewport_height,
                              settings.upscale_quality, settings.dlss_preset)) {
    return;
  }
  // One evaluation on a blank frame builds whatever the vendor defers to
  // its first dispatch.
  Target colour;
  // A temporary render-size colour input, released at the end after the GPU wait.
  if (CreateTargetTexture(DXGI_FORMAT_B8G8R8A8_UNORM, render_width, render_height,
                          D3D12_RESOURCE_FLAG_NONE, &colour)) {
    TemporalEvaluateParams params;
    params.command_list = list;
    params.color = colour.resource;
    params.color_state = &colour.state;
    params.color_format = DXGI_FORMAT_B8G8R8A8_UNORM;
    params.depth = depth_.resource;
    params.depth_state = &depth_.state;
    params.motion = motion_.resource;
    params.motion_state = &motion_.state;
    params.reactive = reactive_.resource;
    params.reactive_state = &reactive_.state;
    params.output = output_.resource;
    params.output_state = &output_.state;
    params.render_width = render_width;
    params.render_height = render_height;
    params.output_width = viewport_width;
    params.output_height = viewport_height;
    params.sharpness = SettingSharpness();
    // The blank evaluation asks for a reset. Afterwards the back end and reset_pending_ both
    // request another reset, so the first real frame keeps nothing from the blank one.
    params.reset = true;
    params.quality = settings.upscale_quality;
    params.dlss_preset = settings.dlss_preset;
    backend.Evaluate(params);
    // The wait ensures the evaluation has executed before the temporary colour texture is released
    // below.
    if (services_.submit_and_wait) services_.submit_and_wait(services_.renderer);
    backend.RequestReset();
    reset_pending_ = true;
  }
  {
    std::lock_guard lock(status_mutex_);
    status_.dlss_available = Available(dlss_);
    status_.fsr3_available = Available(fsr3_);
    status_.xess_available = Available(xess_);
    status_.render_w = render_width;
    status_.render_h = render_height;
    status_.display_w = viewport_width;
    status_.display_h = viewport_height;
    status_.detail = backend.StatusText();
  }
  LogPrint(kLogInfo, "upscale: temporal feature prewarmed (%s, %ux%u -> %ux%u, detail=%s)",
           UpscalerName(requested), render_width, render_height, viewport_width, viewport_height,
           backend.StatusText().c_str());
  if (colour.resource) colour.resource->Release();
}

// Applies on the next TemporalFrame: reset_pending_ forces a reset there, and every back end is
// asked to discard its history too.
void D3D12UpscalerManager::ResetHistory() {
  reset_pending_ = true;
  have_previous_camera_ = false;
  have_previous_matrix_ = false;
  // Restarts the jitter sequence from its first sample.
  jitter_frame_ = 0;
  for (BackendSlot* slot : {&dlss_, &fsr3_, &xess_}) {
    if (slot->backend) slot->backend->RequestReset();
  }
}

// Returns a copy taken under the lock, so callers never see a half-written status.
gpu::UpscalerStatus D3D12UpscalerManager::GetStatus() {
  std::lock_guard lock(status_mutex_);
  return status_;
}

// A function-local static, built on the first call and kept until the process exits.
D3D12UpscalerManager& UpscalerManagerInstance() {
  static D3D12UpscalerManager manager;
  return manager;
}

void RegisterUpscalerManager() { gpu::SetUpscalerManager(&UpscalerManagerInstance()); }

}  // namespace upscale
