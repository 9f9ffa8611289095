#pragma once

// Stand-in until the guest graphics front end lands: only the parts of the
// guest GPU state and shader objects that shader generation reads. The front
// end replaces this header with its full DeviceState.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

inline constexpr uint32_t kMethodAlphaTestEnable = 0x300;
inline constexpr uint32_t kMethodShadeMode = 0x37C;
inline constexpr uint32_t kShadeModeFlat = 0x1D00;

// Guest pixel-shader definition, 240 bytes of little-endian words.
struct PixelShaderDef {
  uint32_t alpha_inputs[8];       // 0
  uint32_t final_inputs_abcd;     // 32
  uint32_t final_inputs_efg;      // 36
  uint32_t unread_40[16];         // 40
  uint32_t alpha_outputs[8];      // 104
  uint32_t rgb_inputs[8];         // 136
  uint32_t compare_mode;          // 168
  uint32_t unread_172[2];         // 172
  uint32_t rgb_outputs[8];        // 180
  uint32_t combiner_count;        // 212
  uint32_t texture_modes;         // 216
  uint32_t dot_mapping;           // 220
  uint32_t input_texture;         // 224
  uint32_t unread_228[3];         // 228
};
static_assert(sizeof(PixelShaderDef) == 240);

struct PixelShader {
  uint32_t handle = 0;
  PixelShaderDef def{};
};

struct VertexAttribute {
  uint32_t stream = 0xFFFFFFFF;  // no stream
  uint32_t offset = 0;
  uint32_t type = 0;             // declared guest data type
};

struct VertexShader {
  // Program words after the guest header word, four per instruction.
  std::vector<uint32_t> program;
  // Hash64(program) | 1 once the renderer has computed it; 0 before.
  uint64_t program_hash = 0;
  VertexAttribute attributes[16];
  uint32_t strides[16] = {};
};

struct LightRecord {
  uint32_t type = 0;  // 1 point, 2 spot, 3 directional
};

struct DeviceState {
  // NV2A register file indexed by method offset / 4.
  std::array<uint32_t, 2048> method_shadow{};
  // Indexed by the guest's render-state number.
  std::array<uint32_t, 256> render_states{};
  uint32_t texture_stage_states[4][32] = {};
  LightRecord lights[8];
  uint32_t light_enable = 0;
  // Bit 0 set: a shader object; otherwise an FVF code.
  uint32_t vertex_shader_handle = 0;
  std::shared_ptr<VertexShader> vertex_shader;
  std::shared_ptr<PixelShader> pixel_shader;
  float vertex_constants[192][4] = {};

  uint32_t Method(uint32_t offset) const { return method_shadow[offset / 4]; }
};

}  // namespace gpu
