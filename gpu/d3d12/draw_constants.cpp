/*
 * Computes the per-draw DC register image from device state. FillDrawConstants writes the surface
 * size, fog, misc comparisons, the 18 colour registers, texture factor, z parameters, per-stage
 * texture sizes, spread, render-target shift and bump data, and the optional jitter. For
 * needs_transform draws it also calls WriteTransforms, which fills the matrices, material and
 * lights. Matrices are held row-major in float[4][4] and composed row-vector style (world, then
 * view, then projection), and WriteMatrix stores their columns. It reads state and writes only dc,
 * so any register it skips keeps the caller's zeros.
 */
#include "gpu/d3d12/draw_constants.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "gpu/d3d12/texture_format.h"
#include "gpu/shadergen/vertex_program.h"

namespace gpu {
namespace {

using Matrix = float[4][4];

constexpr uint32_t kTransformView = 2;
constexpr uint32_t kTransformProjection = 3;
constexpr uint32_t kTransformTexture0 = 16;
constexpr uint32_t kTransformWorld = 256;

float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }

void Set(float* r, float x, float y, float z, float w) { r[0] = x, r[1] = y, r[2] = z, r[3] = w; }

void Load(const float (&t)[16], Matrix& m) { std::memcpy(m, t, sizeof m); }

// The product goes into a temporary first, so out may be the same matrix as a or b, as in
// Multiply(wvp, a, wvp).
void Multiply(const Matrix& a, const Matrix& b, Matrix& out) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
  std::memcpy(out, r, sizeof r);
}

// Column i of M into register `first` + i, so HLSL's column-major float4x4
// is M itself.
void WriteMatrix(DrawConstantImage& dc, uint32_t first, const Matrix& m) {
  for (int i = 0; i < 4; ++i) Set(dc[first + i], m[0][i], m[1][i], m[2][i], m[3][i]);
}

// False for a stage with texture handle 0 or whose description fails to decode; such a stage gets
// no size or spread registers.
bool StageDecodes(const DeviceState& state, uint32_t stage, TextureDesc& desc) {
  return state.textures[stage] != 0 && DecodeTextureDesc(state.textures[stage], desc);
}

// 0..7 for a comparison function of the guest's numbering, else 7 (always).
float ComparisonIndex(bool on, uint32_t value) { return on && value >= 0x200 && value <= 0x207 ? static_cast<float>(value - 0x200) : 7.0f; }

void WriteZParams(const DeviceState& state, const DrawVertexInput& input, const DrawShaderVariant& variant,
                  DrawConstantImage& dc) {
  // Depth bias applies only to topology class 2 and only when Method(0x338) is nonzero; otherwise
  // it is 0.
  const float bias =
      state.Method(0x338) != 0 && input.topology_class == 2 ? AsFloat(state.Method(0x388)) : 0.0f;
  // Unless render_states[143] is 2, only z carries the bias, divided by z_scale.
  if (state.render_states[143] != 2) {
    Set(dc[kDcZParams], 0, 0, bias / state.z_scale, 0);
    return;
  }
  float near_z, far_z;
  if (variant.programmable) {
    // Programmable draws take near from Method(0x394) when Method(0x398) is nonzero, else 0, with
    // far fixed at z_scale.
    near_z = state.Method(0x398) != 0 ? AsFloat(state.Method(0x394)) : 0.0f;
    far_z = state.z_scale;
  } else {
    Matrix p;
    Load(state.transforms[kTransformProjection], p);
    // A zero or degenerate p[2][2] would make the divisions below divide by zero, so near 0 and
    // far 1 are used instead.
    if (p[2][2] == 0.0f || p[2][2] == p[2][3]) {
      near_z = 0.0f;
      far_z = 1.0f;
    } else {
      // Recovers near and far from a standard perspective matrix. For n=1 and f=100: p22=100/99,
      // p23=1, p32=-100/99 and p33=0, so near = 0 + (100/99)/(100/99) = 1 and far =
      // (100/99)/(1/99) = 100.
      near_z = p[3][3] - p[3][2] / p[2][2] * p[2][3];
      far_z = p[3][3] + p[2][3] * (p[3][3] - p[3][2]) / (p[2][2] - p[2][3]);
    }
  }
  // A near that is not positive or not below far is replaced by far/65536, for example far 1 gives
  // near of about 1.53e-5, which keeps the division below finite.
  if (!(near_z > 0.0f && far_z > near_z)) near_z = far_z * (1.0f / 65536.0f);
  // x is near/(far-near), for example 1/99 for near 1 and far 100. The fixed-function bias is
  // rescaled by far/z_scale, while the programmable bias is passed as is.
  Set(dc[kDcZParams], near_z / (far_z - near_z), far_z,
      variant.programmable ? bias : bias * far_z / state.z_scale, 0);
}

