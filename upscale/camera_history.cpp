/*
 * Decides whether temporal history carries over from one frame's camera record to the next, and
 * builds the matrices used to reproject depth. IsCameraCut checks liveness, identity, position,
 * facing and field of view in turn and returns at the first difference. ViewProjection and
 * InvertMatrix are pure helpers on row-major 4x4 float arrays.
 */
#include "upscale/camera_history.h"

#include <cmath>
#include <utility>

namespace upscale {

bool IsCameraCut(const gpu::FrameCameraInfo& previous, const gpu::FrameCameraInfo& current) {
  // The previous record must hold exactly 1 in both flags, while the current one only needs them
  // non-zero.
  if (previous.valid != 1 || previous.scene_live != 1 || !current.valid || !current.scene_live) {
    return true;
  }
  if (previous.camera_settings != current.camera_settings ||
      previous.scene_name != current.scene_name) {
    return true;
  }
  float distance2 = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = current.position[i] - previous.position[i];
    distance2 += d * d;
  }
  // 2.25 is 1.5 squared, so no square root is needed. A move of (1, 1, 0) gives 2 and keeps
  // history; (1, 1.2, 0) gives 2.44 and cuts.
  if (!(distance2 <= 2.25f)) return true;  // also catches NaN
  float dot = 0.0f, length_a = 0.0f, length_b = 0.0f;
  for (int i = 0; i < 3; ++i) {
    dot += previous.forward[i] * current.forward[i];
    length_a += previous.forward[i] * previous.forward[i];
    length_b += current.forward[i] * current.forward[i];
  }
  length_a = std::sqrt(length_a);
  length_b = std::sqrt(length_b);
  // The facing test is skipped when either forward vector is near zero length, since no meaningful
  // cosine exists then.
  if (length_a > 0.0001f && length_b > 0.0001f && dot / (length_a * length_b) < 0.7f) return true;
  return std::fabs(current.vertical_fov - previous.vertical_fov) > 0.087f;
}

void ViewProjection(const gpu::FrameCameraInfo& camera, float out[16]) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      float sum = 0.0f;
      // Element (row, column) is the dot product of projection's row with view's column.
      for (int k = 0; k < 4; ++k) sum += camera.projection[row * 4 + k] * camera.view[k * 4 + column];
      out[row * 4 + column] = sum;
    }
  }
}

bool InvertMatrix(const float matrix[16], float out[16]) {
  // Gauss-Jordan with partial pivoting on [M | I]; the determinant is the
  // product of the pivots (sign from the row swaps).
  double a[4][8];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = matrix[r * 4 + c];
      a[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  }
  double determinant = 1.0;
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    if (pivot != c) {
      for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
      determinant = -determinant;
    }
    determinant *= a[c][c];
    // A zero pivot leaves the determinant at zero, so the check below rejects the matrix.
    if (a[c][c] == 0.0) break;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double factor = a[r][c] / a[c][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= factor * a[c][k];
    }
  }
  if (!std::isfinite(determinant) || std::fabs(determinant) < 1e-12) return false;
  for (int r = 0; r < 4; ++r) {
    // After full elimination the left half is diagonal, so dividing each row of the right half by
    // its pivot gives the inverse.
    for (int c = 0; c < 4; ++c) out[r * 4 + c] = static_cast<float>(a[r][c + 4] / a[r][r]);
  }
  return true;
}

}  // namespace upscale
