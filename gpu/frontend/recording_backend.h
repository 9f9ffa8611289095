#pragma once

// A renderer that draws nothing and keeps a log of the calls it receives,
// with the state they carried. Tests put it behind gpu::Threaded or use it
// as the active back end; a gate can hold the render thread in a call.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/frontend/backend.h"

namespace gpu {

struct RecordedCall {
  std::string op;
  uint32_t args[6] = {};
  float z = 0.0f;
  std::vector<uint8_t> data;  // rects, indices, a gamma ramp, or stream-0 override bytes
  SurfaceDesc surface0;
  SurfaceDesc surface1;
  // Draws and clears: a copy of the parts of the state tests look at.
  uint32_t textures[4] = {};
  uint32_t stream0 = 0;
  uint32_t stream0_stride = 0;
  uint32_t vertex_shader_handle = 0;
  const VertexShader* vertex_shader = nullptr;
  const PixelShader* pixel_shader = nullptr;
  SurfaceDesc color_target;
  uint32_t method(uint32_t offset) const { return methods.empty() ? 0 : methods[offset / 4]; }
  std::vector<uint32_t> methods;
  float vertex_constants[192][4] = {};
};

class RecordingBackend final : public Backend {
 public:
  bool Init(uint32_t width, uint32_t height) override;
  void SetFrameCamera(const FrameCameraInfo& camera) override;
  void Clear(const DeviceState& state, uint32_t rect_count, const void* rects, uint32_t flags, uint32_t colour,
             float z, uint32_t stencil) override;
  void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t vertex_count,
            const uint16_t* indices) override;
  void CopyRects(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count, uint32_t rects,
                 uint32_t points, float scale_x, float scale_y) override;
  void Present(const SurfaceDesc& front) override;
  void ReadBack(uint32_t data, uint32_t size) override;
  void LockSurface(uint32_t data, uint32_t size) override;
  bool TakeFinishedCopy(uint32_t data, uint32_t size) override;
  void ArmCopy(uint32_t data) override;
  void ForgetCopies(uint32_t address, uint32_t size) override;
  void InvalidateRange(uint32_t address, uint32_t size) override;
  void Flush() override;
  void EndSession() override;
  void SetGammaRamp(const uint8_t* ramp) override;
  void BeginVisibilityTest() override;
  void EndVisibilityTest(uint32_t report) override;
  void WaitFrame(uint64_t frame) override;

  // A copy of the calls so far.
  std::vector<RecordedCall> Calls();
  std::vector<std::string> Ops();

  // While closed, the next call blocks until the gate opens.
  void CloseGate();
  void OpenGate();

  bool init_result = true;
  bool finished_copy = false;

 private:
  void Add(RecordedCall call);
  void Note(const std::string& op, uint32_t a0 = 0, uint32_t a1 = 0);
  void CopyState(RecordedCall& call, const DeviceState& state);

  std::mutex mutex_;
  std::condition_variable gate_changed_;
  bool gate_closed_ = false;
  std::vector<RecordedCall> calls_;
};

}  // namespace gpu
