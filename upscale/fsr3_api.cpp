/*
 * Packs one frame's D3D12 resources and camera values into the FidelityFX upscale dispatch record.
 * It also builds the creation record, with the DX12 back-end description chained through the
 * header's next pointer.
 */
#include "upscale/fsr3_api.h"

#include <algorithm>

namespace upscale {
namespace {

constexpr uint32_t kFfxTexture2d = 2;
constexpr uint32_t kFfxInputState = 4;
constexpr uint32_t kFfxOutputState = 2;
constexpr uint32_t kFfxOutputUsage = 2;
constexpr uint32_t kFfxRgba8 = 10;
constexpr uint32_t kFfxRg16Float = 18;
constexpr uint32_t kFfxR8Unorm = 25;
constexpr uint32_t kFfxR32Float = 28;

// A null resource gives a default record with no resource and a zeroed size, which is how an
// absent optional input such as the reactive mask is passed. Every input is described at the
// render size, not the output size.
FfxResource Input(ID3D12Resource* resource, uint32_t format, const TemporalEvaluateParams& p) {
  FfxResource r;
  if (!resource) return r;
  r.resource = resource;
  r.description = {kFfxTexture2d, format, p.render_width, p.render_height, 1, 1, 0, 0};
  r.state = kFfxInputState;
  return r;
}

}  // namespace

// Maps by the numeric DXGI value; several DXGI codes share one FidelityFX code.
uint32_t FfxFormatCode(uint32_t dxgi_format) {
  switch (dxgi_format) {
    case 10:
      return 4;
    case 27:
    case 28:
      return kFfxRgba8;
    case 34:
      return kFfxRg16Float;
    case 61:
      return kFfxR8Unorm;
    case 19:
    case 20:
    case 39:
    case 41:
      return kFfxR32Float;
    default:
      return 14;
  }
}

FfxCreateUpscaleDesc PackFsr3Create(uint32_t output_width, uint32_t output_height,
                                    ID3D12Device* device, FfxBackendDx12Desc* backend) {
  *backend = {};
  backend->header.type = kFfxBackendDx12Type;
  backend->device = device;
  FfxCreateUpscaleDesc create;
  create.header.type = kFfxCreateUpscaleType;
  create.header.next = &backend->header;
  create.flags = 0x48;
  // The largest render size equals the output size, so any render size up to the output fits one
  // context.
  create.max_render_size = {output_width, output_height};
  create.max_upscale_size = {output_width, output_height};
  return create;
}

FfxDispatchUpscaleDesc PackFsr3Dispatch(const TemporalEvaluateParams& p, bool reset) {
  FfxDispatchUpscaleDesc d;
  d.header.type = kFfxDispatchUpscaleType;
  d.command_list = p.command_list;
  d.color = Input(p.color, FfxFormatCode(p.color_format), p);
  // Depth is always described with the 32-bit float code, whatever its actual DXGI format.
  d.depth = Input(p.depth, kFfxR32Float, p);
  d.motion_vectors = Input(p.motion, kFfxRg16Float, p);
  d.reactive = Input(p.reactive, kFfxR8Unorm, p);
  d.output.resource = p.output;
  d.output.description = {kFfxTexture2d, kFfxRgba8, p.output_width, p.output_height, 1, 1, 0,
                          kFfxOutputUsage};
  d.output.state = kFfxOutputState;
  d.jitter_offset = {p.jitter_x, p.jitter_y};
  d.motion_vector_scale = {1.0f, 1.0f};
  d.render_size = {p.render_width, p.render_height};
  d.upscale_size = {p.output_width, p.output_height};
  // Sharpening is turned on only above 0.01, so tiny values act as off; the amount is then held in
  // [0, 1].
  d.enable_sharpening = p.sharpness > 0.01f;
  d.sharpness = std::clamp(p.sharpness, 0.0f, 1.0f);
  // The frame time is held in [1, 100] ms, so a frame reporting 0 is sent as 1.
  d.frame_time_delta = std::clamp(p.frame_time_ms, 1.0f, 100.0f);
  d.pre_exposure = 1.0f;
  d.reset = reset;
  // FSR 3.1 is set up for an inverted depth range: the far plane goes in
  // the near field and the near plane in the far one.
  d.camera_near = std::max(10.0f, p.far_plane);
  // The floors keep both planes positive: a far plane of 5 goes into the near field as 10, and a
  // near plane of 0 goes in as 0.01.
  d.camera_far = std::max(0.01f, p.near_plane);
  // The vertical field of view is held in [0.2, 2.5], so 3.0 goes in as 2.5.
  d.camera_fov_vertical = std::clamp(p.vertical_fov, 0.2f, 2.5f);
  d.view_space_to_meters = 1.0f;
  return d;
}

}  // namespace upscale
