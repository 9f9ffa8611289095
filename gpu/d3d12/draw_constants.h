#pragma once

// The two constant buffers of every generated shader: VC (the guest's 192
// vertex constants) and DC (134 registers the renderer computes per draw).
// Pure functions of the draw; the renderer uploads the results.

#include <cstdint>

#include "gpu/d3d12/draw_records.h"
#include "gpu/d3d12/vertex_assembly.h"
#include "gpu/frontend/device_state.h"

namespace gpu {

inline constexpr uint32_t kVcBytes = 3072;
inline constexpr uint32_t kDcRegisters = 134;
inline constexpr uint32_t kDcBytes = kDcRegisters * 16;

// DC register numbers, in the order of the generated declaration.
enum DcRegister : uint32_t {
  kDcSurf = 0,
  kDcFogParams = 1,
  kDcFogColour = 2,
  kDcMisc = 3,
  kDcPc = 4,  // 18 registers
  kDcTextureFactor = 22,
  kDcTexSize = 23,  // 4
  kDcBumpMat = 27,  // 4
  kDcBumpLum = 31,  // 4
  kDcWvp = 35,      // 4
  kDcExt = 39,
  kDcSpread = 40,  // 4
  kDcWv = 44,      // 4
  kDcWvn = 48,     // 4
  kDcTexMatrix = 52,  // 16
  kDcMaterial = 68,   // 5
  kDcAmbient = 73,
  kDcLights = 74,  // 56
  kDcRtShiftX = 130,
  kDcRtShiftY = 131,
  kDcZParams = 132,
  kDcJitter = 133,
};

using DrawConstantImage = float[kDcRegisters][4];

// What the constants need of the draw's bound target (the colour target,
// else the depth target): zero sizes when none is bound.
struct DrawTargetScale {
  uint32_t host_width = 0;
  uint32_t host_height = 0;
  uint32_t guest_width = 0;
  uint32_t guest_height = 0;
};

// The frame's upscaler jitter in render pixels; written only for draws the
// caller found qualifying.
struct DrawJitter {
  bool active = false;
  float x = 0.0f;
  float y = 0.0f;
  uint32_t render_width = 0;
  uint32_t render_height = 0;
};

// Fills `dc` (zeroed by the caller) for one draw. `target_width/height` is
// the guest size of the colour surface, else of the depth surface.
void FillDrawConstants(const DeviceState& state, const DrawVertexInput& input, const DrawShaderVariant& variant,
                       const DrawTextureSet& textures, uint32_t target_width,
                       uint32_t target_height, const DrawTargetScale& target, const DrawJitter* jitter,
                       DrawConstantImage& dc);

// ARGB to (R, G, B, A) / 255.
void ColourToFloat4(uint32_t argb, float out[4]);

}  // namespace gpu
