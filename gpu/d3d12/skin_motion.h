#pragma once

#include <cstdint>

// The per-object motion the skin-mask pass hands the temporal upscaler: the
// view-space position a skinned draw's constants place its object at,
// compared with the same object's position in the previous frame.

namespace gpu {

struct SkinHistoryEntry {
  float x = 0.0f;
  float y = 0.0f;
  float depth = 0.0f;
  uint64_t frame = ~uint64_t{0};  // frame-slot counter of the last sighting; all ones = new
};

// Identity of a skinned object across frames, from its buffers and range.
uint64_t SkinObjectKey(uint32_t index_buffer, uint32_t stream0_buffer, uint32_t vertex_count, uint32_t start_vertex);

// The object's view-space position: the w column of constants 98 to 100,
// placed by the 3x4 matrix in constants 174 to 176, relative to the camera
// rows (axes in columns 0-2, position in column 3). False when not finite.
bool SkinViewPosition(const float (*vertex_constants)[4], const float camera[3][4], float view[3]);

// Motion since the previous frame (0 for a first sighting, a gap of a frame
// or a jump above 1.5 units), and the entry updated to this frame.
void UpdateSkinMotion(SkinHistoryEntry& entry, const float view[3], uint64_t frame, float motion[3]);

}  // namespace gpu
