/*
 * Holds the process-wide shader registries and turns guest shader data into host shader objects
 * and NV2A method writes. The handle maps, the program-shader cache and the 136-slot program
 * memory are function-local statics that the export handlers fill while holding DeviceMutex; the
 * maps are allocated once and never freed. ParseVertexDeclaration gives a created vertex shader
 * its layout and constants. PackCombinerConstants and ApplyPixelShaderDefinition write combiner
 * methods through WriteShadow into the device state and the global dirty mask. ProgramShaderKey
 * keys the shaders that are assembled from program memory.
 */
#include "gpu/frontend/shader_module.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/frontend/guest_addresses.h"
#include "gpu/shadergen/hash64.h"
#include "kernel/guest_access.h"

namespace gpu {

VertexShaderMap& VertexShaders() {
  static auto* map = new VertexShaderMap();
  return *map;
}

PixelShaderMap& PixelShaders() {
  static auto* map = new PixelShaderMap();
  return *map;
}

std::map<uint64_t, std::shared_ptr<VertexShader>>& ProgramShaderCache() {
  static auto* cache = new std::map<uint64_t, std::shared_ptr<VertexShader>>();
  return *cache;
}

std::unordered_map<uint32_t, std::shared_ptr<PixelShader>>& GuestPixelShaderCache() {
  static auto* cache = new std::unordered_map<uint32_t, std::shared_ptr<PixelShader>>();
  return *cache;
}

uint32_t (&ProgramMemory())[kProgramSlots * 4] {
  static uint32_t memory[kProgramSlots * 4] = {};
  return memory;
}

// The type is the low nibble and the component count the high nibble. Types 0 and 6 are a fixed 4
// bytes, types 1 and 5 take two bytes per component, type 4 one byte, and every other type four.
// For example, format 0x32 is type 2 with 3 components, so 12 bytes.
uint32_t AttributeFormatBytes(uint32_t format) {
  const uint32_t type = format & 0xF;
  const uint32_t count = (format >> 4) & 0xF;
  if (type == 0 || type == 6) return 4;
  if (type == 1 || type == 5) return 2 * count;
  if (type == 4) return count;
  return 4 * count;
}

void ParseVertexDeclaration(VertexShader& shader) {
  // The strides are reset so that each stream's stride becomes the largest byte offset the walk
  // reaches in that stream.
  std::fill(std::begin(shader.strides), std::end(shader.strides), 0u);
  const std::vector<uint32_t>& tokens = shader.declaration;
  uint32_t stream = 0;
  uint32_t offset = 0;
  for (size_t i = 0; i < tokens.size() && tokens[i] != 0xFFFFFFFF; ++i) {
    const uint32_t t = tokens[i];
    // A constant token: bits 25–28 give the register count and the low byte the first register,
    // and each register takes the next four tokens as float bits. For example, 0x84000010 gives n
    // = 2, fills registers 16 and 17, and consumes 8 tokens. The loop stops early when fewer than
    // four tokens follow.
    if (t >= 0x80000000 && t <= 0x9FFFFFFF) {
      const uint32_t n = (t >> 25) & 0xF;
      const uint32_t base = t & 0xFF;
      for (uint32_t j = 0; j < n && i + 4 < tokens.size(); ++j) {
        VertexConstant constant;
        constant.reg = base + j;
        std::memcpy(constant.value, &tokens[i + 1], 16);
        shader.constants.push_back(constant);
        i += 4;
      }
      continue;
    }
    // The top three bits pick the token kind. Kind 2 places or skips data in the current stream,
    // and kind 1 without bit 28 switches streams; other kinds are ignored.
    const uint32_t kind = t >> 29;
    if (kind == 2) {
      const uint32_t f = (t >> 16) & 0xFF;
      if (t & 0x10000000) {
        // With bit 28 set the token only skips space: bit 27 counts f in bytes, otherwise in
        // dwords, so f = 3 skips 12 bytes or 3 bytes.
        offset += (t & 0x08000000) ? f : f * 4;
      } else if (f != 0x02) {
        // The attribute register is the low nibble and the format is bits 16–23. Format 0x02
        // places nothing and does not advance the offset.
        shader.attributes[t & 0xF] = {stream, offset, f};
        offset += AttributeFormatBytes(f);
      }
    } else if (kind == 1 && !(t & 0x10000000)) {
      // The current stream's stride is closed out first, and the new stream resumes at its
      // recorded stride, so a stream that is revisited appends after its earlier attributes.
      shader.strides[stream] = std::max(shader.strides[stream], offset);
      stream = t & 0xF;
      offset = shader.strides[stream];
    }
  }
  // Records the stride of the stream that is still open when the walk ends.
  shader.strides[stream] = std::max(shader.strides[stream], offset);
}

// Each channel is clamped to [0, 1], scaled to 255 and rounded, then packed as alpha, red, green,
// blue from the top byte down. For example, 0.5 gives trunc(127.5 + 0.5) = 128.
uint32_t PackColor(const float (&rgba)[4]) {
  auto channel = [](float x) -> uint32_t {
    if (x > 1.0f) return 255;
    return static_cast<uint32_t>(std::trunc(std::max(x, 0.0f) * 255.0f + 0.5f));
  };
  return channel(rgba[3]) << 24 | channel(rgba[0]) << 16 | channel(rgba[1]) << 8 | channel(rgba[2]);
}

// Each of the 16 stage-constant registers and the two final-constant registers has a 4-bit index
// into the pixel constants. A register is rewritten only when its index lies in [first, min(first
// + count, 8)), so constants 8–15 never reach a combiner register. With no bound pixel shader
// nothing is written.
void PackCombinerConstants(uint32_t first, uint32_t count) {
  DeviceState& state = GlobalDeviceState();
  if (!state.pixel_shader) return;
  const PixelShaderDef& def = state.pixel_shader->def;
  // The sum is taken in 64 bits so that first + count cannot wrap.
  const uint64_t end = uint64_t{first} + count;
  const uint64_t limit = std::min<uint64_t>(end, 8);
  MethodDirtyMask& mask = GlobalDirtyMask();
  auto pack = [&](uint32_t k, uint32_t method) {
    if (first <= k && k < limit) WriteShadow(state, mask, method, PackColor(state.pixel_constants[k]));
  };
  for (uint32_t i = 0; i < 8; ++i) {
    pack((def.constant_mappings[0] >> (4 * i)) & 0xF, 0x0A60 + 4 * i);
    pack((def.constant_mappings[1] >> (4 * i)) & 0xF, 0x0A80 + 4 * i);
  }
  pack(def.constant_mappings[2] & 0xF, 0x1E20);
  pack((def.constant_mappings[2] >> 4) & 0xF, 0x1E24);
}

// The unread_40 words go to the same stage-constant methods that PackCombinerConstants writes, so
// a later constant set overwrites them. texture_modes is stored as render state 136, in both the
// host array and the guest copy, rather than written as a method.
void ApplyPixelShaderDefinition(const PixelShaderDef& def) {
  DeviceState& state = GlobalDeviceState();
  MethodDirtyMask& mask = GlobalDirtyMask();
  auto put = [&](uint32_t method, uint32_t value) { WriteShadow(state, mask, method, value); };
  for (uint32_t i = 0; i < 8; ++i) {
    put(0x0260 + 4 * i, def.alpha_inputs[i]);
    put(0x0A60 + 4 * i, def.unread_40[i]);
    put(0x0A80 + 4 * i, def.unread_40[8 + i]);
    put(0x0AA0 + 4 * i, def.alpha_outputs[i]);
    put(0x0AC0 + 4 * i, def.rgb_inputs[i]);
    put(0x1E40 + 4 * i, def.rgb_outputs[i]);
  }
  put(0x0288, def.final_inputs_abcd);
  put(0x028C, def.final_inputs_efg);
  put(0x17F8, def.compare_mode);
  put(0x1E20, def.final_constants[0]);
  put(0x1E24, def.final_constants[1]);
  put(0x1E60, def.combiner_count);
  put(0x1E74, def.dot_mapping);
  put(0x1E78, def.input_texture);
  state.render_states[136] = def.texture_modes;
  kernel::WriteGuestU32(guest::kRenderStates + 4 * 136, def.texture_modes);
}

// Program words, attributes and strides are chained through Hash64 from a fixed seed.
// program_type, the handle and the constants are not hashed, so shaders that differ only in those
// fields share a key.
uint64_t ProgramShaderKey(const VertexShader& shader) {
  uint64_t key = Hash64(shader.program.data(), shader.program.size() * 4, 0x14650FB0739D0383ull);
  key = Hash64(shader.attributes, sizeof shader.attributes, key);
  return Hash64(shader.strides, sizeof shader.strides, key);
}

}  // namespace gpu
