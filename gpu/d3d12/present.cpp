// Present: the guest image into the back buffer (upscaled or blitted through
// the gamma ramp), the overlay, captures, submission and swap, the next frame
// slot, and the per-frame upkeep.

#include "app/frame_pacing.h"
#include "app/game_window.h"
#include "base/log.h"
#include "app/monitors.h"
#include "app/settings.h"
#include "app/telemetry.h"
#include "gpu/cache/cache_writer.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/frame_capture.h"
#include "gpu/d3d12/renderer_perf.h"
#include "gpu/d3d12/upscaler.h"
#include "gpu/d3d12/upscaler_status.h"

#include <algorithm>
#include <cstring>

namespace gpu {
namespace {

// Turns the guest's front surface into a swap-chain image and moves the renderer on to the next
// frame. Present runs a fixed sequence: capture step, resize, guest pixel and gamma uploads,
// drawing into the back buffer (upscaled, or letterboxed through the gamma ramp), overlay,
// captures, submission, swap, then per-frame upkeep. frame_slot modulo kFrameSlots picks the
// FrameSlot whose fence, allocator and timestamp pair are reused. The start timestamp is written
// when a slot's command list is reset, and the end timestamp just before submission.
// ApplySettingsChanges runs last; it compares settings against the snap_ fields and rebuilds
// targets only after a full GPU wait.
std::atomic<uint32_t> present_failures{0};

// Scoped timer that adds its lifetime in milliseconds to a counter, for example 2,500,000 ns adds
// 2.5. Whether timing was on is decided once, at construction.
class PresentTimer {
 public:
  explicit PresentTimer(double* counter) : counter_(RendererTimingOn() ? counter : nullptr) {
    if (counter_ != nullptr) start_ = SteadyNowNs();
  }
  ~PresentTimer() {
    if (counter_ != nullptr) *counter_ += static_cast<double>(SteadyNowNs() - start_) / 1e6;
  }
  PresentTimer(const PresentTimer&) = delete;
  PresentTimer& operator=(const PresentTimer&) = delete;

