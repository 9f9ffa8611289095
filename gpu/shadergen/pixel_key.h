#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/frontend/device_state.h"
#include "gpu/shadergen/stage_texture_info.h"

namespace gpu {

// One fixed-function texture stage; each operand triple keeps argument 0 last.
struct FixedStageRecord {
  uint32_t colour_op;
  uint32_t colour_arg1;
  uint32_t colour_arg2;
  uint32_t colour_arg0;
  uint32_t alpha_op;
  uint32_t alpha_arg1;
  uint32_t alpha_arg2;
  uint32_t alpha_arg0;
  uint32_t result_arg;
};
static_assert(sizeof(FixedStageRecord) == 36);

// Everything GeneratePixelShader reads. Hashed and compared as raw bytes, so
// every byte a branch does not write is zero.
struct PixelKey {
  uint32_t programmable;
  uint32_t combiner_count;
  uint32_t rgb_inputs[8];
  uint32_t rgb_outputs[8];
  uint32_t alpha_inputs[8];
  uint32_t alpha_outputs[8];
  uint32_t final_inputs_abcd;
  uint32_t final_inputs_efg;
  uint32_t texture_modes;
  uint32_t dot_mapping;
  uint32_t input_texture;
  uint32_t compare_mode;
  FixedStageRecord stages[4];
  StageTextureInfo stage_textures[4];
  uint32_t alpha_kill_mask;
  uint32_t flat_shading;
  uint32_t two_sided_colour;
  uint32_t projective_mask;
  uint32_t unstretch;
  uint32_t alpha_test;
};
static_assert(sizeof(PixelKey) == 344);
static_assert(offsetof(PixelKey, final_inputs_abcd) == 136);
static_assert(offsetof(PixelKey, stages) == 160);
static_assert(offsetof(PixelKey, stage_textures) == 304);
static_assert(offsetof(PixelKey, alpha_test) == 340);

// Fills every byte of `key` from the draw's state and texture facts;
// `unstretch` is left 0 for the caller to set.
PixelKey& BuildPixelKey(PixelKey& key, const DeviceState& state,
                        const StageTextureInfo (&textures)[4]);

}  // namespace gpu
