// Draw: one recorded guest draw to Direct3D 12 commands. The order of the
// per-draw work lives here; the vertex input, targets, shaders, textures,
// pipeline and constants come from their own files.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "gpu/cache/pipeline_lookup.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/builtin_pipelines.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/draw_constants.h"
#include "gpu/d3d12/draw_binding.h"
#include "gpu/d3d12/draw_shaders.h"
#include "gpu/d3d12/renderer_perf.h"
#include "gpu/d3d12/texture_format.h"
#include "gpu/shadergen/pixel_key.h"
#include "gpu/shadergen/shader_keys.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

// Index into state.render_states; a nonzero value there selects the point-sprite paths in
// SpriteStageZero and in the sprite variant chosen by Draw.
constexpr uint32_t kRsPointSprites = 118;
constexpr uint32_t kRsDepthEnable = 143;

// True only for programmable point draws (primitive 1) with no pixel shader, sprites on, and stage
// 3 entry 12 not equal to 1. Draw's copy sets that entry to 1, so the recursive call sees false
// and recursion stops after one level.
bool SpriteStageZero(const DeviceState& state, uint32_t primitive) {
  return IsProgrammableDraw(state) && primitive == 1 && !state.pixel_shader &&
         state.render_states[kRsPointSprites] != 0 && state.texture_stage_states[3][12] != 1;
}

// Keys built here are always odd (address * 2 + 1), so they never equal keys built as address * 2,
// such as the main colour key compared in TakeSceneCopy. Size bits are added only when the size
// differs from the guest size: address 0x1000 at 640x480 with guest 1280x720 gives 0x2001 + (640
// << 34 | 480 << 48).
uint64_t DepthKey(uint32_t address, uint32_t width, uint32_t height, uint32_t guest_width, uint32_t guest_height) {
  uint64_t key = uint64_t{address} * 2 + 1;
  if (width != guest_width || height != guest_height) key += uint64_t{width} << 34 | uint64_t{height} << 48;
  return key;
}

// The guest copies one depth buffer into another by drawing it as a
// texture; such a draw becomes a depth copy.
bool RedirectDepthCopy(D3D12Backend& r, const DeviceState& state) {
  // Both a colour surface and a texture on stage 0 are needed before any lookup is tried.
  if (state.color_target.surface == 0 || state.textures[0] == 0) return false;
  TextureDesc texture;
  if (!DecodeTextureDesc(state.textures[0], texture)) return false;
  // Depth-format textures, cube maps and volume textures are left to the normal draw path.
  if (GetFormatInfo(texture.format).depth != 0 || texture.cube || texture.depth != 1) return false;
  uint32_t width, height;
  SurfaceSize(state.color_target.surface, width, height);
  // The colour target's address goes through PhysicalToVirtual before keying, while the texture
  // address is used as decoded.
  const uint32_t colour = kernel::PhysicalToVirtual(state.color_target.data);
  const auto destination =
      r.render_targets.find(DepthKey(colour, width, height, r.guest_width, r.guest_height));
  const auto source =
      r.render_targets.find(DepthKey(texture.address, texture.width, texture.height, r.guest_width, r.guest_height));
  // Both targets must already exist, be different entries and both hold depth; otherwise the draw
  // proceeds normally.
  if (destination == r.render_targets.end() || source == r.render_targets.end() || destination == source ||
      !destination->second.depth || !source->second.depth)
    return false;
  // If the copy pipeline cannot be made, false lets the guest draw run as an ordinary textured
  // draw.
  ID3D12PipelineState* pipeline = CreateDepthCopyPipeline(r);
  if (pipeline == nullptr) return false;
  DepthCopy(r, source->second, destination->second, pipeline);
  return true;
}

