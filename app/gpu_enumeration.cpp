#include "app/gpu_enumeration.h"

std::vector<GpuInfo> EnumerateGpus() { return {}; }
