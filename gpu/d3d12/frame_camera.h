#pragma once

#include <cstdint>
#include <string>

// The per-frame camera record the renderer and the temporal upscalers use,
// and the registration of the title's provider that fills it.

namespace gpu {

struct FrameCameraInfo {
  uint8_t valid = 0;       // the camera fields below were read completely
  uint8_t scene_live = 0;  // the frame shows live 3D play
  float view[16] = {};     // row-major, row vectors
  float projection[16] = {};  // clip depth (w - z) / 2: near maps to 1, far to 0
  float position[3] = {};
  float forward[3] = {};
  float near_plane = 32.0f;
  float vertical_fov = 1.0f;  // radians
  float frame_ms = 16.667f;
  uint32_t g_frame = 0;          // the game's own frame counter
  uint32_t camera_settings = 0;  // guest address of the game's camera settings
  std::string scene_name;
};

using FrameCameraProvider = void (*)(FrameCameraInfo*);

void SetFrameCameraProvider(FrameCameraProvider provider);

// Once per frame on the recording thread: the defaults (invalid, zeros, near
// plane 32, field of view 1, 16.667 ms, no name), then the provider's values.
void GetFrameCameraInfo(FrameCameraInfo* out);

}  // namespace gpu