// Reuses the existing copy when size and format match; otherwise the old resource is released with
// deferral and a new one is created in COPY_DEST, the state recorded beforehand.
bool EnsureSceneColorCopy(D3D12Backend& r, uint32_t width, uint32_t height, uint32_t format) {
  DrawPathState& d = r.draw_path;
  if (d.scene_copy && d.scene_copy_width == width && d.scene_copy_height == height && d.scene_copy_format == format)
    return true;
  r.DeferRelease(d.scene_copy);
  const CD3DX12_RESOURCE_DESC desc =
      CD3DX12_RESOURCE_DESC::Tex2D(static_cast<DXGI_FORMAT>(format), width, height, 1, 1);
  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
  d.scene_copy_state = D3D12_RESOURCE_STATE_COPY_DEST;
  if (FAILED(r.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                               nullptr, IID_PPV_ARGS(d.scene_copy.GetAddressOf()))))
    return false;
  d.scene_copy_width = width;
  d.scene_copy_height = height;
  d.scene_copy_format = format;
  return true;
}

// Copies the main colour target at most once per frame, and only after an earlier draw has armed
// the copy (see Draw) while jitter is active; EndFrameFlags clears both flags.
void TakeSceneCopy(D3D12Backend& r, bool pretransformed) {
  DrawPathState& d = r.draw_path;
  RenderTarget* colour = r.bound_colour;
  if (!r.jitter_active || !d.scene_copy_armed || d.scene_copy_taken || colour == nullptr) return;
  // Only the main colour target qualifies; its key is the address times two.
  if (uint64_t{colour->address} * 2 != r.targets.main_colour_key) return;
  // With a depth target bound, only pretransformed draws take the copy.
  if (r.bound_depth != nullptr && !pretransformed) return;
  if (!EnsureSceneColorCopy(r, colour->host_width, colour->host_height, colour->format)) return;
  r.Transition(colour->resource.Get(), colour->state, D3D12_RESOURCE_STATE_COPY_SOURCE);
  r.Transition(d.scene_copy.Get(), d.scene_copy_state, D3D12_RESOURCE_STATE_COPY_DEST);
  r.command_list->CopyResource(d.scene_copy.Get(), colour->resource.Get());
  // The colour target is returned to RENDER_TARGET because the draw that follows renders into it.
  r.Transition(colour->resource.Get(), colour->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  d.scene_copy_taken = true;
}

// Colour wins; depth-only passes fall back to the depth target for size.
const RenderTarget* ViewTarget(const D3D12Backend& r) {
  return r.bound_colour != nullptr ? r.bound_colour : r.bound_depth;
}

// The viewport always spans the whole host target; the guest viewport is applied as a scissor
// scaled by host/guest size. With guest 640x480 and host 1280x960, sx = 2, so a viewport at x 10
// of width 100 becomes left 20, right 220.
void SetViewportAndScissor(D3D12Backend& r, const DeviceState& state, uint32_t guest_width, uint32_t guest_height) {
  const RenderTarget* target = ViewTarget(r);
  if (target == nullptr) return;
  const float w = static_cast<float>(target->host_width), h = static_cast<float>(target->host_height);
  const D3D12_VIEWPORT viewport = {0.0f, 0.0f, w, h, 0.0f, 1.0f};
  // A zero guest size falls back to a scale of 1 instead of dividing by zero.
  const float sx = guest_width != 0 ? w / guest_width : 1.0f;
  const float sy = guest_height != 0 ? h / guest_height : 1.0f;
  const Viewport& v = state.viewport;
  long left = static_cast<long>(v.x * sx), top = static_cast<long>(v.y * sy);
  long right = static_cast<long>((v.x + v.width) * sx), bottom = static_cast<long>((v.y + v.height) * sy);
  // Only the first scissor rectangle is intersected; the result is then clamped to the host
  // target, so an empty or inverted rectangle clamps rather than going negative.
  if (state.scissor_count != 0) {
    const ScissorRect& s = state.scissor_rects[0];
    left = std::max(left, static_cast<long>(s.x1 * sx));
    top = std::max(top, static_cast<long>(s.y1 * sy));
    right = std::min(right, static_cast<long>(s.x2 * sx));
    bottom = std::min(bottom, static_cast<long>(s.y2 * sy));
  }
  const long hw = static_cast<long>(target->host_width), hh = static_cast<long>(target->host_height);
  const D3D12_RECT scissor = {static_cast<LONG>(std::clamp(left, 0L, hw)), static_cast<LONG>(std::clamp(top, 0L, hh)),
                              static_cast<LONG>(std::clamp(right, 0L, hw)),
                              static_cast<LONG>(std::clamp(bottom, 0L, hh))};
  BoundState& b = r.bound;
  // Nothing is recorded when both viewport and scissor match what was last set.
  if (b.viewport_set && std::memcmp(&b.viewport, &viewport, sizeof viewport) == 0 &&
      std::memcmp(&b.scissor, &scissor, sizeof scissor) == 0)
    return;
  r.command_list->RSSetViewports(1, &viewport);
  r.command_list->RSSetScissorRects(1, &scissor);
  b.viewport = viewport;
  b.scissor = scissor;
  b.viewport_set = true;
}

// The cache compares the unmasked reference, while the command list receives only its low 8 bits.
void SetBlendFactorAndStencilRef(D3D12Backend& r, uint32_t colour, uint32_t reference) {
  BoundState& b = r.bound;
  if (b.blend_set && b.blend_colour == colour && b.stencil_ref == reference) return;
  float factor[4];
  ColourToFloat4(colour, factor);
  r.command_list->OMSetBlendFactor(factor);
  r.command_list->OMSetStencilRef(reference & 0xFF);
  b.blend_set = true;
  b.blend_colour = colour;
  b.stencil_ref = reference;
}

// Returns 0xFFFFFFFF when disabled or when queries cannot be set up; EndVisibilityQuery treats
// that value as no query. The heap and readback buffer are made on first use and the buffer stays
// mapped.
uint32_t BeginVisibilityQuery(D3D12Backend& r, uint32_t enable) {
  if (enable == 0) return 0xFFFFFFFF;
  DrawPathState& d = r.draw_path;
  if (!d.query_heap || d.query_results == nullptr) {
    D3D12_QUERY_HEAP_DESC heap = {};
    heap.Type = D3D12_QUERY_HEAP_TYPE_OCCLUSION;
    heap.Count = kVisibilityQueries;
    const CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_READBACK);
    // Eight bytes per slot, one 64-bit occlusion result each; EndVisibilityQuery resolves slot i
    // to offset i * 8.
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(kVisibilityQueries * 8);
    void* mapped = nullptr;
    // Only pieces still missing are created, so a later call retries just what failed before.
    if ((!d.query_heap && FAILED(r.device->CreateQueryHeap(&heap, IID_PPV_ARGS(d.query_heap.GetAddressOf())))) ||
        (!d.query_readback &&
         FAILED(r.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                                  nullptr, IID_PPV_ARGS(d.query_readback.GetAddressOf())))) ||
        FAILED(d.query_readback->Map(0, nullptr, &mapped))) {
      static bool logged = false;
      if (!logged) LogPrint(1, "d3d12: no occlusion queries, visibility tests stay pending");
      logged = true;
      return 0xFFFFFFFF;
    }
    d.query_results = static_cast<const uint64_t*>(mapped);
    // The mapped results are shared with the readback side, which reads them through r.readback.
    r.readback.query_results = d.query_results;
  }
  // The mask wraps the counter into the heap only if kVisibilityQueries is a power of two; slots
  // are reused in order.
  const uint32_t index = d.query_counter++ & (kVisibilityQueries - 1);
  r.command_list->BeginQuery(d.query_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, index);
  return index;
}

