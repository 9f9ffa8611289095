/*
 * Derives a stable key for each skinned object, computes the object's view-space position from its
 * vertex constants and the camera rows, and turns two positions on consecutive frames into a
 * motion vector. The motion vector is stored in the object's history entry.
 */
#include "gpu/d3d12/skin_motion.h"

#include <cmath>

namespace gpu {
namespace {

uint64_t Mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x;
}

}  // namespace

uint64_t SkinObjectKey(uint32_t index_buffer, uint32_t stream0_buffer, uint32_t vertex_count, uint32_t start_vertex) {
  // Each half packs two 32-bit values into one 64-bit word before mixing, so the two values of a
  // pair never overlap; the closing xor-shift folds the high bits into the low ones.
  uint64_t key = Mix(uint64_t{index_buffer} << 32 | stream0_buffer) ^ Mix(uint64_t{vertex_count} << 32 | start_vertex);
  return key ^ (key >> 31);
}

bool SkinViewPosition(const float (*c)[4], const float camera[3][4], float view[3]) {
  const float p[3] = {c[98][3], c[99][3], c[100][3]};
  float d[3];
  for (int i = 0; i < 3; ++i) {
    const float* m = c[174 + i];
    // d is the object's placed position minus the camera position in column 3; the loop below
    // projects d onto each camera axis row.
    d[i] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3] - camera[i][3];
  }
  for (int j = 0; j < 3; ++j) view[j] = d[0] * camera[0][j] + d[1] * camera[1][j] + d[2] * camera[2][j];
  return std::isfinite(view[0]) && std::isfinite(view[1]) && std::isfinite(view[2]);
}

void UpdateSkinMotion(SkinHistoryEntry& entry, const float view[3], uint64_t frame, float motion[3]) {
  motion[0] = motion[1] = motion[2] = 0.0f;
  // Motion is kept only when the entry was last seen exactly one frame earlier; the first test
  // rejects new entries, whose all-ones frame would otherwise wrap to 0 when one is added. 2.25 is
  // 1.5 squared, the jump limit.
  if (entry.frame != ~uint64_t{0} && entry.frame + 1 == frame) {
    const float dx = view[0] - entry.x, dy = view[1] - entry.y, dz = view[2] - entry.depth;
    const float length2 = dx * dx + dy * dy + dz * dz;
    if (std::isfinite(length2) && length2 <= 2.25f) motion[0] = dx, motion[1] = dy, motion[2] = dz;
  }
  entry = SkinHistoryEntry{view[0], view[1], view[2], frame};
}

}  // namespace gpu