void WriteTransforms(const DeviceState& state, uint32_t target_width, uint32_t target_height,
                     const DrawShaderVariant& variant, DrawConstantImage& dc) {
  Matrix world, view, projection, wv, wvp;
  Load(state.transforms[kTransformWorld], world);
  Load(state.transforms[kTransformView], view);
  Load(state.transforms[kTransformProjection], projection);
  Multiply(world, view, wv);
  Multiply(wv, projection, wvp);

  const Viewport& vp = state.viewport;
  const float W = static_cast<float>(target_width), H = static_cast<float>(target_height);
  // a maps clip space onto the viewport inside the target. For a 640-wide target and a viewport at
  // x=0 with width 320, a[0][0]=0.5 and a[3][0]=-0.5, so x in [-1,1] lands in [-1,0]. y is
  // measured downward, hence 1 minus the offset, and z maps [0,1] onto [min_z, max_z].
  Matrix a = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  a[0][0] = vp.width / W;
  a[1][1] = vp.height / H;
  a[2][2] = vp.max_z - vp.min_z;
  a[3][0] = (2.0f * vp.x + vp.width) / W - 1.0f;
  a[3][1] = 1.0f - (2.0f * vp.y + vp.height) / H;
  a[3][2] = vp.min_z;
  Multiply(wvp, a, wvp);
  WriteMatrix(dc, kDcWvp, wvp);
  WriteMatrix(dc, kDcWv, wv);

  // Normals: inverse transpose of the upper 3x3 of World x View.
  const float det = wv[0][0] * (wv[1][1] * wv[2][2] - wv[1][2] * wv[2][1]) -
                    wv[0][1] * (wv[1][0] * wv[2][2] - wv[1][2] * wv[2][0]) +
                    wv[0][2] * (wv[1][0] * wv[2][1] - wv[1][1] * wv[2][0]);
  // Zeroed first, so a singular World x View (det 0) writes an all-zero normal matrix rather than
  // dividing by zero.
  Matrix n = {};
  if (det != 0.0f) {
    // Cofactor matrix / det is the inverse transpose.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // The cyclic indices give each 2x2 minor its cofactor sign without a separate sign term.
        // For i=0, j=1 they use rows 1,2 and columns 2,0, giving wv[1][2]*wv[2][0] -
        // wv[1][0]*wv[2][2], the negated minor.
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        n[i][j] = (wv[i1][j1] * wv[i2][j2] - wv[i1][j2] * wv[i2][j1]) / det;
      }
  }
  WriteMatrix(dc, kDcWvn, n);

  // The four texture matrices are stored as given, four registers each, filling the 16 registers
  // from kDcTexMatrix.
  for (uint32_t s = 0; s < 4; ++s) {
    Matrix t;
    Load(state.transforms[kTransformTexture0 + s], t);
    WriteMatrix(dc, kDcTexMatrix + 4 * s, t);
  }
  // Four 16-byte material colours, then the power in the fifth register, five in total.
  for (int i = 0; i < 4; ++i) std::memcpy(dc[kDcMaterial + i], state.material.colours[i], 16);
  Set(dc[kDcMaterial + 4], state.material.power, 0, 0, 0);
  ColourToFloat4(state.render_states[115], dc[kDcAmbient]);

  // Each of the 8 lights takes 7 registers (8 x 7 = 56, the size of kDcLights). A light whose
  // 2-bit field in fixed_key.lights is 0 is skipped and stays zero.
  for (uint32_t l = 0; l < 8; ++l) {
    if (((variant.fixed_key.lights >> (2 * l)) & 3) == 0) continue;
    const float* v = state.lights[l].values;
    float* r = dc[kDcLights + 7 * l];
    std::memcpy(r, v, 16);          // diffuse
    std::memcpy(r + 4, v + 4, 16);  // specular
    std::memcpy(r + 8, v + 8, 16);  // ambient
    const float* p = v + 12;
    const float* d = v + 15;
    for (int c = 0; c < 3; ++c) {
      // The position (v[12..14]) goes through the view matrix as a point, with row 3 adding the
      // translation. The direction (v[15..17]) goes through as a vector, without translation. They
      // land in r[12..14] and r[16..18], beside range in r[15] and falloff in r[19].
      r[12 + c] = p[0] * view[0][c] + p[1] * view[1][c] + p[2] * view[2][c] + view[3][c];
      r[16 + c] = d[0] * view[0][c] + d[1] * view[1][c] + d[2] * view[2][c];
    }
    r[15] = v[18];  // range
    r[19] = v[19];  // falloff
    Set(r + 20, v[20], v[21], v[22], 0);
    // The cosine of half of each angle in v[23] and v[24]; an angle of pi/2 gives about 0.707.
    Set(r + 24, std::cos(v[23] / 2), std::cos(v[24] / 2), 0, 0);
  }
}

}  // namespace

// For example, 0x80FF0000 gives (1, 0, 0, 0.502): alpha comes from the top byte and is placed
// last.
void ColourToFloat4(uint32_t argb, float out[4]) {
  out[0] = ((argb >> 16) & 0xFF) / 255.0f;
  out[1] = ((argb >> 8) & 0xFF) / 255.0f;
  out[2] = (argb & 0xFF) / 255.0f;
  out[3] = (argb >> 24) / 255.0f;
}

