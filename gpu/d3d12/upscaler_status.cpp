/*
 * Keeps the registered upscaler in one atomic pointer, so any thread can read it, and forwards
 * status queries to it, returning an empty status while none is set.
 */
#include "gpu/d3d12/upscaler_status.h"

#include <atomic>

#include "gpu/d3d12/upscaler.h"

namespace gpu {
namespace {

std::atomic<Upscaler*> registered_upscaler{nullptr};

}  // namespace

void SetUpscalerManager(Upscaler* upscaler) { registered_upscaler.store(upscaler); }

Upscaler* GetUpscalerManager() { return registered_upscaler.load(); }

UpscalerStatus GetUpscalerStatus() {
  Upscaler* upscaler = registered_upscaler.load();
  return upscaler ? upscaler->GetStatus() : UpscalerStatus{};
}

}  // namespace gpu
