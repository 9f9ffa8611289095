/*
 * Binds each draw's constant buffers and descriptor tables on the backend's command list.
 * UploadShaderConstants uploads the guest vertex constants only when they differ from the copy
 * kept in draw_path, and fetches the camera and jitter for qualifying draws. It then fills the DC
 * image through FillDrawConstants, uploads it under the same compare-with-copy rule and binds root
 * parameters 0 and 1. BindDrawDescriptors completes the null views and finds or creates a four-SRV
 * table in a cache emptied on each new frame slot. It then builds four sampler descriptions, finds
 * or creates their table in the sampler arena, and binds root parameters 2 and 3. Each root call
 * is skipped when r.bound already holds the same value.
 */
#include "gpu/d3d12/draw_binding.h"

#include <cstring>

#include "app/settings.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/draw_samplers.h"
#include "gpu/d3d12/upscaler_status.h"
#include "gpu/shadergen/shader_keys.h"

namespace gpu {
namespace {

// Prefers the colour target and falls back to depth; with neither bound it returns all zeros,
// which FillDrawConstants treats as a host scale of 1.
DrawTargetScale BoundTargetScale(const D3D12Backend& r) {
  const RenderTarget* t = r.bound_colour != nullptr ? r.bound_colour : r.bound_depth;
  if (t == nullptr) return {};
  return {t->host_width, t->host_height, t->width, t->height};
}

// Camera and jitter are taken once per frame, at the first draw into the
// main scene.
bool QualifiesForJitter(D3D12Backend& r, const DrawShaderVariant& variant, const DrawVertexInput& input) {
  // Both a colour and a depth target must be bound, and the colour target must have the guest's
  // full width and height, so off-screen and reduced-size passes never get jitter.
  return r.bound_colour != nullptr && r.bound_depth != nullptr && r.bound_colour->width == r.guest_width &&
         r.bound_colour->height == r.guest_height && !variant.unstretch && !input.pretransformed;
}

void FetchJitter(D3D12Backend& r) {
  // Once camera_fetched is set, the stored jitter fields are left alone and reused by every later
  // qualifying draw.
  if (r.camera_fetched) return;
  r.FetchFrameCamera();
  Upscaler* upscaler = GetUpscalerManager();
  // With no upscaler, or one not ready, jitter_active, jitter_x and jitter_y keep whatever they
  // held, and the caller still reads them.
  if (upscaler != nullptr && r.upscaler_ready) {
    bool active = false;
    float x = 0.0f, y = 0.0f;
    upscaler->GetJitter(r.render_width, r.render_height, r.viewport_width, r.viewport_height, &r.frame_camera, &active,
                        &x, &y);
    r.jitter_active = active;
    r.jitter_x = x;
    r.jitter_y = y;
  }
}

// The 256-byte alignment is what D3D12 requires of a constant-buffer view address. Returns 0 when
// allocation fails, and BindConstants treats 0 as nothing to bind.
D3D12_GPU_VIRTUAL_ADDRESS Upload(D3D12Backend& r, const void* bytes, uint32_t size) {
  UploadAllocation upload;
  if (r.AllocUpload(size, 256, upload) == 0 || upload.cpu == nullptr) return 0;
  std::memcpy(upload.cpu, bytes, size);
  return upload.gpu;
}

void BindConstants(D3D12Backend& r, uint32_t parameter, D3D12_GPU_VIRTUAL_ADDRESS address) {
  // A zero address (failed upload) leaves the previous binding in place; an address equal to the
  // cached one saves a redundant root call.
  if (address == 0 || r.bound.cbv[parameter] == address) return;
  r.command_list->SetGraphicsRootConstantBufferView(parameter, address);
  r.bound.cbv[parameter] = address;
}

// Gives 0 for fixed-function draws or when no vertex shader is set. A program hash of 0 is treated
// as not yet computed, so the hash is filled lazily on the shader.
uint16_t TexcoordSource(D3D12Backend& r, const DeviceState& state, const DrawShaderVariant& variant) {
  if (!variant.programmable || !state.vertex_shader) return 0;
  VertexShader& shader = *state.vertex_shader;
  if (shader.program_hash == 0) shader.program_hash = ProgramHash(shader.program);
  // try_emplace inserts a 0 placeholder, and only a fresh entry pays for TexcoordSourceValue's
  // scan, so each program hash is analysed once.
  auto [it, inserted] = r.draw_path.texcoord_sources.try_emplace(shader.program_hash, 0);
  if (inserted) it->second = TexcoordSourceValue(shader.program);
  return it->second;
}

}  // namespace

void UploadShaderConstants(D3D12Backend& r, const DeviceState& state, const DrawVertexInput& input,
                           const DrawShaderVariant& variant, const DrawTextureSet& textures, uint32_t target_width,
                           uint32_t target_height, DrawConstantImage& dc) {
  DrawPathState& d = r.draw_path;
  ConstantUploads& uploads = r.constant_uploads;
  // A zero address means nothing has been uploaded since the constant uploads were last forgotten.
  // Otherwise all 3072 bytes are compared with vc_copy, and an unchanged draw reuses the previous
  // upload.
  if (uploads.vertex == 0 || std::memcmp(d.vc_copy, state.vertex_constants, kVcBytes) != 0) {
    uploads.vertex = Upload(r, state.vertex_constants, kVcBytes);
    std::memcpy(d.vc_copy, state.vertex_constants, kVcBytes);
  }

  // A non-qualifying draw passes a null jitter pointer, so the jitter register keeps the caller's
  // zeros.
  const bool qualifies = QualifiesForJitter(r, variant, input);
  if (qualifies) FetchJitter(r);
  const DrawJitter jitter{r.jitter_active, r.jitter_x, r.jitter_y, r.render_width, r.render_height};
  FillDrawConstants(state, input, variant, textures, target_width, target_height, BoundTargetScale(r),
                    qualifies ? &jitter : nullptr, dc);

  // Same rule for DC: it is re-uploaded only when a byte of the 134-register image differs from
  // dc_copy.
  if (uploads.pixel == 0 || std::memcmp(d.dc_copy, dc, kDcBytes) != 0) {
    uploads.pixel = Upload(r, dc, kDcBytes);
    std::memcpy(d.dc_copy, dc, kDcBytes);
  }
  BindConstants(r, 0, uploads.vertex);
  BindConstants(r, 1, uploads.pixel);
}

void BindDrawDescriptors(D3D12Backend& r, const DeviceState& state, const DrawVertexInput& input,
                         const DrawShaderVariant& variant, DrawTextureSet& textures) {
  DrawPathState& d = r.draw_path;
  // Null views must be filled before hashing, so that empty stages hash to the same key every
  // time.
  CompleteNullViews(textures);
  // The SRV-table cache is emptied whenever frame_slot differs from the slot recorded at the last
  // emptying, so a cached table index is only reused within one slot.
  if (d.srv_tables_slot != r.frame_slot) {
    r.table_cache.clear();
    d.srv_tables_slot = r.frame_slot;
  }
  const uint64_t srv_key = SrvTableKey(textures);
  uint32_t srv_table;
  if (auto found = r.table_cache.find(srv_key); found != r.table_cache.end()) {
    srv_table = found->second;
  } else {
    // Four consecutive descriptors, one per stage, so a single table base covers all four
    // textures.
    srv_table = r.AllocDescriptors(4);
    for (uint32_t s = 0; s < 4; ++s)
      r.device->CreateShaderResourceView(textures.resources[s], &textures.views[s], r.SrvCpu(srv_table + s));
    r.table_cache[srv_key] = srv_table;
  }
  if (r.bound.srv_table != srv_table) {
    r.command_list->SetGraphicsRootDescriptorTable(2, r.SrvGpu(srv_table));
    r.bound.srv_table = srv_table;
  }

  // Bit s of the mask lets stage s turn a guest wrap address into clamp.
  const uint32_t clamp = ClampMask(state, input, variant, TexcoordSource(r, state, variant));
  const uint32_t anisotropy = GetSettings().anisotropic_filtering;
  D3D12_SAMPLER_DESC samplers[4];
  for (uint32_t s = 0; s < 4; ++s) BuildSamplerDesc(state, s, textures, (clamp >> s) & 1, anisotropy, samplers[s]);
  const uint64_t sampler_key = SamplerTableKey(samplers);
  uint32_t sampler_table;
  if (auto found = r.sampler_tables.find(sampler_key); found != r.sampler_tables.end()) {
    sampler_table = found->second;
  } else {
    // Fewer than four free entries remain. The code waits for last_fence_value before restarting
    // the arena, so the GPU has reached that fence before any sampler entries are rewritten.
    if (r.sampler_cursor > kSamplerHeapSize - 4) {
      r.WaitForFence(r.last_fence_value);
      r.RestartSamplerArena();
    }
    sampler_table = r.sampler_cursor;
    for (uint32_t s = 0; s < 4; ++s) r.device->CreateSampler(&samplers[s], r.SamplerCpu(sampler_table + s));
    r.sampler_tables[sampler_key] = sampler_table;
    // The cursor advances by one full table of four.
    r.sampler_cursor += 4;
  }
  if (r.bound.sampler_table != sampler_table) {
    r.command_list->SetGraphicsRootDescriptorTable(3, r.SamplerGpu(sampler_table));
    r.bound.sampler_table = sampler_table;
  }
}

}  // namespace gpu
