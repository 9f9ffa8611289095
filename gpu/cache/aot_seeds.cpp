#include "gpu/cache/aot_scan.h"

namespace gpu {

void SeedGameShaders(AotScanState& state) {}
void SeedFixedFunctionPipelines(AotScanState& state) {}

}  // namespace gpu
