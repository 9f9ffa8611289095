// A stand-in vendor plugin: a real x86-64 shared object the plugin checks
// accept, exporting the XeSS and FidelityFX entry points the back ends call.
// It records what it receives and "upscales" by copying the colour into the
// output's top-left corner, so a test can follow a frame end to end. It
// reaches the Direct3D 12 objects only through their interfaces.

#include "tests/upscale/fake_plugin.h"

namespace {

using upscale_test::FakePluginRecord;
using upscale_test::FakeResourceSeen;

// Everything the plugin saw, handed to tests through zemtar_fake_upscaler_record; one instance is
// shared for the whole process.
FakePluginRecord record;
// Its address is the context handle that both XeSS and FidelityFX callers receive.
int context_token = 0;

// A null resource leaves the record at its defaults; otherwise it stores true together with the
// format and size.
FakeResourceSeen Seen(ID3D12Resource* resource) {
  FakeResourceSeen seen;
  if (!resource) return seen;
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  seen = {true, desc.Format, desc.Width, desc.Height};
  return seen;
}

D3D12_RESOURCE_BARRIER Barrier(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                               D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  return barrier;
}

// The back ends hand over inputs in `input_state` and the output in
// unordered access, and expect them back that way.
void CopyColourToOutput(ID3D12GraphicsCommandList* list, ID3D12Resource* colour,
                        ID3D12Resource* output, D3D12_RESOURCE_STATES input_state) {
  // Skips the copy when the formats differ, because CopyTextureRegion needs compatible formats;
  // the output is then left untouched.
  if (colour->GetDesc().Format != output->GetDesc().Format) return;
  D3D12_RESOURCE_BARRIER to_copy[2] = {
      Barrier(colour, input_state, D3D12_RESOURCE_STATE_COPY_SOURCE),
      Barrier(output, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST)};
  // Both resources move into copy states in one batch and are later returned to the states they
  // arrived in.
  list->ResourceBarrier(2, to_copy);
  D3D12_TEXTURE_COPY_LOCATION dst = {};
  dst.pResource = output;
  dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  D3D12_TEXTURE_COPY_LOCATION src = {};
  src.pResource = colour;
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  // A null source box copies the whole colour subresource to the output's origin, so a smaller
  // colour image lands in the top-left corner.
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  D3D12_RESOURCE_BARRIER back[2] = {
      Barrier(colour, D3D12_RESOURCE_STATE_COPY_SOURCE, input_state),
      Barrier(output, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS)};
  list->ResourceBarrier(2, back);
}

void SeeTextures(ID3D12Resource* colour, ID3D12Resource* depth, ID3D12Resource* motion,
                 ID3D12Resource* reactive, ID3D12Resource* output) {
  // Overwrites all five slots on each call, so the record shows only the last frame.
  record.color = Seen(colour);
  record.depth = Seen(depth);
  record.motion = Seen(motion);
  record.reactive = Seen(reactive);
  record.output = Seen(output);
}

}  // namespace

extern "C" {

FakePluginRecord* zemtar_fake_upscaler_record() { return &record; }

// The minimal build lacks XeSS's optional entry points.
#ifndef ZEMTAR_FAKE_PLUGIN_MINIMAL
int32_t xessGetVersion(upscale::XessVersion* version) {
  *version = {2, 0, 1, 0};
  return 0;
}

#endif

// Counts contexts and returns the shared token as the handle.
int32_t xessD3D12CreateContext(ID3D12Device*, upscale::XessContext* context) {
  ++record.xess_contexts;
  *context = &context_token;
  return 0;
}

int32_t xessDestroyContext(upscale::XessContext) { return 0; }

int32_t xessD3D12Init(upscale::XessContext, const upscale::XessInitParams* params) {
  // The first eight init calls are stored in full; later ones are only counted, which keeps the
  // fixed array in bounds.
  if (record.xess_inits < 8) record.xess_init_calls[record.xess_inits] = *params;
  ++record.xess_inits;
  // Tests can make init fail when a pipeline library is passed or when a quality of 106 is
  // requested.
  if (record.xess_refuse_pipeline_library && params->pipeline_library) return -2;
  if (record.xess_refuse_native && params->quality == 106) return -3;
  return 0;
}

int32_t xessD3D12Execute(upscale::XessContext, ID3D12GraphicsCommandList* list,
                         const upscale::XessExecuteParams* params) {
  ++record.xess_executes;
  record.xess_execute = *params;
  SeeTextures(params->color, params->depth, params->velocity, params->responsive_mask,
              params->output);
  // XeSS inputs are expected in state 0xC0 on entry and are put back into it.
  CopyColourToOutput(list, params->color, params->output,
                     static_cast<D3D12_RESOURCE_STATES>(0xC0));
  return 0;
}

#ifndef ZEMTAR_FAKE_PLUGIN_MINIMAL
// Both scale setters share one counter, so it counts calls to either.
int32_t xessSetVelocityScale(upscale::XessContext, float, float) {
  ++record.xess_scales;
  return 0;
}

int32_t xessSetJitterScale(upscale::XessContext, float, float) {
  ++record.xess_scales;
  return 0;
}

#endif

uint32_t ffxCreateContext(upscale::FfxContext* context, upscale::FfxHeader* desc, const void*) {
  ++record.ffx_creates;
  // The description is read as the upscale description and a chained next pointer as the DX12
  // backend description; only the first link is examined.
  record.ffx_create = *reinterpret_cast<upscale::FfxCreateUpscaleDesc*>(desc);
  if (desc->next) record.ffx_backend = *reinterpret_cast<upscale::FfxBackendDx12Desc*>(desc->next);
  *context = &context_token;
  return 0;
}

uint32_t ffxDestroyContext(upscale::FfxContext* context, const void*) {
  ++record.ffx_destroys;
  *context = nullptr;
  return 0;
}

uint32_t ffxDispatch(upscale::FfxContext*, const upscale::FfxHeader* desc) {
  ++record.ffx_dispatches;
  const auto& d = *reinterpret_cast<const upscale::FfxDispatchUpscaleDesc*>(desc);
  record.ffx_dispatch = d;
  // A non-zero ffx_dispatch_result makes dispatch fail after its description is recorded, but
  // before any textures are seen or copied.
  if (record.ffx_dispatch_result != 0) return record.ffx_dispatch_result;
  auto* colour = static_cast<ID3D12Resource*>(d.color.resource);
  auto* output = static_cast<ID3D12Resource*>(d.output.resource);
  SeeTextures(colour, static_cast<ID3D12Resource*>(d.depth.resource),
              static_cast<ID3D12Resource*>(d.motion_vectors.resource),
              static_cast<ID3D12Resource*>(d.reactive.resource), output);
  // FidelityFX inputs are expected in the non-pixel-shader-resource state and are returned to it.
  CopyColourToOutput(d.command_list, colour, output, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  return 0;
}

}  // extern "C"
