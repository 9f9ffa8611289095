#pragma once

#include "gpu/d3d12/frame_camera.h"

// The renderer's camera provider: the game's view and projection matrices,
// position, direction and field of view, for live 3D play only.
void ProvideFrameCameraInfo(gpu::FrameCameraInfo* out);

// On a wide output with the game in widescreen mode, holds the game's two
// aspect-ratio values at 4:3 (aspect-correct rendering) or at 1.2121212.
void ForceGuestAspectRatio();
