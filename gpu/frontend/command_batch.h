#pragma once

// Recorded renderer calls: what a title thread hands the render thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/d3d12/frame_camera.h"
#include "gpu/frontend/device_state.h"

namespace gpu {

enum CommandCode : uint8_t {
  kCmdStateDiff = 0,
  kCmdDraw = 1,
  kCmdClear = 2,
  kCmdCopyRects = 3,
  kCmdPresent = 4,
  kCmdReadBack = 5,
  kCmdArmCopy = 6,
  kCmdInvalidateRange = 7,
  kCmdFlush = 8,
  kCmdEndSession = 9,
  kCmdSetGammaRamp = 10,
  kCmdBeginVisibilityTest = 11,
  kCmdEndVisibilityTest = 12,
  kCmdSetFrameCamera = 13,
};

struct RecordedCommand {
  uint8_t code = 0;
  uint32_t args[6] = {};
  uint32_t payload_offset = 0;
  uint32_t payload_length = 0;
  uint32_t first_capture = 0;
  uint32_t capture_count = 0;
  int32_t vertex_shader_index = -1;
  int32_t pixel_shader_index = -1;
  SurfaceDesc surface0;
  SurfaceDesc surface1;
};

// Vertex data of one stream copied into the batch for one draw.
struct StreamCapture {
  uint8_t stream = 0;
  uint32_t offset = 0;
  uint32_t first_vertex = 0;
  uint32_t vertex_count = 0;
};

struct CommandBatch {
  uint64_t id = 0;
  std::vector<RecordedCommand> commands;
  // State-diff chunks {u32 offset, u32 length, bytes}, index data, rects,
  // captured vertices and gamma ramps.
  std::vector<uint8_t> bytes;
  std::vector<StreamCapture> captures;
  std::vector<std::shared_ptr<VertexShader>> vertex_shaders;
  std::vector<std::shared_ptr<PixelShader>> pixel_shaders;
  std::vector<FrameCameraInfo> cameras;

  // Emptied for reuse: capacity kept, references released.
  void Clear() {
    commands.clear();
    bytes.clear();
    captures.clear();
    vertex_shaders.clear();
    pixel_shaders.clear();
    cameras.clear();
  }
};

}  // namespace gpu
