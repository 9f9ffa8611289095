#pragma once

#include <cstdint>
#include <vector>

// The host's copies of the guest's vertex programs and register-combiner
// pixel shaders. Always held by shared pointer: the handle maps, DeviceState
// and recorded batches share them.

namespace gpu {

// The guest's register-combiner definition, 240 bytes of little-endian words.
struct PixelShaderDef {
  uint32_t alpha_inputs[8];       // 0
  uint32_t final_inputs_abcd;     // 32
  uint32_t final_inputs_efg;      // 36
  uint32_t unread_40[16];         // 40: stage constants 0 and 1, set as constants
  uint32_t alpha_outputs[8];      // 104
  uint32_t rgb_inputs[8];         // 136
  uint32_t compare_mode;          // 168
  uint32_t final_constants[2];    // 172
  uint32_t rgb_outputs[8];        // 180
  uint32_t combiner_count;        // 212
  uint32_t texture_modes;         // 216
  uint32_t dot_mapping;           // 220
  uint32_t input_texture;         // 224
  uint32_t constant_mappings[3];  // 228: stage constant 0, stage constant 1, final constants
};
static_assert(sizeof(PixelShaderDef) == 240);

struct PixelShader {
  uint32_t handle = 0;
  PixelShaderDef def{};
};

struct VertexAttribute {
  uint32_t stream = 0xFFFFFFFF;  // no stream
  uint32_t offset = 0;
  uint32_t type = 0;             // NV2A attribute format byte: type low nibble, count high
};

struct VertexConstant {
  uint32_t reg = 0;
  float value[4] = {};
};

struct VertexShader {
  // Bit 0 set for created shaders; 0 for shaders selected from program memory.
  uint32_t handle = 0;
  // Declaration tokens, ending with 0xFFFFFFFF when the game gave one.
  std::vector<uint32_t> declaration;
  // Program words after the guest header word, four per instruction.
  std::vector<uint32_t> program;
  uint32_t program_type = 0;
  // Hash64(program) | 1 once the renderer has computed it; 0 before.
  uint64_t program_hash = 0;
  VertexAttribute attributes[16];
  uint32_t strides[16] = {};
  std::vector<VertexConstant> constants;
};

}  // namespace gpu
