#pragma once

#include "gpu/d3d12/frame_camera.h"

// When temporal history must be dropped, and the view-projection matrices
// the preparation pass turns depth into motion with.
namespace upscale {

// True when the two frames cannot share history: either record not live,
// another camera or scene, a jump of more than 1.5 units, a turn past
// cos 0.7, or a field-of-view change above 0.087 rad.
bool IsCameraCut(const gpu::FrameCameraInfo& previous, const gpu::FrameCameraInfo& current);

// projection x view, both row-major 4x4.
void ViewProjection(const gpu::FrameCameraInfo& camera, float out[16]);

// Inverse in double precision; false when the determinant's magnitude is
// below 1e-12 or not finite (out is then untouched).
bool InvertMatrix(const float matrix[16], float out[16]);

}  // namespace upscale