void EndVisibilityQuery(D3D12Backend& r, uint32_t index) {
  if (index == 0xFFFFFFFF) return;
  DrawPathState& d = r.draw_path;
  r.command_list->EndQuery(d.query_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, index);
  r.command_list->ResolveQueryData(d.query_heap.Get(), D3D12_QUERY_TYPE_OCCLUSION, index, 1, d.query_readback.Get(),
                                   uint64_t{index} * 8);
  // Scale is host pixels over guest pixels times the sample count: host 2560x1440, guest 1280x720,
  // one sample gives 4. It is recorded with the slot in open_results.
  float scale = 1.0f;
  const RenderTarget* target = ViewTarget(r);
  if (target != nullptr && r.guest_width != 0 && r.guest_height != 0) {
    const uint32_t samples = target->resource ? target->resource->GetDesc().SampleDesc.Count : 1;
    scale = static_cast<float>(double(target->host_width) * target->host_height /
                               (double(r.guest_width) * r.guest_height) * samples);
  }
  r.readback.open_results.push_back({index, scale});
}

// Each binding is copied into 16-byte-aligned upload memory; a zero-size binding or failed
// allocation drops the whole draw before any command is recorded.
void SubmitDraw(D3D12Backend& r, const DrawVertexInput& input) {
  D3D12_VERTEX_BUFFER_VIEW views[16];
  for (uint32_t i = 0; i < input.binding_count; ++i) {
    const VertexBinding& b = input.bindings[i];
    UploadAllocation upload;
    if (b.size == 0 || r.AllocUpload(b.size, 16, upload) == 0 || upload.cpu == nullptr) return;
    std::memcpy(upload.cpu, b.data, b.size);
    views[i] = {upload.gpu, b.size, b.stride};
  }
  ID3D12GraphicsCommandList* list = r.command_list.Get();
  if (input.binding_count) list->IASetVertexBuffers(0, input.binding_count, views);
  // Zeroing vertex_buffers_key marks the cached vertex buffer binding as stale, since these
  // per-draw views replace it.
  r.bound.vertex_buffers_key = 0;
  D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  // Class 0 is points, 1 is lines, anything else triangles; strip picks the strip form except for
  // points.
  if (input.topology_class == 0) topology = D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
  else if (input.topology_class == 1) topology = input.strip ? D3D_PRIMITIVE_TOPOLOGY_LINESTRIP : D3D_PRIMITIVE_TOPOLOGY_LINELIST;
  else if (input.strip) topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  if (r.bound.topology != static_cast<uint32_t>(topology)) {
    list->IASetPrimitiveTopology(topology);
    r.bound.topology = static_cast<uint32_t>(topology);
  }
  if (input.index_count == 0) {
    // direct_vertex_count, when nonzero, overrides vertex_count for non-indexed draws.
    list->DrawInstanced(input.direct_vertex_count ? input.direct_vertex_count : input.vertex_count, 1, 0, 0);
    return;
  }
  // 16-bit indices take 2 bytes each, otherwise 4; 300 indices of 16 bits need 600 bytes.
  const uint32_t bytes = input.index_count * (input.indices_16 ? 2 : 4);
  UploadAllocation upload;
  if (r.AllocUpload(bytes, 4, upload) == 0 || upload.cpu == nullptr) return;
  std::memcpy(upload.cpu, input.index_data, bytes);
  const D3D12_INDEX_BUFFER_VIEW view = {upload.gpu, bytes,
                                        input.indices_16 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT};
  list->IASetIndexBuffer(&view);
  list->DrawIndexedInstanced(input.index_count, 1, 0, input.base_vertex, 0);
}

}  // namespace

