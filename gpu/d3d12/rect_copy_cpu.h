#pragma once

#include <cstdint>

#include "gpu/frontend/device_state.h"

namespace gpu {

// Copies rectangles between two guest surfaces in guest memory, honouring
// swizzling on both sides, and stamps the destination as written.
// `rects` is the guest address of `count` {left, top, right, bottom} records
// (0 = the whole source), `points` of `count` {x, y} destination points
// (0 = each rectangle's own top-left). False when either surface does not
// decode, the formats cannot be copied unit for unit, or a surface's memory
// is not guest memory.
bool CopyRectsOnCpu(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count, uint32_t rects,
                    uint32_t points);

}  // namespace gpu
