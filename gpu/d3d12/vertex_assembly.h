#pragma once

#include <cstdint>
#include <vector>

#include "gpu/frontend/device_state.h"

// What one guest draw hands the GPU: the guest's vertex streams bound as
// they are, or every used attribute converted to float4 on the CPU, plus
// index lists for the primitive types Direct3D 12 lacks.

namespace gpu {

struct VertexBinding {
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // bytes
  uint32_t stride = 0;
};

// Refilled for each draw; the vectors keep their capacity between draws.
struct DrawVertexInput {
  std::vector<float> converted;      // per vertex one float4 per used attribute
  std::vector<uint32_t> index_list;  // built on the CPU
  uint16_t attribute_mask = 0;
  uint32_t vertex_count = 0;
  uint8_t topology_class = 2;  // 0 points, 1 lines, 2 triangles
  bool strip = false;
  bool pretransformed = false;
  uint64_t class_word = 0;  // 4 bits per attribute: its input class
  // Host format bits 0-7, binding bits 8-15, byte offset bits 16-31.
  uint32_t input_words[16] = {};
  VertexBinding bindings[16];
  uint32_t binding_count = 0;
  const void* index_data = nullptr;
  bool indices_16 = false;  // index_data is the guest's own 16-bit list
  uint32_t index_count = 0;
  uint32_t direct_vertex_count = 0;
  int32_t base_vertex = 0;
  std::vector<uint8_t> gather[16];
};

// Fills `out` for one draw of an NV2A primitive type (1 points .. 10
// polygon); false when there is nothing to draw. Guest data outside
// committed guest memory drops the draw instead of being read.
bool AssembleVerticesOnCpu(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t count,
                           const uint16_t* indices, DrawVertexInput& out);

}  // namespace gpu
