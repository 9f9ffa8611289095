/*
 * Adds a second pass for qualifying skinned draws that writes a per-object motion value into a
 * float render target sized to the bound colour target. WantsSkinMaskPass decides from the draw
 * and frame state. DrawSkinMask then makes the target, works out the motion from the frame camera
 * and the object's history, and redraws with the mask pipeline. Because it rebinds the output
 * targets, it ends with ForgetBoundTargets so the normal path binds again.
 */
#include "gpu/d3d12/skin_mask.h"

#include <cstring>

#include "gpu/cache/pipeline_lookup.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/draw_constants.h"
#include "gpu/d3d12/vertex_assembly.h"

namespace gpu {
namespace {

// Keeps the target when its size matches and it holds an RTV slot. Otherwise the old target goes
// to deferred release and a new one is made. An RTV slot is taken from the free list only when
// none is held. A creation failure returns the slot and sets rtv to -1.
bool EnsureTarget(D3D12Backend& r, SkinMaskState& skin, uint32_t width, uint32_t height) {
  if (skin.target && skin.width == width && skin.height == height && skin.rtv >= 0) return true;
  r.DeferRelease(skin.target);
  if (skin.rtv < 0) {
    if (r.rtv_free.empty()) return false;
    skin.rtv = static_cast<int32_t>(r.rtv_free.back());
    r.rtv_free.pop_back();
  }
  const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(
      DXGI_FORMAT_R32G32B32A32_FLOAT, width, height, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
  // A zero clear value matching the zero clear used in DrawSkinMask.
  const float transparent[4] = {};
  const CD3DX12_CLEAR_VALUE clear(DXGI_FORMAT_R32G32B32A32_FLOAT, transparent);
  if (FAILED(r.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_RENDER_TARGET,
                                               &clear, IID_PPV_ARGS(skin.target.GetAddressOf())))) {
    r.rtv_free.push_back(static_cast<uint32_t>(skin.rtv));
    skin.rtv = -1;
    return false;
  }
  // The target is created in the render-target state, and skin.state must match for the next
  // Transition.
  skin.state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  r.device->CreateRenderTargetView(skin.target.Get(), nullptr, r.RtvCpu(static_cast<uint32_t>(skin.rtv)));
  skin.width = width;
  skin.height = height;
  return true;
}

}  // namespace

bool WantsSkinMaskPass(D3D12Backend& r, const DeviceState& state, bool programmable, bool unstretch, bool sprite,
                       bool pretransformed, const PsoKey& key) {
  // Needs active jitter and a valid frame camera.
  if (!r.jitter_active || !r.frame_camera.valid) return false;
  if (!programmable || unstretch || sprite || pretransformed || !state.vertex_shader) return false;
  // Neither attribute 3 nor attribute 4 may have the stream value 0xFFFFFFFF.
  if (state.vertex_shader->attributes[3].stream == 0xFFFFFFFF || state.vertex_shader->attributes[4].stream == 0xFFFFFFFF)
    return false;
  // Only draws into a colour target of exactly the guest size, with depth bound, qualify.
  if (r.bound_colour == nullptr || r.bound_depth == nullptr || r.bound_colour->width != r.guest_width ||
      r.bound_colour->height != r.guest_height)
    return false;
  // Requires depth test and depth write on, and key.topo equal to 2.
  return key.z_enable && key.z_write && key.topo == 2;
}

void DrawSkinMask(D3D12Backend& r, const DeviceState& state, const DrawVertexInput& input, const PsoKey& key,
                  ID3DBlob* vs, const float (*dc)[4], uint32_t start_vertex, uint32_t count) {
  if (r.bound_colour == nullptr || r.bound_depth == nullptr) return;
  SkinMaskState& skin = r.draw_path.skin;
  // The mask is sized to the colour target's host dimensions, not to the guest size.
  if (!EnsureTarget(r, skin, r.bound_colour->host_width, r.bound_colour->host_height)) return;
  ID3D12PipelineState* pipeline = BuildSkinMaskPso(r, key, vs);
  if (pipeline == nullptr) return;

  // Motion stays zero when SkinViewPosition finds no position.
  float motion[3] = {};
  // Camera axes (the view matrix's upper 3x3 rows) and position.
  float camera[3][4];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) camera[i][j] = r.frame_camera.view[i * 4 + j];
    camera[i][3] = r.frame_camera.position[i];
  }
  float view[3];
  if (SkinViewPosition(state.vertex_constants, camera, view)) {
    // The object key combines the index buffer, stream 0's buffer, the count and the start vertex.
    // operator[] creates an empty history entry the first time a key is seen.
    const uint64_t object = SkinObjectKey(state.index_buffer, state.streams[0].buffer, count, start_vertex);
    UpdateSkinMotion(skin.history[object], view, r.frame_slot, motion);
  }

  r.Transition(skin.target.Get(), skin.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = r.RtvCpu(static_cast<uint32_t>(skin.rtv));
  // The clear happens once, until skin.cleared is reset.
  if (!skin.cleared) {
    const float zero[4] = {};
    r.command_list->ClearRenderTargetView(rtv, zero, 0, nullptr);
    skin.cleared = true;
  }
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = r.DsvCpu(r.bound_depth->descriptor_slot);
  r.command_list->OMSetRenderTargets(1, &rtv, FALSE, &dsv);
  r.command_list->SetPipelineState(pipeline);
  // Records the pipeline so later bind tracking knows it was changed.
  r.bound.pipeline = pipeline;

  // The draw constants are copied unchanged except the kDcExt row, which carries the motion and
  // 1.0 in its fourth component.
  DrawConstantImage image;
  std::memcpy(image, dc, kDcBytes);
  image[kDcExt][0] = motion[0];
  image[kDcExt][1] = motion[1];
  image[kDcExt][2] = motion[2];
  image[kDcExt][3] = 1.0f;
  UploadAllocation upload;
  // If the 256-byte-aligned allocation fails, the draw still runs with whatever b1 held before.
  if (r.AllocUpload(kDcBytes, 256, upload) != 0 && upload.cpu != nullptr) {
    std::memcpy(upload.cpu, image, kDcBytes);
    r.command_list->SetGraphicsRootConstantBufferView(1, upload.gpu);
    r.bound.cbv[1] = upload.gpu;
    r.constant_uploads.pixel = 0;
  }
  // An indexed draw when the input has indices; otherwise direct_vertex_count when it is nonzero,
  // else vertex_count.
  if (input.index_count != 0)
    r.command_list->DrawIndexedInstanced(input.index_count, 1, 0, input.base_vertex, 0);
  else
    r.command_list->DrawInstanced(input.direct_vertex_count ? input.direct_vertex_count : input.vertex_count, 1, 0, 0);
  // The output targets were replaced above, so the tracked bindings are dropped and the next
  // normal draw rebinds them.
  r.ForgetBoundTargets();
  skin.written = true;
}

}  // namespace gpu
