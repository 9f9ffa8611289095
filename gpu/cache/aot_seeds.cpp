/*
 * Defines SeedGameShaders with an empty body, so calling it queues nothing.
 */
#include "gpu/cache/aot_scan.h"

namespace gpu {

void SeedGameShaders(AotScanState& state) {}

}  // namespace gpu