void FillDrawConstants(const DeviceState& state, const DrawVertexInput& input, const DrawShaderVariant& variant,
                       const DrawTextureSet& textures, uint32_t target_width,
                       uint32_t target_height, const DrawTargetScale& target, const DrawJitter* jitter,
                       DrawConstantImage& dc) {
  // Host-to-guest size ratio, for example 2560/1280 = 2. It is 1 when no target is bound (guest
  // size 0).
  const float host_scale_x =
      target.guest_width != 0 ? static_cast<float>(target.host_width) / target.guest_width : 1.0f;
  const float host_scale_y =
      target.guest_height != 0 ? static_cast<float>(target.host_height) / target.guest_height : 1.0f;

  // The w component carries the horizontal host scale only for topology class 0, else 0.
  Set(dc[kDcSurf], static_cast<float>(target_width), static_cast<float>(target_height), 1.0f / state.z_scale,
      input.topology_class == 0 ? host_scale_x : 0.0f);
  ColourToFloat4(state.render_states[138], dc[kDcFogColour]);
  Set(dc[kDcMisc], static_cast<float>(state.Method(0x340) & 0xFF),
      ComparisonIndex(state.Method(0x300) != 0, state.Method(0x33C)),
      ComparisonIndex(true, state.render_states[156]), state.render_states[103] != 0 ? 1.0f : 0.0f);
  // Fog parameters are written only when render_states[92] is nonzero; programmable draws with
  // render_states[93] equal to 0 get the fixed (1, 0, 0, 3).
  if (state.render_states[92] != 0) {
    if (variant.programmable && state.render_states[93] == 0)
      Set(dc[kDcFogParams], 1, 0, 0, 3);
    else
      Set(dc[kDcFogParams], AsFloat(state.render_states[94]), AsFloat(state.render_states[95]),
          AsFloat(state.render_states[96]), static_cast<float>(state.render_states[93]));
  }
  // Eight pairs from the two Method ranges, plus the two written below, fill the 18 kDcPc
  // registers.
  for (uint32_t i = 0; i < 8; ++i) {
    ColourToFloat4(state.Method(0xA60 + 4 * i), dc[kDcPc + 2 * i]);
    ColourToFloat4(state.Method(0xA80 + 4 * i), dc[kDcPc + 2 * i + 1]);
  }
  ColourToFloat4(state.Method(0x1E20), dc[kDcPc + 16]);
  ColourToFloat4(state.Method(0x1E24), dc[kDcPc + 17]);
  ColourToFloat4(state.render_states[148], dc[kDcTextureFactor]);
  WriteZParams(state, input, variant, dc);

  // A vertex program that never reads the viewport offset places its own
  // half-pixel, so render-target samples need no shift.
  const bool shifts = !variant.programmable ||
                      ReadsViewportOffsetConstant(state.vertex_shader ? std::span<const uint32_t>(
                                                                            state.vertex_shader->program)
                                                                      : std::span<const uint32_t>());
  for (uint32_t s = 0; s < 4; ++s) {
    TextureDesc desc;
    const bool decodes = StageDecodes(state, s, desc);
    if (decodes) {
      Set(dc[kDcTexSize + s], static_cast<float>(desc.width), static_cast<float>(desc.height), 0, 0);
      const float a = textures.spread_radius[s];
      if (textures.from_target[s] && a > 0.0f) {
        // n = ceil(1.5 x radius), for example radius 2 gives n=3. With scale 1 and width 256, x =
        // 3/(1 x 3 x 256) = 1/256. Only render-target stages with a positive radius get these
        // values.
        const float n = std::ceil(1.5f * a), b = textures.target_scale[s];
        Set(dc[kDcSpread + s], 3.0f / (b * n * desc.width), 3.0f / (b * n * desc.height), n, 0);
      }
    }
    if (textures.from_target[s] && shifts) {
      // The half-pixel shift is scaled to host pixels, for example -1.0 at a host scale of 2. It
      // is written for any render-target stage that shifts, whether or not the stage decoded.
      dc[kDcRtShiftX][s] = target.guest_width != 0 ? -0.5f * host_scale_x : -0.5f;
      dc[kDcRtShiftY][s] = target.guest_height != 0 ? -0.5f * host_scale_y : -0.5f;
    }
    const uint32_t* tss = state.texture_stage_states[s];
    // The components are tss[22], tss[23], tss[25], tss[24], in that order, so the last two stage
    // states are swapped.
    Set(dc[kDcBumpMat + s], AsFloat(tss[22]), AsFloat(tss[23]), AsFloat(tss[25]), AsFloat(tss[24]));
    Set(dc[kDcBumpLum + s], AsFloat(tss[26]), AsFloat(tss[27]), 0, 0);
  }

  // Render-pixel jitter becomes a clip-space offset, for example x=0.5 at width 1920 gives
  // 0.00052. y is negated because clip y points up.
  if (jitter && jitter->active && jitter->render_width != 0 && jitter->render_height != 0)
    Set(dc[kDcJitter], 2.0f * jitter->x / jitter->render_width, -2.0f * jitter->y / jitter->render_height, 0, 0);
  if (variant.needs_transform) WriteTransforms(state, target_width, target_height, variant, dc);
}

}  // namespace gpu