// Runs one guest draw in a fixed order: depth-copy redirect, CPU vertex assembly, targets,
// shaders, textures, scene copy, pipeline, constants, descriptors, dynamic state, then the draw
// with its optional occlusion query and skin-mask pass. Any failed step returns with the draw
// dropped.
void D3D12Backend::Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t vertex_count,
                        const uint16_t* indices) {
  // 1. Point sprites drawn from stage 3 take stage 3's texture and states
  // on stage 0; the copy no longer matches, so this recurses once.
  if (SpriteStageZero(state, primitive)) {
    auto copy = std::make_unique<DeviceState>(state);
    std::memcpy(copy->texture_stage_states[0], state.texture_stage_states[3], sizeof copy->texture_stage_states[0]);
    copy->textures[0] = state.textures[3];
    copy->textures[1] = copy->textures[2] = copy->textures[3] = 0;
    copy->palettes[0] = state.palettes[3];
    // Setting entries 12 and 16 to 1 on stages 1 to 3 makes SpriteStageZero false for the copy,
    // ending the recursion.
    for (uint32_t s = 1; s < 4; ++s) copy->texture_stage_states[s][12] = copy->texture_stage_states[s][16] = 1;
    Draw(*copy, 1, start_vertex, vertex_count, indices);
    return;
  }

  RendererCounterBlock& counters = RendererCounters();
  PerfScope draw_timer(&counters.draw_ms);
  ++counters.draws;
  DrawPathState& d = draw_path;
  if (CaptureRunning(d.capture)) SwitchCaptureTarget(*this, state.color_target.surface, state.color_target.data);
  // A recognised depth-to-depth copy replaces the draw entirely.
  if (RedirectDepthCopy(*this, state)) return;

  DrawVertexInput& input = d.vertex_input;
  bool assembled;
  {
    PerfScope assemble_timer(&counters.assemble_ms);
    // The assembled input is written into draw_path's reused vertex_input; the counters below read
    // it even when assembly failed.
    assembled = AssembleVerticesOnCpu(state, primitive, start_vertex, vertex_count, indices, input);
  }
  counters.verts += input.vertex_count;
  if (input.converted.empty()) ++counters.raw;
  if (!assembled || !BindDrawTargets(state)) return;

  DrawShaderVariant variant;
  variant.programmable = IsProgrammableDraw(state);
  // Marks small non-point draws with depth testing off, such as a six-vertex quad; the flag also
  // reaches the pixel key and stops the scene copy from being armed.
  variant.unstretch = vertex_count <= 6 && input.topology_class != 0 && state.render_states[kRsDepthEnable] == 0;
  variant.needs_transform = !variant.programmable && !input.pretransformed;
  variant.sprite = variant.programmable && input.topology_class == 0 && state.render_states[kRsPointSprites] != 0;
  if (!variant.programmable) variant.fixed_key = BuildFixedVertexKey(state);
  ChooseVertexShader(*this, state, input, variant);

  DrawTextureSet textures;
  if (!BindTextures(*this, state, textures)) return;
  // Taken after textures bind but before this draw's commands, so the copy holds the scene as it
  // was before this draw.
  TakeSceneCopy(*this, input.pretransformed);

  PixelKey pixel_key;
  BuildPixelKey(pixel_key, state, textures.classes);
  pixel_key.unstretch = variant.unstretch ? 1 : 0;
  ChoosePixelShader(*this, pixel_key, variant);
  if (variant.vs_blob == nullptr || variant.ps_blob == nullptr) return;

  PsoTargets targets;
  targets.colour = bound_colour != nullptr;
  targets.depth = bound_depth != nullptr;
  targets.colour_format = bound_colour ? bound_colour->format : 0;
  // Host over guest size of the depth target: a 1280-wide host buffer for a 640-wide guest one
  // gives 2. Left at the defaults when no depth target is bound or its guest size is zero.
  if (bound_depth != nullptr && bound_depth->width != 0 && bound_depth->height != 0) {
    targets.depth_scale_x = static_cast<float>(bound_depth->host_width) / bound_depth->width;
    targets.depth_scale_y = static_cast<float>(bound_depth->host_height) / bound_depth->height;
  }
  PsoKey key;
  MakePsoKey(state, input, variant.vs_compile_key, variant.ps_compile_key, targets, key);
  key.spr = variant.sprite ? 1 : 0;
  ID3D12PipelineState* pipeline = GetRuntimePso(*this, key, variant.vs_blob, variant.ps_blob);
  if (pipeline == nullptr) return;
  if (bound.pipeline != pipeline) {
    command_list->SetPipelineState(pipeline);
    bound.pipeline = pipeline;
  }

  uint32_t target_width, target_height;
  // Sizes come from the colour surface when one is bound, otherwise from the depth surface, and
  // feed both constants and the viewport scale.
  SurfaceSize(bound_colour ? state.color_target.surface : state.depth_target.surface, target_width, target_height);
  DrawConstantImage dc = {};
  UploadShaderConstants(*this, state, input, variant, textures, target_width, target_height, dc);

  const bool main_size = bound_colour != nullptr && bound_colour->width == guest_width &&
                         bound_colour->height == guest_height;
  // Arming only marks that a full-size scene draw has happened; the copy itself is taken by a
  // later draw in TakeSceneCopy.
  if (bound_colour && bound_depth && main_size && !variant.unstretch && !input.pretransformed)
    d.scene_copy_armed = true;

  if (CaptureRunning(d.capture)) {
    TraceDraw(*this, state, primitive, vertex_count, key, dc, textures);
    TraceDrawDetails(*this, state, input, vertex_count, dc);
    DumpDrawShaders(*this, variant.programmable ? state.vertex_shader.get() : nullptr, input, variant, pixel_key);
  }

  BindDrawDescriptors(*this, state, input, variant, textures);
  SetViewportAndScissor(*this, state, target_width, target_height);
  SetBlendFactorAndStencilRef(*this, state.Method(0x34C), state.Method(0x368));
  const uint32_t query = BeginVisibilityQuery(*this, state.Method(0x17CC));
  SubmitDraw(*this, input);
  EndVisibilityQuery(*this, query);
  // The skin-mask pass runs after the main draw, reusing its pipeline key, vertex shader and
  // constants.
  if (WantsSkinMaskPass(*this, state, variant.programmable, variant.unstretch, variant.sprite, input.pretransformed,
                        key))
    DrawSkinMask(*this, state, input, key, variant.vs_blob, dc, start_vertex, vertex_count);
}

}  // namespace gpu

