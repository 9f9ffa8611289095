#pragma once

#include <cstdint>

namespace kernel {

// The kernel's thread delay: sleeps until the guest interval (negative
// relative 100 ns, else an absolute system time) has passed, in bounded
// slices so that suspension and, when alertable, user APCs are noticed.
// Returns 0 or kStatusUserApc.
uint32_t DelayExecution(bool alertable, int64_t interval);

}  // namespace kernel
