// The upscaler's start record with its host services, and the render sizes.

#include "app/monitors.h"
#include "app/settings.h"
#include "app/telemetry.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/render_sizes.h"
#include "gpu/d3d12/upscaler.h"
#include "gpu/d3d12/upscaler_status.h"

#include <cstring>
#include <mutex>

namespace gpu {
namespace {

// Recovers the backend from the opaque renderer pointer InitUpscaler puts in the services block;
// every host service below goes through it.
D3D12Backend& Self(void* renderer) { return *static_cast<D3D12Backend*>(renderer); }

void HostTransition(void* renderer, ID3D12Resource* resource, uint32_t* state, uint32_t new_state) {
  Self(renderer).Transition(resource, *state, new_state);
}

ID3DBlob* HostCompileShader(void* renderer, const char* source, const char* entry, const char* profile,
                            void* out_value) {
  uint64_t key = 0;
  ID3DBlob* blob = CompileShader(Self(renderer), source, entry, profile, key);
  // The key is copied bytewise, so out_value needs room for 8 bytes but no particular alignment.
  if (out_value != nullptr) std::memcpy(out_value, &key, sizeof(key));
  // The shader cache keeps the blob; the caller releases its own reference.
  if (blob != nullptr) blob->AddRef();
  return blob;
}

bool HostGetOrCreateComputePso(void* renderer, const wchar_t* name, const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc,
                               ID3D12PipelineState** out) {
  D3D12Backend& self = Self(renderer);
  ShaderCacheState& cache = self.cache;
  ComPtr<ID3D12PipelineState> pipeline;
  bool from_library = false;
  // The pipeline library is tried first and is only touched while holding the cache mutex.
  if (cache.cache_enabled && cache.library) {
    std::lock_guard lock(cache.cache_mutex);
    from_library = SUCCEEDED(cache.library->LoadComputePipeline(name, desc, IID_PPV_ARGS(pipeline.GetAddressOf())));
  }
  if (from_library) {
    if (PerfTelemetryEnabled()) PerfCountPsoCacheHit();
  } else {
    const auto start = std::chrono::steady_clock::now();
    // On a library miss the pipeline is created directly; a failure returns false with *out
    // untouched.
    if (FAILED(self.device->CreateComputePipelineState(desc, IID_PPV_ARGS(pipeline.GetAddressOf())))) return false;
    // Creations before the backend is initialised are neither counted as runtime pipelines nor
    // timed.
    if (self.initialised) {
      ++cache.runtime_psos;
      if (PerfTelemetryEnabled()) PerfAddPsoCreate(ElapsedMs(start));
    }
    if (cache.cache_enabled && cache.library) {
      std::lock_guard lock(cache.cache_mutex);
      // A stored pipeline marks the library dirty and records the frame of the change.
      if (SUCCEEDED(cache.library->StorePipeline(name, pipeline.Get()))) {
        cache.library_dirty = true;
        cache.last_change_frame = self.frame_counter;
      }
    }
  }
  // Detach hands the caller the one reference; with a null out the ComPtr releases the pipeline on
  // return.
  if (out != nullptr) *out = pipeline.Detach();
  return true;
}

bool HostGetOrCreatePso(void* renderer, const wchar_t* name, const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc,
                        ID3D12PipelineState** out) {
  ComPtr<ID3D12PipelineState> pipeline;
  // A success that yields no pipeline is still reported as failure.
  if (!GetOrCreatePso(Self(renderer), name, *desc, pipeline) || !pipeline) return false;
  if (out != nullptr) *out = pipeline.Detach();
  return true;
}

void HostSubmitAndWait(void* renderer) {
  // Submits the recorded work and then completes the visibility tests before control returns to
  // the upscaler.
  Self(renderer).SubmitFrame(true);
  Self(renderer).CompleteVisibilityTests();
}

bool HostAllocUpload(void* renderer, uint64_t size, uint64_t alignment, ID3D12Resource** out_resource,
                     uint64_t* out_offset, void** out_cpu, D3D12_GPU_VIRTUAL_ADDRESS* out_gpu) {
  UploadAllocation allocation;
  Self(renderer).AllocUpload(size, alignment, allocation);
  // An allocation without a resource or a CPU pointer counts as failure; outputs are written only
  // on success.
  if (allocation.resource == nullptr || allocation.cpu == nullptr) return false;
  if (out_resource != nullptr) *out_resource = allocation.resource;
  if (out_offset != nullptr) *out_offset = allocation.offset;
  if (out_cpu != nullptr) *out_cpu = allocation.cpu;
  if (out_gpu != nullptr) *out_gpu = allocation.gpu;
  return true;
}

ID3D12PipelineLibrary* HostPipelineLibrary(void* renderer) {
  ShaderCacheState& cache = Self(renderer).cache;
  // With the shader cache disabled the upscaler gets no library, even if one exists.
  return cache.cache_enabled ? cache.library.Get() : nullptr;
}

}  // namespace

void D3D12Backend::InitUpscaler() {
  Upscaler* manager = GetUpscalerManager();
  // With no registered upscaler, upscaler_ready keeps its previous value.
  if (manager == nullptr) return;
  UpscalerInitInfo info;
  info.device = device.Get();
  info.queue = queue.Get();
  info.command_list = command_list.Get();
  info.adapter = adapter_info;
  info.services.renderer = this;
  info.services.transition = &HostTransition;
  info.services.compile_shader = &HostCompileShader;
  info.services.get_or_create_compute_pso = &HostGetOrCreateComputePso;
  info.services.get_or_create_pso = &HostGetOrCreatePso;
  info.services.submit_and_wait = &HostSubmitAndWait;
  info.services.alloc_upload = &HostAllocUpload;
  info.services.pipeline_library = &HostPipelineLibrary;
  // upscaler_ready decides whether ComputeRenderSizes asks the upscaler for a render size.
  upscaler_ready = manager->Init(info);
}

void D3D12Backend::ComputeRenderSizes(uint32_t& render_w, uint32_t& render_h, uint32_t& vp_x, uint32_t& vp_y,
                                      uint32_t& vp_w, uint32_t& vp_h) {
  const Settings& settings = GetSettings();
  RenderSizeInputs in;
  in.backbuffer_width = backbuffer_width;
  in.backbuffer_height = backbuffer_height;
  in.guest_width = guest_width;
  in.guest_height = guest_height;
  in.widescreen = IsWidescreenOutput();
  in.render_percent = settings.render_percent;
  in.aspect_correct = settings.aspect_correct_render;
  Upscaler* manager = GetUpscalerManager();
  if (manager != nullptr && upscaler_ready) {
    RenderSizes fitted;
    // The upscaler is sized against the fitted viewport, not the whole back buffer; upscaler_sized
    // marks its answer as present for ComputeSizes.
    FitViewport(backbuffer_width, backbuffer_height, in.widescreen, fitted);
    in.upscaler_sized = true;
    manager->GetRenderSize(fitted.viewport_width, fitted.viewport_height, guest_width, guest_height, in.widescreen,
                           &in.upscaler_width, &in.upscaler_height);
  }
  const RenderSizes sizes = ComputeSizes(in);
  render_w = sizes.render_width;
  render_h = sizes.render_height;
  vp_x = sizes.viewport_x;
  vp_y = sizes.viewport_y;
  vp_w = sizes.viewport_width;
  vp_h = sizes.viewport_height;
}

void D3D12Backend::ApplyOutputSizes() {
  ComputeRenderSizes(render_width, render_height, viewport_x, viewport_y, viewport_width, viewport_height);
  // A zero guest size divides by 1 instead; guest 640 x 480 rendered at 1280 x 960 gives 2.0 both
  // ways.
  const float horizontal = static_cast<float>(render_width) / static_cast<float>(guest_width ? guest_width : 1);
  const float vertical = static_cast<float>(render_height) / static_cast<float>(guest_height ? guest_height : 1);
  scale[0] = vertical;
  scale[1] = horizontal;
  scale[2] = vertical;
  const Settings& settings = GetSettings();
  // Records the settings in effect for this sizing, then refreshes the texture packs.
  snap_upscaler = static_cast<uint32_t>(settings.upscaler);
  snap_quality = static_cast<uint32_t>(settings.upscale_quality);
  snap_aspect_correct = settings.aspect_correct_render;
  snap_anisotropy = settings.anisotropic_filtering;
  UpdateTexturePacks();
}

}  // namespace gpu
