#pragma once

#include "gpu/d3d12/upscaler.h"
#include "tests/support/d3d12_context.h"

// The renderer services the upscalers call, served by a test Direct3D 12
// context on lavapipe: barriers on its list, D3DCompile, one upload buffer
// per allocation, and submit-and-wait.
namespace upscale_test {

gpu::UpscalerServices FakeRendererServices(test_support::D3d12Context* context);

}  // namespace upscale_test
