#pragma once

#include <memory>

#include "gpu/frontend/backend.h"

// The Direct3D 12 renderer, as device creation asks for it. No GPU work
// happens here; the caller runs Init.

namespace gpu {

std::unique_ptr<Backend> CreateD3D12Backend();

}  // namespace gpu