namespace gpu {

// Scene colour prefers the main colour target when it is not the front target itself and matches
// its host size; otherwise the scene copy, if taken this frame at that size. Depth and the skin
// mask are filled only at matching sizes, and fields are left untouched when nothing matches.
void D3D12Backend::FillSceneInputs(const RenderTarget& front, UpscaleFrameInput& input) {
  DrawPathState& d = draw_path;
  const auto same_size = [&](const RenderTarget& t) {
    return t.host_width == front.host_width && t.host_height == front.host_height;
  };
  if (auto main = render_targets.find(targets.main_colour_key);
      main != render_targets.end() && &main->second != &front && same_size(main->second)) {
    input.scene_color = main->second.resource.Get();
    input.scene_color_state = &main->second.state;
    input.scene_color_format = static_cast<DXGI_FORMAT>(main->second.format);
  } else if (d.scene_copy && d.scene_copy_taken && d.scene_copy_width == front.host_width &&
             d.scene_copy_height == front.host_height) {
    input.scene_color = d.scene_copy.Get();
    input.scene_color_state = &d.scene_copy_state;
    input.scene_color_format = static_cast<DXGI_FORMAT>(d.scene_copy_format);
  }
  if (auto depth = render_targets.find(targets.main_depth_key);
      depth != render_targets.end() && same_size(depth->second)) {
    input.depth = depth->second.resource.Get();
    input.depth_state = &depth->second.state;
  }
  SkinMaskState& skin = d.skin;
  if (skin.written && skin.target && skin.width == front.host_width && skin.height == front.host_height) {
    input.skin_mask = skin.target.Get();
    input.skin_mask_state = &skin.state;
  }
}

// Clears the per-frame scene-copy and skin flags. Skin history is pruned only once it reaches 513
// entries, dropping entries more than 120 frames old: at frame_slot 500, frame 379 is erased (499
// < 500) while 380 stays.
void D3D12Backend::EndFrameFlags() {
  DrawPathState& d = draw_path;
  d.scene_copy_armed = d.scene_copy_taken = false;
  d.skin.cleared = d.skin.written = false;
  auto& history = d.skin.history;
  if (history.size() >= 513) {
    for (auto it = history.begin(); it != history.end();)
      it = it->second.frame + 120 < frame_slot ? history.erase(it) : std::next(it);
  }
}

// Releases the scene copy and skin target with deferral and returns the skin RTV slot to rtv_free;
// -1 marks no slot held, and zeroed sizes make the next use recreate both.
void D3D12Backend::DropSceneTargets() {
  DrawPathState& d = draw_path;
  DeferRelease(d.scene_copy);
  d.scene_copy_width = d.scene_copy_height = d.scene_copy_format = 0;
  DeferRelease(d.skin.target);
  if (d.skin.rtv >= 0) rtv_free.push_back(static_cast<uint32_t>(d.skin.rtv));
  d.skin.rtv = -1;
  d.skin.width = d.skin.height = 0;
  d.skin.history.clear();
  d.scene_copy_armed = d.scene_copy_taken = false;
  d.skin.cleared = d.skin.written = false;
}

}  // namespace gpu
