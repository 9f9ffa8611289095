#pragma once

#include <cstdint>
#include <string>

#include "gpu/frontend/device_state.h"

namespace gpu {

// The guest state that shapes the fixed-function vertex pipeline; hashed as
// raw bytes, so unused bits stay 0.
struct FixedVertexKey {
  uint32_t lighting = 0;       // word 0
  uint32_t lights = 0;         // word 1: two type bits per light
  uint32_t stages[4] = {};     // words 2 to 5: coordinates per texture stage
};
static_assert(sizeof(FixedVertexKey) == 24);

FixedVertexKey BuildFixedVertexKey(const DeviceState& state);

// The whole vertex shader of one key, ready for WrapVertexMain.
std::string GenerateFixedVertexShader(uint16_t attribute_mask, bool pretransformed,
                                      uint64_t class_word, const FixedVertexKey& key);

}  // namespace gpu
