#pragma once

#include <memory>

#include "gpu/frontend/backend.h"

// Stand-in until the Direct3D 12 renderer lands: device creation asks this
// factory for the renderer. The stand-in accepts every call and draws
// nothing, so the guest runs without a picture. Replaced by the renderer.

namespace gpu {

std::unique_ptr<Backend> CreateD3D12Backend();

}  // namespace gpu
