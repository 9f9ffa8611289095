/*
 * Supplies a Backend whose Init only logs the requested size and reports success, and whose other
 * operations all do nothing. Device creation thus gets a usable object that accepts every call
 * while no frame is drawn.
 */
#include "app/log.h"
#include "gpu/d3d12/renderer_factory.h"

namespace gpu {
namespace {

class StandInRenderer final : public Backend {
 public:
  bool Init(uint32_t width, uint32_t height) override {
    LogPrint(kLogInfo, "d3d12: no renderer in this build, %ux%u frames are not drawn", width, height);
    return true;
  }
  void Clear(const DeviceState&, uint32_t, const void*, uint32_t, uint32_t, float, uint32_t) override {}
  void Draw(const DeviceState&, uint32_t, uint32_t, uint32_t, const uint16_t*) override {}
  void CopyRects(const SurfaceDesc&, const SurfaceDesc&, uint32_t, uint32_t, uint32_t, float, float) override {}
  void Present(const SurfaceDesc&) override {}
  void ReadBack(uint32_t, uint32_t) override {}
  void LockSurface(uint32_t, uint32_t) override {}
  void Flush() override {}
  void SetGammaRamp(const uint8_t*) override {}
};

}  // namespace

// The caller owns the returned object and must still call Init on it.
std::unique_ptr<Backend> CreateD3D12Backend() { return std::make_unique<StandInRenderer>(); }

}  // namespace gpu
