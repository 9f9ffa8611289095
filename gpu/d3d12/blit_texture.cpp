/*
 * Draws a source texture as a fullscreen pass through a blit pipeline, with a gamma lookup
 * texture, a UV rectangle and blit options passed in an upload constant buffer.
 */
#include "gpu/d3d12/builtin_pipelines.h"
#include "gpu/d3d12/d3d12_backend.h"

#include <cstring>

namespace gpu {

void D3D12Backend::BlitTexture(ID3D12Resource* source, uint32_t source_format, const float uv_rect[4],
                               const BlitParams& params) {
  // Before the first Present the lookup texture still waits for its upload.
  Transition(gamma_lut.Get(), gamma_lut_state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // Two adjacent descriptors: the source view at table and the gamma lookup at table + 1.
  const uint32_t table = AllocDescriptors(2);
  D3D12_SHADER_RESOURCE_VIEW_DESC view = {};
  view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  view.Texture2D.MipLevels = 1;
  view.Format = static_cast<DXGI_FORMAT>(source_format);
  device->CreateShaderResourceView(source, &view, SrvCpu(table));
  view.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  device->CreateShaderResourceView(gamma_lut.Get(), &view, SrvCpu(table + 1));

  UploadAllocation constants;
  // Only 32 bytes are used, but constant-buffer views in Direct3D 12 need 256-byte size and
  // alignment.
  AllocUpload(256, 256, constants);
  // A failed upload allocation draws nothing.
  if (constants.cpu == nullptr) return;
  const float values[8] = {uv_rect[0],
                           uv_rect[1],
                           uv_rect[2],
                           uv_rect[3],
                           params.apply_gamma ? 1.0f : 0.0f,
                           params.keep_alpha ? 1.0f : 0.0f,
                           static_cast<float>(params.samples),
                           params.colour_scale};
  std::memcpy(constants.cpu, values, sizeof(values));

  ID3D12PipelineState* pipeline =
      CreateBlitPipeline(*this, static_cast<int32_t>(params.target_format), params.blend);
  if (pipeline == nullptr) return;
  DrawFullscreenPass(pipeline, constants.gpu, table, 0);
}

}  // namespace gpu
