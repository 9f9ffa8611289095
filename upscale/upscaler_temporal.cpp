// The manager's temporal path: targets, camera history, preparation pass,
// vendor evaluation and composite.

#include <cstring>

#include "app/settings.h"
#include "upscale/camera_history.h"
#include "upscale/upscale_choices.h"
#include "upscale/upscaler_manager.h"

namespace upscale {
namespace {

// Used as the inverse when the view-projection cannot be inverted; the previous matrix is then
// neither used nor saved.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Writes a state back only where the renderer supplied a tracking pointer.
void WriteBack(uint32_t* slot, uint32_t value) {
  if (slot) *slot = value;
}

}  // namespace

// Releases any previous resource first and records COMMON as the state, matching the initial state
// used at creation. Returns false without a device or when creation fails.
bool D3D12UpscalerManager::CreateTargetTexture(DXGI_FORMAT format, uint32_t width,
                                               uint32_t height, D3D12_RESOURCE_FLAGS flags,
                                               Target* target) {
  if (target->resource) target->resource->Release();
  target->resource = nullptr;
  target->state = D3D12_RESOURCE_STATE_COMMON;
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = flags;
  return device_ && SUCCEEDED(device_->CreateCommittedResource(
                        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON,
                        nullptr, IID_PPV_ARGS(&target->resource)));
}

// Also zeroes the recorded sizes, so the next EnsureTemporalTargets always reallocates.
void D3D12UpscalerManager::ReleaseTargets() {
  for (Target* target : {&motion_, &reactive_, &depth_, &output_}) {
    if (target->resource) target->resource->Release();
    *target = {};
  }
  std::memset(target_sizes_, 0, sizeof(target_sizes_));
}

bool D3D12UpscalerManager::EnsureTemporalTargets(uint32_t render_width, uint32_t render_height,
                                                 uint32_t viewport_width,
                                                 uint32_t viewport_height) {
  const uint32_t sizes[4] = {render_width, render_height, viewport_width, viewport_height};
  const bool all = motion_.resource && reactive_.resource && depth_.resource && output_.resource;
  // Reuses the targets only when all four exist and all four sizes match; for example, a viewport
  // change from 1920 to 2560 wide rebuilds every target.
  if (all && std::memcmp(sizes, target_sizes_, sizeof(sizes)) == 0) return true;
  // Waits for the GPU only when old targets exist that in-flight work may still use.
  if (motion_.resource || reactive_.resource || depth_.resource || output_.resource) {
    if (services_.submit_and_wait) services_.submit_and_wait(services_.renderer);
  }
  ReleaseTargets();
  const D3D12_RESOURCE_FLAGS uav = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
  // Motion, reactive and depth targets are at render size and the output at viewport size.
  // Creation stops at the first failure.
  const bool made =
      CreateTargetTexture(DXGI_FORMAT_R16G16_FLOAT, render_width, render_height, uav, &motion_) &&
      CreateTargetTexture(DXGI_FORMAT_R8_UNORM, render_width, render_height, uav, &reactive_) &&
      CreateTargetTexture(DXGI_FORMAT_R32_FLOAT, render_width, render_height, uav, &depth_) &&
      CreateTargetTexture(DXGI_FORMAT_R8G8B8A8_UNORM, viewport_width, viewport_height,
                          uav | D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, &output_);
  // A partial set is released, so the targets are always either complete or empty.
  if (!made) {
    ReleaseTargets();
    return false;
  }
  std::memcpy(target_sizes_, sizes, sizeof(sizes));
  return true;
}

bool D3D12UpscalerManager::TemporalFrame(uint32_t kind, ITemporalBackend& backend,
                                         float sharpness, const gpu::UpscaleFrameInput& input,
                                         std::string* detail, bool* fallback) {
  const gpu::FrameCameraInfo& camera = input.camera;
  // History is reset after ResetHistory or Prewarm, on the first frame, or on a camera cut
  // detected against the previous camera.
  const bool reset =
      reset_pending_ || !have_previous_camera_ || IsCameraCut(previous_camera_, camera);
  if (reset) {
    have_previous_matrix_ = false;
    reset_pending_ = false;
  }
  float view_projection[16], inverse[16];
  ViewProjection(camera, view_projection);
  const bool inverted = InvertMatrix(view_projection, inverse);
  // Falls back to identity so the pass still gets a matrix; has_prev_vp below is false in that
  // case.
  if (!inverted) std::memcpy(inverse, kIdentity, sizeof(inverse));
  // Jitter is forwarded only when the renderer reports it was applied; otherwise zero offsets are
  // passed.
  const bool jittered = input.jitter_active;
  const float jitter_x = jittered ? input.jitter_x : 0.0f;
  const float jitter_y = jittered ? input.jitter_y : 0.0f;

  // The passes move local copies; the renderer's tracking gets them back on
  // every path.
  uint32_t front_state = input.front_color_state ? *input.front_color_state : 0;
  // The scene-colour copy is handed to the pass only when the renderer tracks that state.
  uint32_t scene_state = input.scene_color_state ? *input.scene_color_state : 0;
  uint32_t depth_state = input.depth_state ? *input.depth_state : 0;
  uint32_t skin_state = input.skin_mask_state ? *input.skin_mask_state : 0;

  TemporalPrepInput prep;
  prep.command_list = input.command_list;
  prep.front_color = input.front_color;
  prep.front_color_state = &front_state;
  prep.front_color_format = input.front_color_format;
  prep.scene_color = input.scene_color;
  prep.scene_color_state = input.scene_color_state ? &scene_state : nullptr;
  prep.scene_color_format = input.scene_color_format;
  prep.depth = input.depth;
  prep.depth_state = &depth_state;
  prep.skin_mask = input.skin_mask;
  // The skin-mask state is passed only when a mask exists.
  prep.skin_mask_state = input.skin_mask ? &skin_state : nullptr;
  prep.motion_target = motion_.resource;
  prep.motion_state = &motion_.state;
  prep.reactive_target = reactive_.resource;
  prep.reactive_state = &reactive_.state;
  prep.depth_target = depth_.resource;
  prep.depth_target_state = &depth_.state;
  prep.render_width = input.render_width;
  prep.render_height = input.render_height;
  prep.cur_vp_inv = inverse;
  prep.prev_vp = previous_matrix_;
  // Reprojection needs a previous matrix from an unreset history and an invertible current matrix.
  prep.has_prev_vp = !reset && have_previous_matrix_ && inverted;
  prep.jitter_x = jitter_x;
  prep.jitter_y = jitter_y;
  // On failure every tracked state is returned before falling back, since the pass may have moved
  // some of them.
  if (!TemporalPrepPass(spatial_, prep)) {
    WriteBack(input.front_color_state, front_state);
    WriteBack(input.scene_color_state, scene_state);
    WriteBack(input.depth_state, depth_state);
    WriteBack(input.skin_mask_state, skin_state);
    *fallback = true;
    return false;
  }
  // The skin mask is written back now because it is not passed on to the back end.
  if (input.skin_mask) WriteBack(input.skin_mask_state, skin_state);

  const Settings& settings = GetSettings();
  TemporalEvaluateParams params;
  params.command_list = input.command_list;
  params.color = input.front_color;
  params.color_state = &front_state;
  params.color_format = input.front_color_format;
  params.depth = depth_.resource;
  params.depth_state = &depth_.state;
  params.motion = motion_.resource;
  params.motion_state = &motion_.state;
  params.reactive = reactive_.resource;
  params.reactive_state = &reactive_.state;
  params.output = output_.resource;
  params.output_state = &output_.state;
  params.render_width = input.render_width;
  params.render_height = input.render_height;
  params.output_width = input.viewport_width;
  params.output_height = input.viewport_height;
  params.jitter_x = jitter_x;
  params.jitter_y = jitter_y;
  params.sharpness = sharpness;
  // Non-positive or tiny camera values are replaced: 16.667 ms per frame, a 0.1 near plane and a
  // vertical field of view of 1.0. The far plane is always 1000.
  params.frame_time_ms = camera.frame_ms > 0.5f ? camera.frame_ms : 16.667f;
  params.near_plane = camera.near_plane > 0.0001f ? camera.near_plane : 0.1f;
  params.far_plane = 1000.0f;
  params.vertical_fov = camera.vertical_fov > 0.1f ? camera.vertical_fov : 1.0f;
  params.reset = reset;
  params.quality = settings.upscale_quality;
  params.dlss_preset = settings.dlss_preset;
  const bool evaluated = backend.Evaluate(params);
  // States are returned before the result is checked, so the renderer's tracking is right on both
  // outcomes.
  WriteBack(input.front_color_state, front_state);
  WriteBack(input.scene_color_state, scene_state);
  WriteBack(input.depth_state, depth_state);
  if (!evaluated) {
    *detail = backend.StatusText();
    *fallback = true;
    return false;
  }
  // FSR 3.1 sharpens inside its own dispatch.
  const float composite_sharpness = kind == kUpscalerFsr3 ? 0.0f : sharpness;
  // The composite writes the upscaled output into the renderer's target, applying the sharpening
  // chosen above.
  if (!CompositePass(spatial_, output_.resource, &output_.state, DXGI_FORMAT_R8G8B8A8_UNORM,
                     composite_sharpness, input)) {
    *fallback = true;
    return false;
  }
  *detail = backend.StatusText();
  // The matrix is kept only when it was invertible, matching the has_prev_vp rule.
  if (inverted) {
    std::memcpy(previous_matrix_, view_projection, sizeof(previous_matrix_));
    have_previous_matrix_ = true;
  }
  // The camera and temporal bookkeeping are updated only after a fully successful frame; Upscale
  // uses temporal_ran_ and last_temporal_kind_ for its label.
  previous_camera_ = camera;
  have_previous_camera_ = true;
  temporal_ran_ = true;
  last_temporal_kind_ = kind;
  return true;
}

}  // namespace upscale
