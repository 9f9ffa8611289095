#pragma once

// Records the ahead-of-time compile passes between its steps.

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

struct ShaderJob {
  uint64_t compile_key = 0;
  uint64_t source_key = 0;  // 0 for shaders not looked up by a source key
  std::string text;
  std::string entry;
  std::string profile;
  uint8_t pixel = 0;
};

// One graphics pipeline to build ahead of time; the state words are those
// of the PsoKey the draw fills for the same pipeline.
struct PsoSeed {
  uint64_t vs_key = 0;
  uint64_t ps_key = 0;
  uint32_t input_mask = 0;
  uint32_t attributes[16] = {};
  uint32_t stream_count = 0;
  uint16_t strides[16] = {};
  uint32_t topology = 0;
  uint32_t colour_format = 0;
  uint32_t depth_format = 0;
  uint32_t blend_enable = 0;
  uint32_t blend_src = 0;
  uint32_t blend_dst = 0;
  uint32_t blend_op = 0;
  uint32_t write_mask = 0;
  uint32_t depth_enable = 0;
  uint32_t depth_write = 0;
  uint32_t depth_func = 0;
  uint32_t stencil_enable = 0;
  uint32_t stencil_func = 0;
  uint32_t stencil_read_mask = 0;
  uint32_t stencil_write_mask = 0;
  uint32_t stencil_fail = 0;
  uint32_t stencil_depth_fail = 0;
  uint32_t stencil_pass = 0;
  uint32_t cull = 0;
  uint32_t front_ccw = 0;
  uint32_t fill = 0;
  int32_t depth_bias = 0;
  uint32_t slope_bias = 0;  // float bits
  uint32_t sprite_variant = 0;
};

struct AotVertexLayout {
  uint16_t input_mask = 0;
  uint64_t attribute_classes = 0;
  uint32_t attributes[16] = {};
  uint32_t stream_count = 0;
  uint16_t strides[16] = {};
  uint8_t pretransformed = 0;
  uint32_t vertex_format = 0;
};

struct AotScanResult {
  uint32_t vertex_programs = 0;
  uint32_t pixel_definitions = 0;
  uint64_t identity = 0;
  std::vector<ShaderJob> jobs;
  std::vector<PsoSeed> seeds;
};

}  // namespace gpu
