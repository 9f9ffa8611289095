/*
 * Helpers each vendor upscaling back end calls around an evaluation: checking its inputs, moving
 * resources into the needed states through the renderer's callbacks, fencing the output after the
 * vendor's writes, and waiting for the GPU.
 */
#include "upscale/backend_support.h"

namespace upscale {
namespace {

void MoveTo(const gpu::UpscalerServices& services, ID3D12Resource* resource, uint32_t* state,
            uint32_t new_state) {
  // A resource without a state pointer, or a renderer without a transition callback, is left as it
  // is, and this also makes the reactive mask optional.
  if (resource && state && services.transition) {
    services.transition(services.renderer, resource, state, new_state);
  }
}

}  // namespace

bool HasEvaluateInputs(const TemporalEvaluateParams& params) {
  return params.command_list && params.color && params.depth && params.motion && params.output;
}

void TransitionEvaluateResources(const gpu::UpscalerServices& services,
                                 const TemporalEvaluateParams& params, uint32_t input_state) {
  MoveTo(services, params.color, params.color_state, input_state);
  MoveTo(services, params.depth, params.depth_state, input_state);
  MoveTo(services, params.motion, params.motion_state, input_state);
  MoveTo(services, params.reactive, params.reactive_state, input_state);
  MoveTo(services, params.output, params.output_state, kStateUnorderedAccess);
}

void RecordOutputBarrier(ID3D12GraphicsCommandList* list, ID3D12Resource* output) {
  D3D12_RESOURCE_BARRIER barrier = {};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  // A UAV barrier orders any later GPU work on the output after the vendor's writes to it.
  barrier.UAV.pResource = output;
  list->ResourceBarrier(1, &barrier);
}

void WaitForGpu(const gpu::UpscalerServices& services) {
  if (services.submit_and_wait) services.submit_and_wait(services.renderer);
}

}  // namespace upscale