 private:
  // Null when renderer timing was off at construction, so the destructor adds nothing.
  double* counter_;
  uint64_t start_ = 0;
};

}  // namespace

// Resizes only when a present window exists, the main window is not minimised, the client area is
// non-zero and differs from the back buffer size. ResizeBuffers needs every back-buffer reference
// released and the GPU idle, which is why it submits, waits on every slot's fence and resets
// back_buffers first. On failure it logs the device-removed reason and keeps the old sizes.
void D3D12Backend::ResizeIfNeeded() {
  const platform::WindowHandle main_window = GetMainWindow();
  auto present_window = d3d12::FindPresentWindow(window);
  if (!present_window) return;
  if (main_window != 0 && platform::IsIconic(main_window)) return;
  uint32_t width = 0, height = 0;
  present_window->GetClientSize(&width, &height);
  if (width == 0 || height == 0 || (width == backbuffer_width && height == backbuffer_height)) return;
  SubmitFrame(true);
  CompleteVisibilityTests();
  for (FrameSlot& slot : slots) WaitForFence(slot.fence_value);
  for (ComPtr<ID3D12Resource>& buffer : back_buffers) buffer.Reset();
  const HRESULT hr = swap_chain->ResizeBuffers(3, width, height, DXGI_FORMAT_B8G8R8A8_UNORM, swap_chain_flags);
  if (FAILED(hr)) {
    LogPrint(kLogError, "d3d12: ResizeBuffers(%ux%u) failed (hr=0x%08lX, removed=0x%08lX)", width, height,
             static_cast<unsigned long>(hr),
             static_cast<unsigned long>(device ? device->GetDeviceRemovedReason() : 0));
    return;
  }
  AcquireSwapChainBuffers();
  backbuffer_width = width;
  backbuffer_height = height;
  // Render and viewport sizes depend on the back buffer, so they are recomputed through the
  // out-parameters.
  ComputeRenderSizes(render_width, render_height, viewport_x, viewport_y, viewport_width, viewport_height);
}

// gamma_ramp holds three 256-entry tables at offsets 0, 256 and 512. Each is packed into one
// B8G8R8A8 texel per entry: byte 0 (blue) comes from offset 512, green from 256 and red from 0.
// gamma_active is false only when every table maps i to i, so the blit skips gamma. The changed
// flag is cleared before the upload. The final transition runs every frame so the LUT is always
// shader-readable.
void D3D12Backend::UploadGammaLut() {
  if (gamma_ramp_changed) {
    gamma_ramp_changed = false;
    UploadAllocation upload;
    AllocUpload(1536, 512, upload);
    bool identity = true;
    for (uint32_t i = 0; i < 256; ++i) {
      if (gamma_ramp[i] != i || gamma_ramp[256 + i] != i || gamma_ramp[512 + i] != i) identity = false;
    }
    gamma_active = !identity;
    // With no CPU pointer from the upload allocator, the copy is skipped but gamma_active keeps
    // its new value.
    if (upload.cpu != nullptr) {
      for (uint32_t i = 0; i < 256; ++i) {
        upload.cpu[i * 4 + 0] = gamma_ramp[512 + i];
        upload.cpu[i * 4 + 1] = gamma_ramp[256 + i];
        upload.cpu[i * 4 + 2] = gamma_ramp[i];
        upload.cpu[i * 4 + 3] = 255;
      }
      Transition(gamma_lut.Get(), gamma_lut_state, D3D12_RESOURCE_STATE_COPY_DEST);
      const CD3DX12_TEXTURE_COPY_LOCATION dst(gamma_lut.Get(), 0);
      const CD3DX12_TEXTURE_COPY_LOCATION src(upload.resource,
                                              {upload.offset, {DXGI_FORMAT_B8G8R8A8_UNORM, 256, 1, 1, 1024}});
      command_list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
  }
  Transition(gamma_lut.Get(), gamma_lut_state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

// Runs at most once per present, because camera_fetched is cleared at the end of Present. A camera
// received for this frame takes precedence over querying one, and jitter is reset each time.
void D3D12Backend::FetchFrameCamera() {
  if (camera_fetched) return;
  if (camera_received)
    frame_camera = received_camera;
  else
    GetFrameCameraInfo(&frame_camera);
  camera_fetched = true;
  jitter_active = false;
  jitter_x = jitter_y = 0.0f;
}

void D3D12Backend::Present(const SurfaceDesc& front) {
  RendererCounterBlock& counters = RendererCounters();
  const bool timing = RendererTimingOn();
  // Zero unless timing is on; every later use of it is guarded by the same flag.
  const uint64_t present_start = timing ? SteadyNowNs() : 0;

  // 2. Frame capture start or finish.
  RunFrameCaptureStep(*this, front);
  // 3. Window resize.
  ResizeIfNeeded();

  // 4. Front target.
  RenderTarget* front_target = GetRenderTarget(front, false);
  // The upload happens only when the guest pixels changed.
  if (front_target != nullptr && GuestPixelsChanged(*front_target)) UploadCpuPixels(*front_target, front);

  // 5. Gamma lookup texture.
  UploadGammaLut();

  // 6. Frame latency.
  if (frame_latency_handle != nullptr) WaitForSingleObjectEx(frame_latency_handle, 100, TRUE);

  // 7-8. Back buffer, cleared to black and bound.
  const uint32_t index = swap_chain->GetCurrentBackBufferIndex();
  // With an index outside kFrameSlots or no buffer there, all drawing is skipped, but the frame is
  // still submitted and presented.
  ID3D12Resource* back_buffer = index < kFrameSlots ? back_buffers[index].Get() : nullptr;
  if (back_buffer != nullptr) {
    // Local state tracker for the back buffer. The upscaler receives it by pointer and may move
    // the buffer to another state, which is why a transition back to render target follows an
    // upscale.
    uint32_t back_state = D3D12_RESOURCE_STATE_PRESENT;
    Transition(back_buffer, back_state, D3D12_RESOURCE_STATE_RENDER_TARGET);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv = RtvCpu(kBackBufferRtv + index);
    const float black[4] = {0, 0, 0, 1};
    command_list->ClearRenderTargetView(rtv, black, 0, nullptr);
    command_list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    // The back buffer was bound directly, so the cached target binding no longer matches.
    ForgetBoundTargets();

    // The overlay's predicate reads the F2 key's edges and takes pending
    // edits: ask it once, and let the answer serve the whole present.
    const bool draw_overlay = CallPresentPredicate();

    // 9. Guest image.
    if (front_target != nullptr) {
      bool upscaled = false;
      Upscaler* manager = GetUpscalerManager();
      // If Upscale returns false, the code falls through to the plain blit below.
      if (manager != nullptr && upscaler_ready) {
        FetchFrameCamera();
        UpscaleFrameInput input;
        input.command_list = command_list.Get();
        input.front_color = front_target->resource.Get();
        input.front_color_state = &front_target->state;
        input.front_color_format = static_cast<DXGI_FORMAT>(front_target->format);
        FillSceneInputs(*front_target, input);
        input.back_buffer = back_buffer;
        input.back_buffer_state = &back_state;
        input.back_buffer_rtv = rtv;
        input.gamma_ramp = gamma_lut.Get();
        input.gamma_ramp_state = &gamma_lut_state;
        input.gamma_enabled = gamma_active ? 1 : 0;
        input.render_width = front_target->host_width;
        input.render_height = front_target->host_height;
        input.viewport_x = viewport_x;
        input.viewport_y = viewport_y;
        input.viewport_width = viewport_width;
        input.viewport_height = viewport_height;
        input.back_buffer_width = backbuffer_width;
        input.back_buffer_height = backbuffer_height;
        input.frame_number = frame_counter;
        input.jitter_active = jitter_active;
        input.jitter_x = jitter_x;
        input.jitter_y = jitter_y;
        input.camera = frame_camera;
        upscaled = manager->Upscale(input);
        // The overlay needs the back buffer as render target again, with the frame's root state
        // and a full-size viewport and scissor, after the upscaler has changed them.
        if (upscaled && draw_overlay) {
          Transition(back_buffer, back_state, D3D12_RESOURCE_STATE_RENDER_TARGET);
          BindFrameState();
          command_list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
          const D3D12_VIEWPORT full = {0, 0, static_cast<float>(backbuffer_width),
                                       static_cast<float>(backbuffer_height), 0, 1};
          const D3D12_RECT scissor = {0, 0, static_cast<LONG>(backbuffer_width), static_cast<LONG>(backbuffer_height)};
          command_list->RSSetViewports(1, &full);
          command_list->RSSetScissorRects(1, &scissor);
          ClearBoundState();
        }
      }
      if (!upscaled) {
        // Letterbox or pillarbox to the output aspect. For example, 16:9 on 1920x1200 gives w =
        // min(2133, 1920) = 1920 and h = 1080, placed at y = 60. 4:3 on 1920x1080 gives w = 1440,
        // placed at x = 240.
        const float aspect = IsWidescreenOutput() ? 1.7777778f : 1.3333334f;
        const float W = static_cast<float>(backbuffer_width);
        const float H = static_cast<float>(backbuffer_height);
        const float w = std::min(aspect * H, W);
        const float h = w / aspect;
        const D3D12_VIEWPORT viewport = {(W - w) / 2, (H - h) / 2, w, h, 0, 1};
        const D3D12_RECT scissor = {0, 0, static_cast<LONG>(backbuffer_width), static_cast<LONG>(backbuffer_height)};
        command_list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
        command_list->RSSetViewports(1, &viewport);
        command_list->RSSetScissorRects(1, &scissor);
        ClearBoundState();
        Transition(front_target->resource.Get(), front_target->state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        // UV rectangle as origin and size, covering the whole source.
        const float whole[4] = {0, 0, 1, 1};
        BlitParams params;
        params.apply_gamma = gamma_active;
        BlitTexture(front_target->resource.Get(), front_target->format, whole, params);
      }
    }

    // 10. Overlay.
    if (draw_overlay) {
      // The blit or upscaler may have left other targets bound; the overlay draws onto the back
      // buffer.
      command_list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
      DrawOverlayFrame();
    } else {
      // Releases the overlay's claims on keys and mouse while it is hidden.
      SkipOverlayFrame();
    }

    // 11. Captures of the back buffer.
    RunTimedCapture();
    // Captures see the guest image with the overlay. back_state is passed so the capture can
    // transition the buffer and report its new state.
    WriteBackbufferCapture(back_buffer, back_state);

    // 12.
    Transition(back_buffer, back_state, D3D12_RESOURCE_STATE_PRESENT);
  }

  // 13. Frame boundary, part 1.
  const uint32_t s = static_cast<uint32_t>(frame_slot % kFrameSlots);
  // Slot s owns queries 2s and 2s+1. The end query is only written when this slot's start query
  // was, and both 8-byte values resolve into the readback at 16*s. They are read after the slot's
  // fence wait, kFrameSlots frames later.
  if (timestamp_heap && start_timestamp_written) {
    command_list->EndQuery(timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * s + 1);
    command_list->ResolveQueryData(timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * s, 2,
                                   timestamp_readback.Get(), 16ull * s);
    start_timestamp_written = false;
    slots[s].timestamps_pending = true;
  }
  // Records this slot's upload ring use for the telemetry figures.
  last_submitted_upload_offset = slots[s].upload_offset;
  SubmitFrame(false);
  // Four-entry ring keyed by the frame counter, which has not been incremented yet, storing this
  // frame's fence value.
  present_fences[frame_counter % 4].store(last_fence_value);
  CompleteVisibilityTests();

  // 14. Swap.
  const Settings& settings = GetSettings();
  // The plan turns refresh rate, fps cap, present mode, tearing support and display mode into a
  // sync interval and a tearing flag.
  const PacingPlan plan = ComputePacingPlan(RefreshRateHz(), settings.fps_cap, settings.present_mode,
                                            tearing_supported, settings.display_mode);
  HRESULT hr;
  {
    PresentTimer swap_timer(&counters.swap_ms);
    hr = swap_chain->Present(plan.sync_interval, plan.allow_tearing ? DXGI_PRESENT_ALLOW_TEARING : 0);
  }
  // An occluded present does no vsync waiting, so vsync pacing is reported inactive for it.
  const bool vsync_pacing = hr != DXGI_STATUS_OCCLUDED && plan.vsync_paces;
  SetVsyncPacingActive(vsync_pacing);
  PerfSetSyncInterval(plan.sync_interval, vsync_pacing);
  if (FAILED(hr)) {
    const HRESULT removed = device ? device->GetDeviceRemovedReason() : 0;
    // fetch_add returns the earlier count, so only the first four failures are logged.
    if (present_failures.fetch_add(1) < 4)
      LogPrint(kLogDebug, "d3d12: Present failed (hr=0x%08lX, removed=0x%08lX)", static_cast<unsigned long>(hr),
               static_cast<unsigned long>(removed));
  }

  // 15-16. Per-frame flags.
  camera_fetched = false;
  camera_received = false;
  EndFrameFlags();

  // 17. Counters.
  ++frame_counter;
  // Atomic copy so readers outside the render thread see the finished frame count.
  published_frame_counter.store(frame_counter);
  ++frame_slot;

  // 18. Shader-cache save policy.
  RunCacheSaveTrigger(*this);

  // 19. Frame boundary, part 2.
  const uint32_t next = static_cast<uint32_t>(frame_slot % kFrameSlots);
  // This slot was last used kFrameSlots frames ago. Waiting on its fence ensures the GPU has
  // finished that frame before its allocator and timestamps are reused.
  FrameSlot& slot = slots[next];
  {
    PresentTimer wait_timer(&counters.wait_ms);
    WaitForFence(slot.fence_value);
  }
  // Ticks become milliseconds: 16,000,000 ticks at 1,000,000,000 Hz gives 16 ms. If end is below
  // begin, the previous value is kept.
  if (slot.timestamps_pending) {
    if (timestamp_cpu != nullptr && timestamp_frequency != 0) {
      const uint64_t begin = timestamp_cpu[2 * next];
      const uint64_t end = timestamp_cpu[2 * next + 1];
      if (end >= begin)
        gpu_frame_ms = static_cast<double>(end - begin) * 1000.0 / static_cast<double>(timestamp_frequency);
    }
    slot.timestamps_pending = false;
  }
  RecycleSlot(slot);
  // Resetting the command list clears its state, so BindFrameState below must follow.
  command_list->Reset(slot.allocator.Get(), nullptr);
  if (timestamp_heap) {
    // Start query of the next frame, paired with the end query written before that frame's
    // submission.
    command_list->EndQuery(timestamp_heap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 2 * next);
    start_timestamp_written = true;
  }
  BindFrameState();

  // 20. Texture trim.
  if (frame_counter % 60 == 0) TrimTextureCache();

  // 21. Frame rate.
  const uint64_t now = SteadyNowNs();
  ++fps_frames;
  // Frame rate over windows of at least 0.5 s. For example, 31 frames in 0.52 s gives about 59.6.
  // The overlay derives its frame time from this value.
  if (now - fps_window_start_ns >= 500000000ull) {
    fps = static_cast<double>(fps_frames) * 1e9 / static_cast<double>(now - fps_window_start_ns);
    fps_frames = 0;
    fps_window_start_ns = now;
  }

  // 22-23. Telemetry and the "perf:" report.
  counters.compile_ms = perf.compile_ms;
  counters.shaders = perf.compiles;
  counters.psos = perf.pso_misses;
  if (PerfTelemetryEnabled()) {
    FrameFigures figures;
    figures.present_ms = timing ? static_cast<double>(SteadyNowNs() - present_start) / 1e6 : 0.0;
    figures.gpu_ms = gpu_frame_ms;
    figures.upload_ring_bytes = upload_ring_bytes;
    figures.upload_ring_used = last_submitted_upload_offset;
    figures.textures = TextureCount();
    figures.render_targets = static_cast<uint32_t>(render_targets.size());
    figures.backbuffer_width = backbuffer_width;
    figures.backbuffer_height = backbuffer_height;
    // scale[0] holds the vertical render-to-guest ratio set in ApplySettingsChanges.
    figures.render_scale = scale[0];
    RecordRendererFrame(figures);
  }
  // The shader caches count compiles in their own per-second record.
  if (PerfReportOn() && ReportRendererPerf(now)) perf = {};

  // 24. Shader-cache clear request.
  if (TakeShaderCacheClearRequest()) {
    // The cache is cleared only after the GPU is idle, so no submitted work still uses its
    // shaders.
    SubmitFrame(true);
    CompleteVisibilityTests();
    ClearShaderCacheByUser(*this);
  }

  // 25. Texture packs.
  if (UpdateTexturePacks()) DropReplacementTextures();

  // 26. Settings and size change.
  ApplySettingsChanges();

  // 27.
  if (timing) counters.present_ms += static_cast<double>(SteadyNowNs() - present_start) / 1e6;
}

// Recomputes render and viewport sizes and compares them and the upscaler settings against the
// snapshots. An anisotropy change, or sampler_cursor above 1792, restarts the sampler arena after
// a full wait. Any other change drops scene targets (all targets when sizes changed), stores the
// new sizes, scales and snapshots, then resets and prewarms the upscaler.
void D3D12Backend::ApplySettingsChanges() {
  const Settings& settings = GetSettings();
  uint32_t rw = 0, rh = 0, vx = 0, vy = 0, vw = 0, vh = 0;
  ComputeRenderSizes(rw, rh, vx, vy, vw, vh);
  const bool size_changed = rw != render_width || rh != render_height || vw != viewport_width ||
                            vh != viewport_height || vx != viewport_x || vy != viewport_y;
  const bool changed = static_cast<uint32_t>(settings.upscaler) != snap_upscaler ||
                       static_cast<uint32_t>(settings.upscale_quality) != snap_quality ||
                       static_cast<uint32_t>(settings.dlss_preset) != snap_dlss_preset || size_changed ||
                       settings.aspect_correct_render != snap_aspect_correct;
  // Ensures at most one full wait before the rebuild when both branches run.
  bool waited = false;
  if (settings.anisotropic_filtering != snap_anisotropy || sampler_cursor > 1792) {
    SubmitFrame(true);
    CompleteVisibilityTests();
    waited = true;
    RestartSamplerArena();
    snap_anisotropy = settings.anisotropic_filtering;
    // When a rebuild follows, the bindings are forgotten at its end instead.
    if (!changed) {
      ForgetBoundTargets();
      ForgetSavedBinding();
    }
  }
  if (!changed) return;
  if (!waited) {
    SubmitFrame(true);
    CompleteVisibilityTests();
  }
  DropSceneTargets();
  if (size_changed) DropAllRenderTargets();
  render_width = rw;
  render_height = rh;
  viewport_x = vx;
  viewport_y = vy;
  viewport_width = vw;
  viewport_height = vh;
  // A zero guest size divides by 1. For example, render 2560x1440 over guest 1280x720 gives 2.0
  // for both. scale[0] and scale[2] take the vertical ratio, scale[1] the horizontal.
  const float horizontal = static_cast<float>(render_width) / static_cast<float>(guest_width ? guest_width : 1);
  const float vertical = static_cast<float>(render_height) / static_cast<float>(guest_height ? guest_height : 1);
  scale[0] = vertical;
  scale[1] = horizontal;
  scale[2] = vertical;
  snap_upscaler = static_cast<uint32_t>(settings.upscaler);
  snap_quality = static_cast<uint32_t>(settings.upscale_quality);
  snap_dlss_preset = static_cast<uint32_t>(settings.dlss_preset);
  snap_aspect_correct = settings.aspect_correct_render;
  Upscaler* manager = GetUpscalerManager();
  if (manager != nullptr && upscaler_ready) {
    manager->ResetHistory();
    manager->Prewarm(command_list.Get(), render_width, render_height, viewport_width, viewport_height);
    // The prewarm work is submitted and waited on at once.
    SubmitFrame(true);
    CompleteVisibilityTests();
  }
  ForgetBoundTargets();
  ForgetSavedBinding();
  LogPrint(kLogInfo, "d3d12: resized render=%ux%u -> vp=%ux%u (bb=%ux%u, upscaler=%u, quality=%u)", render_width,
           render_height, viewport_width, viewport_height, backbuffer_width, backbuffer_height,
           static_cast<uint32_t>(settings.upscaler), static_cast<uint32_t>(settings.upscale_quality));
}

}  // namespace gpu
