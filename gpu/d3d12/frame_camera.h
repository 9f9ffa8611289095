#pragma once

#include <cstdint>
#include <string>

// Stand-in until the renderer's services land: the per-frame camera record
// and its provider registration. The renderer engineer replaces this file.

namespace gpu {

struct FrameCameraInfo {
  uint8_t flags[2] = {};  // flags[0] = 1: the record is valid
  uint8_t reserved[2] = {};
  float values[39] = {};  // camera rows from byte 4, then further matrices
  float depth_pair[2] = {32.0f, 1.0f};
  float frame_time_ms = 16.667f;
  uint32_t frame_counter = 0;
  std::string scene;
};

using FrameCameraProvider = void (*)(FrameCameraInfo*);

void SetFrameCameraProvider(FrameCameraProvider provider);

// The defaults without a provider: invalid, zero values, pair (32, 1),
// 16.667 ms, frame 0, no scene.
void GetFrameCameraInfo(FrameCameraInfo* out);

}  // namespace gpu
