#pragma once

// The render interface between the Direct3D replacements and a renderer.
// gpu::Threaded records calls for the render thread; the Direct3D 12
// renderer does the work. Every call but Init is made under DeviceMutex.

#include <cstdint>

#include "gpu/d3d12/frame_camera.h"
#include "gpu/frontend/device_state.h"

namespace gpu {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool Init(uint32_t width, uint32_t height) = 0;
  virtual void SetFrameCamera(const FrameCameraInfo& camera) {}
  // rects: rect_count D3DRECT records {x1, y1, x2, y2}, or null.
  virtual void Clear(const DeviceState& state, uint32_t rect_count, const void* rects, uint32_t flags,
                     uint32_t colour, float z, uint32_t stencil) = 0;
  virtual void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t vertex_count,
                    const uint16_t* indices) = 0;
  // rects and points are guest addresses of count RECTs and POINTs, or 0.
  virtual void CopyRects(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count, uint32_t rects,
                         uint32_t points, float scale_x, float scale_y) = 0;
  virtual void Present(const SurfaceDesc& front) = 0;
  virtual void ReadBack(uint32_t data, uint32_t size) = 0;
  virtual void LockSurface(uint32_t data, uint32_t size) = 0;
  virtual bool TakeFinishedCopy(uint32_t data, uint32_t size) { return false; }
  virtual void ArmCopy(uint32_t data) {}
  virtual void ForgetCopies(uint32_t address, uint32_t size) {}
  virtual void InvalidateRange(uint32_t address, uint32_t size) {}
  virtual void Flush() = 0;
  virtual void EndSession() {}
  // 768 bytes: 256 red, 256 green, 256 blue.
  virtual void SetGammaRamp(const uint8_t* ramp) = 0;
  virtual void BeginVisibilityTest() {}
  virtual void EndVisibilityTest(uint32_t report) {}
  virtual uint32_t InsertFence() { return ++fence_counter; }
  virtual bool IsFencePending(uint32_t fence) { return false; }
  virtual void BlockOnFence(uint32_t fence) {}
  virtual bool IsResourceBusy(uint32_t resource) { return false; }
  virtual void BlockOnResource(uint32_t resource) {}
  virtual void WaitFrame(uint64_t frame) {}

  uint32_t fence_counter = 0;
};

}  // namespace gpu
