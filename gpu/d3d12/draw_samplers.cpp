/*
 * Builds texture-view and sampler descriptions for a draw's four stages and hashes them into
 * table-cache keys. ClampMask decides which stages may swap wrap for clamp. It reads the vertex
 * buffers to find registers whose R32G32 float data lies in [0, 1] at every vertex, then maps
 * stages to registers. For programmable draws the map comes from TexcoordSourceValue's nibbles,
 * otherwise from each stage's texcoord index. BuildSamplerDesc converts stage states into a D3D12
 * sampler, CompleteNullViews fills views for empty stages, and the key functions hash the
 * description bytes directly.
 */
#include "gpu/d3d12/draw_samplers.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>

#include "gpu/d3d12/draw_constants.h"
#include "gpu/shadergen/hash64.h"

namespace gpu {
namespace {

// The keys below hash these structs byte for byte, so their sizes are checked at compile time.
static_assert(sizeof(D3D12_SHADER_RESOURCE_VIEW_DESC) == 40);
static_assert(sizeof(D3D12_SAMPLER_DESC) == 52);

constexpr uint32_t kR32G32Float = 16;  // DXGI_FORMAT_R32G32_FLOAT

// Register r (1..15) carries coordinates inside [0, 1] at every vertex.
bool RegisterInUnitRange(const DrawVertexInput& input, uint32_t r) {
  // A register the input does not supply can never prove a range.
  if (!(input.attribute_mask & (1u << r))) return false;
  const uint32_t word = input.input_words[r];
  if ((word & 0xFF) != kR32G32Float) return false;
  // The input word packs the format in bits 0..7, the binding in bits 8..15 and the byte offset in
  // bits 16..31.
  const uint32_t binding = (word >> 8) & 0xFF, offset = word >> 16;
  if (binding >= input.binding_count) return false;
  const VertexBinding& b = input.bindings[binding];
  // A whole-buffer check comes first, for example stride 20 and 4 vertices need 80 bytes. The
  // per-vertex check below still guards the added offset.
  if (b.data == nullptr || b.stride == 0 || uint64_t{b.stride} * input.vertex_count > b.size) return false;
  for (uint32_t v = 0; v < input.vertex_count; ++v) {
    const uint64_t at = uint64_t{v} * b.stride + offset;
    if (at + 8 > b.size) return false;
    float xy[2];
    std::memcpy(xy, b.data + at, 8);
    // The comparison allows 1e-4 of slack, and a NaN fails it, because every comparison with NaN
    // is false.
    for (float f : xy)
      if (!(f >= -0.0001f && f <= 1.0001f)) return false;
  }
  return true;
}

D3D12_TEXTURE_ADDRESS_MODE AddressMode(uint32_t guest) {
  // Guest 2 gives mirror, 3 and 5 give clamp, 4 gives border, and anything else, including 1,
  // gives wrap.
  switch (guest) {
    case 2: return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
    case 3:
    case 5: return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    case 4: return D3D12_TEXTURE_ADDRESS_MODE_BORDER;
    default: return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
  }
}

}  // namespace

uint16_t TexcoordSourceValue(std::span<const uint32_t> program) {
  uint32_t input_of[4] = {};
  bool spoiled[4] = {};
  uint32_t xy_bits[4] = {};
  // Steps through 4-word instructions, using only words 1 to 3 of each.
  for (size_t at = 0; at + 4 <= program.size(); at += 4) {
    const uint32_t w1 = program[at + 1], w2 = program[at + 2], w3 = program[at + 3];
    const uint32_t mask = (w3 >> 12) & 0xF;
    // Only outputs whose field in w3 minus 9 falls in 0..3 are considered, and only when the write
    // mask is nonzero and bit 11 of w3 is set.
    const int k = static_cast<int>((w3 >> 3) & 0xFF) - 9;
    if (mask != 0 && (w3 & (1u << 11)) && k >= 0 && k <= 3) {
      uint32_t op, input, mux, negate, swizzle[4];
      bool ignore = false;
      // Bit 2 of w3 selects between two encodings that place op, input, mux, negate and swizzle at
      // different bit positions.
      if (w3 & 4) {
        op = (w1 >> 25) & 7;
        ignore = op == 0;
        input = (w1 >> 9) & 0xF;
        mux = (w3 >> 28) & 3;
        negate = (w2 >> 10) & 1;
        swizzle[0] = (w2 >> 8) & 3, swizzle[1] = (w2 >> 6) & 3, swizzle[2] = (w2 >> 4) & 3, swizzle[3] = (w2 >> 2) & 3;
      } else {
        op = (w1 >> 21) & 0xF;
        ignore = op == 0 || op == 13;
        input = (w1 >> 9) & 0xF;
        mux = (w2 >> 26) & 3;
        negate = (w1 >> 8) & 1;
        swizzle[0] = (w1 >> 6) & 3, swizzle[1] = (w1 >> 4) & 3, swizzle[2] = (w1 >> 2) & 3, swizzle[3] = w1 & 3;
      }
      if (!ignore) {
        // A plain copy requires op 1, a nonzero input, mux 2, no negation, and an identity swizzle
        // on each written component. Mask bit 8>>c belongs to component c, so bit 3 is x.
        bool copy = op == 1 && input != 0 && mux == 2 && negate == 0;
        for (uint32_t c = 0; c < 4 && copy; ++c)
          if ((mask & (8u >> c)) && swizzle[c] != c) copy = false;
        // Repeated copies from the same input are allowed, while any other write, or a copy from a
        // different input, spoils the output.
        if (copy && (input_of[k] == 0 || input_of[k] == input)) {
          input_of[k] = input;
          xy_bits[k] |= mask & 0xC;
        } else {
          spoiled[k] = true;
        }
      }
    }
    // Bit 0 of w3 ends the scan after this instruction.
    if (w3 & 1) break;
  }
  uint16_t value = 0;
  for (int k = 0; k < 4; ++k)
    if (!spoiled[k] && xy_bits[k] == 0xC && input_of[k] > 0) value |= static_cast<uint16_t>(input_of[k] << (4 * k));
  return value;
}

uint32_t ClampMask(const DeviceState& state, const DrawVertexInput& input, const DrawShaderVariant& variant,
                   uint16_t texcoord_source) {
  bool wraps = false;
  // Guest address value 1 maps to wrap, and only wrap can be swapped, so with no wrapping stage
  // there is nothing to do.
  for (uint32_t s = 0; s < 4; ++s)
    wraps |= state.texture_stage_states[s][0] == 1 || state.texture_stage_states[s][1] == 1;
  // Converted input is never analysed. The 4096-vertex cap bounds the per-vertex buffer scan on
  // each draw.
  if (!wraps || !input.converted.empty() || input.vertex_count == 0 || input.vertex_count > 4096) return 0;

  uint32_t qualifying = 0;
  for (uint32_t r = 1; r < 16; ++r)
    if (RegisterInUnitRange(input, r)) qualifying |= 1u << r;
  if (qualifying == 0) return 0;

  uint32_t mask = 0;
  if (variant.programmable) {
    // Sprite draws never clamp.
    if (variant.sprite) return 0;
    for (uint32_t s = 0; s < 4; ++s) {
      // Nibble s names stage s's source register, for example 0x00A9 makes stage 0 read register 9
      // and stage 1 register 10.
      const uint32_t r = (texcoord_source >> (4 * s)) & 0xF;
      if (r != 0 && (qualifying & (1u << r))) mask |= 1u << s;
    }
    return mask;
  }
  for (uint32_t s = 0; s < 4; ++s) {
    const uint32_t index = state.texture_stage_states[s][28];
    // Unless positions are pretransformed, a stage is skipped when bits in 0x70000 of tss[28] or
    // the low 3 bits of tss[21] are set, since its coordinates are then not taken straight from
    // the register.
    if (!input.pretransformed && ((index & 0x70000) != 0 || (state.texture_stage_states[s][21] & 7) != 0)) continue;
    // The stage reads register 9 plus the low two bits of its index, for example index 1 means
    // register 10.
    if (qualifying & (1u << (9 + (index & 3)))) mask |= 1u << s;
  }
  return mask;
}

void BuildSamplerDesc(const DeviceState& state, uint32_t stage, const DrawTextureSet& textures, bool clamp,
                      uint32_t anisotropic_setting, D3D12_SAMPLER_DESC& out) {
  const uint32_t* tss = state.texture_stage_states[stage];
  const uint32_t mag = tss[3], min = tss[4], mip = tss[5];
  const bool shadow = textures.classes[stage].depth_compare != 0;
  std::memset(&out, 0, sizeof out);

  uint32_t a = 1;
  // A filter value of 3 takes its anisotropy from tss[8], at least 1.
  if (min == 3 || mag == 3) a = std::max<uint32_t>(tss[8], 1);
  uint32_t view_levels = 1;
  const D3D12_SHADER_RESOURCE_VIEW_DESC& view = textures.views[stage];
  if (view.ViewDimension == D3D12_SRV_DIMENSION_TEXTURE3D) view_levels = view.Texture3D.MipLevels;
  else if (view.ViewDimension == D3D12_SRV_DIMENSION_TEXTURECUBE) view_levels = view.TextureCube.MipLevels;
  else view_levels = view.Texture2D.MipLevels;
  // The user's setting overrides only for mipmapped, non-shadow stages with a minifying filter of
  // at least 2 and a view of two or more levels.
  if (min >= 2 && mip != 0 && anisotropic_setting != 0 && view_levels >= 2 && !shadow) a = anisotropic_setting;

  if (a >= 2) {
    out.Filter = D3D12_FILTER_ANISOTROPIC;
    out.MaxAnisotropy = std::min<uint32_t>(a, 16);
  } else {
    // These are the D3D12_FILTER bits for linear min (0x10), mag (0x04) and mip (0x01), so min,
    // mag and mip all at 2 give 0x15, MIN_MAG_MIP_LINEAR.
    out.Filter = static_cast<D3D12_FILTER>((min >= 2 ? 0x10 : 0) | (mag >= 2 ? 0x04 : 0) | (mip == 2 ? 0x01 : 0));
  }
  // Clamp replaces only a guest wrap (1), so mirror and border stay as they were.
  out.AddressU = clamp && tss[0] == 1 ? D3D12_TEXTURE_ADDRESS_MODE_CLAMP : AddressMode(tss[0]);
  out.AddressV = clamp && tss[1] == 1 ? D3D12_TEXTURE_ADDRESS_MODE_CLAMP : AddressMode(tss[1]);
  out.AddressW = AddressMode(tss[2]);
  out.MipLODBias = std::clamp(std::bit_cast<float>(tss[6]), -16.0f, 15.99f);
  ColourToFloat4(tss[29], out.BorderColor);
  out.MinLOD = static_cast<float>(tss[7]);
  // With mipmapping off, MaxLOD equals MinLOD, so sampling stays on the single level tss[7].
  out.MaxLOD = mip != 0 ? FLT_MAX : out.MinLOD;
  if (shadow) {
    out.Filter = mag < 2 && min < 2 ? D3D12_FILTER_COMPARISON_MIN_MAG_MIP_POINT
                                    : D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT;
    const uint32_t f = state.render_states[156];
    // Guest 0x200..0x207 becomes D3D12 comparison values 1..8, so 0x200 is NEVER, and anything
    // else is 8, ALWAYS.
    out.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(f >= 0x200 && f <= 0x207 ? f - 0x1FF : 8);
    out.MaxAnisotropy = 0;
  }
}

void CompleteNullViews(DrawTextureSet& textures) {
  for (uint32_t s = 0; s < 4; ++s) {
    if (textures.resources[s] != nullptr) continue;
    D3D12_SHADER_RESOURCE_VIEW_DESC& v = textures.views[s];
    // The whole struct is zeroed so that the bytes SrvTableKey hashes are the same for every null
    // view.
    std::memset(&v, 0, sizeof v);
    v.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    v.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    const uint8_t kind = textures.classes[s].kind;
    v.ViewDimension = kind == 3   ? D3D12_SRV_DIMENSION_TEXTURECUBE
                      : kind == 2 ? D3D12_SRV_DIMENSION_TEXTURE3D
                                  : D3D12_SRV_DIMENSION_TEXTURE2D;
    // The mip count sits at the same place for all three dimensions.
    v.Texture2D.MipLevels = 1;
  }
}

uint64_t SrvTableKey(const DrawTextureSet& textures) {
  // The view descriptions are hashed with a seed taken from the resource pointers, so identical
  // views on different resources get different keys.
  const uint64_t seed = Hash64(textures.resources, sizeof textures.resources, kShaderSeed);
  return Hash64(textures.views, sizeof textures.views, seed);
}

uint64_t SamplerTableKey(const D3D12_SAMPLER_DESC (&samplers)[4]) {
  // BuildSamplerDesc zeroes each description first, so equal samplers hash to equal keys.
  return Hash64(samplers, sizeof samplers, kShaderSeed);
}

}  // namespace gpu
