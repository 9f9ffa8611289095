/*
 * Turns a preset's blend, depth and stencil choice, two shader keys and a vertex layout into one
 * pipeline seed appended to the scan state.
 */
#include "gpu/cache/aot_presets.h"

#include <cstring>

namespace gpu {

namespace {

void SetBlend(PsoSeed& seed, uint32_t dst, uint32_t op) {
  seed.blend_enable = 1;
  seed.blend_src = 0x302;  // source alpha
  seed.blend_dst = dst;
  seed.blend_op = op;
}

}  // namespace

void AppendPresetSeed(AotScanState& state, const AotVertexLayout& layout, uint64_t vs_key, uint64_t ps_key,
                      const AotPreset& preset) {
  // A zero key on either side drops the preset without a seed.
  if (vs_key == 0 || ps_key == 0) return;
  PsoSeed seed;
  seed.vs_key = vs_key;
  seed.ps_key = ps_key;
  seed.input_mask = layout.input_mask;
  std::memcpy(seed.attributes, layout.attributes, sizeof(seed.attributes));
  seed.stream_count = layout.stream_count;
  std::memcpy(seed.strides, layout.strides, sizeof(seed.strides));
  seed.topology = 2;
  seed.colour_format = 1;
  seed.depth_format = preset.depth_target;
  // The three enabled blends share the source factor set in SetBlend and differ only in
  // destination factor and operation. kOff leaves the seed's blend fields as constructed.
  switch (preset.blend) {
    case AotBlend::kOff: break;
    case AotBlend::kAlpha: SetBlend(seed, 0x303, 0x8006); break;
    case AotBlend::kAdditive: SetBlend(seed, 1, 0x8006); break;
    case AotBlend::kSubtract: SetBlend(seed, 1, 0x800B); break;
  }
  seed.write_mask = preset.write_mask;
  if (preset.depth != AotDepth::kOff) {
    seed.depth_enable = 1;
    seed.depth_write = preset.depth == AotDepth::kTestWrite ? 1 : 0;
    seed.depth_func = 0x203;  // less or equal
  }
  if (preset.stencil != AotStencil::kOff) {
    // Only the two Equal kinds compare with 0x202; the Always kinds use 0x207. Fail and depth-fail
    // both use 0x1E00. The pass operation is that same 0x1E00 for kEqualKeep, 0 for kAlwaysZero
    // and 0x1E02 for both Incr kinds.
    const bool equal = preset.stencil == AotStencil::kEqualKeep || preset.stencil == AotStencil::kEqualIncr;
    seed.stencil_enable = 1;
    seed.stencil_func = equal ? 0x202 : 0x207;
    seed.stencil_read_mask = 0xFF;
    seed.stencil_write_mask = 0xFF;
    seed.stencil_fail = 0x1E00;
    seed.stencil_depth_fail = 0x1E00;
    seed.stencil_pass = preset.stencil == AotStencil::kEqualKeep    ? 0x1E00
                        : preset.stencil == AotStencil::kAlwaysZero ? 0
                                                                    : 0x1E02;
  }
  seed.fill = 0x1B02;  // solid
  state.seeds.push_back(seed);
}

}  // namespace gpu
