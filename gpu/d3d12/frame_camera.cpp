/*
 * Holds one optional camera provider atomically; each query resets the record to its defaults,
 * then lets the provider fill it.
 */
#include "gpu/d3d12/frame_camera.h"

#include <atomic>

namespace gpu {
namespace {
std::atomic<FrameCameraProvider> provider{nullptr};
}  // namespace

void SetFrameCameraProvider(FrameCameraProvider p) { provider.store(p); }

void GetFrameCameraInfo(FrameCameraInfo* out) {
  *out = FrameCameraInfo{};
  if (FrameCameraProvider p = provider.load()) p(out);
}

}  // namespace gpu
