#pragma once

// The renderer sets this flag at the start of its initialisation, before any
// shader exists.

#include <atomic>

namespace gpu {

// Depth is stored reversed (1 near, 0 far). Read by the default shadow
// helper text and hashed into the cache identity.
inline std::atomic<bool> ReversedDepth{false};

}  // namespace gpu
