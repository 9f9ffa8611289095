#include "gpu/d3d12/upscaler_status.h"

namespace gpu {

UpscalerStatus GetUpscalerStatus() { return {}; }

}  // namespace gpu
