/*
 * Generates the ps_5_0 HLSL text for one PixelKey. GeneratePixelShader writes the header, the
 * helper functions and each stage's texture and sampler declarations, then sets up texcoords,
 * vertex colours and the fog input. It then emits either the programmable body (a fetch per stage
 * chosen by mode, alpha kills and register combiners) or the fixed-function body (a fetch and a
 * stage statement per active stage). Both bodies define outc, which the shared tail alpha-tests,
 * hands to the hooks' final-colour text and returns. Sampling expressions are built as strings
 * from the stage's StageTextureInfo and the active ShaderHooks.
 */
#include "gpu/shadergen/pixel_shader.h"

#include "gpu/shadergen/hlsl_frame.h"
#include "gpu/shadergen/hlsl_texts.h"
#include "gpu/shadergen/register_combiners.h"
#include "gpu/shadergen/texture_stages.h"
#include "gpu/shadergen/vertex_wrap.h"

namespace gpu {
namespace {

// Holds references, so it must not outlive the key or the hooks it was made from.
struct StageContext {
  const ShaderHooks& hooks;
  const StageTextureInfo& info;
  int stage;
};

// The coordinates are divided by texsize.xy only for linear textures, and texsize.zw is always
// added. For render-target stages, the whole scaled expression is repeated inside ddx and ddy,
// weighted by rtshift. Example for a linear stage 1 that is not a render target: "(tc1.xy) /
// texsize[1].xy + texsize[1].zw".
std::string ScaleTexcoord(const StageContext& s, const std::string& coords) {
  std::string t = "(" + coords + ")";
  if (s.info.linear) t += ShaderPrintf(" / texsize[%d].xy", s.stage);
  t += ShaderPrintf(" + texsize[%d].zw", s.stage);
  if (!(s.info.flags & kStageRenderTarget)) return t;
  return t + ShaderPrintf(" + rtshift_x[%d] * ddx(", s.stage) + t +
         ShaderPrintf(") + rtshift_y[%d] * ddy(", s.stage) + t + ")";
}

std::string SampleSpread2D(const StageContext& s, const std::string& uv) {
  if (s.info.flags & kStageSpread) {
    return ShaderPrintf("spreadtap(tex%d, smp%d, %s, spread[%d], %s)", s.stage, s.stage, uv.c_str(),
                        s.stage, s.hooks.SpreadScaleText(s.info).c_str());
  }
  return ShaderPrintf("tex%d.Sample(smp%d, %s)", s.stage, s.stage, uv.c_str());
}

std::string SampleCube(const StageContext& s, const std::string& coords) {
  std::string hooked = s.hooks.CubeSampleText(s.info, s.stage, coords);
  if (!hooked.empty()) return hooked;
  return ShaderPrintf("tex%d.Sample(smp%d, %s)", s.stage, s.stage, coords.c_str());
}

// Kind 0 yields opaque black without sampling. Kind 2, declared Texture3D, samples at z 0. Kind 3,
// a TextureCube, samples at z 1. Any other kind goes through scaling and the spread check.
std::string Sample2DCoords(const StageContext& s, const std::string& coords) {
  switch (s.info.kind) {
    case 0: return "float4(0,0,0,1)";
    case 2: return ShaderPrintf("tex%d.Sample(smp%d, float3(%s, 0))", s.stage, s.stage, coords.c_str());
    case 3: return SampleCube(s, "float3(" + coords + ", 1)");
    default: return SampleSpread2D(s, ScaleTexcoord(s, coords));
  }
}

// 2D kinds keep only .xy of the 3D coordinates before scaling.
std::string Sample3DCoords(const StageContext& s, const std::string& coords) {
  switch (s.info.kind) {
    case 0: return "float4(0,0,0,1)";
    case 2: return ShaderPrintf("tex%d.Sample(smp%d, %s)", s.stage, s.stage, coords.c_str());
    case 3: return SampleCube(s, coords);
    default: return SampleSpread2D(s, ScaleTexcoord(s, "(" + coords + ").xy"));
  }
}

// The shadow compare always takes the projective coordinates.
std::string EmitShadowSample(const StageContext& s, const std::string& z) {
  // The comparison mode depth_compare, the pixel position and texsize.xy are passed to the hooks'
  // shadow helper. Callers supply z already divided by w.
  const std::string uv = ScaleTexcoord(s, ShaderPrintf("tc%d.xy / tc%d.w", s.stage, s.stage));
  return ShaderPrintf("float4 t%d = ", s.stage) + ShaderPrintf("shadow(tex%d, smp%d, ", s.stage, s.stage) +
         uv + ShaderPrintf(", %s, %d, i.pos.xy, texsize[%d].xy)", z.c_str(), s.info.depth_compare, s.stage) +
         ";\n";
}

std::string Fetch(int stage, const std::string& expression) {
  return ShaderPrintf("float4 t%d = %s;\n", stage, expression.c_str());
}

// Stage 1 always reads t0, stage 2 reads bits 16-19 of input_texture, and stage 3 reads bits
// 20-23.
unsigned SourceTexture(const PixelKey& key, int stage) {
  if (stage == 1) return 0;
  if (stage == 2) return (key.input_texture >> 16) & 15;
  return (key.input_texture >> 20) & 15;
}

// There are four bits per stage, starting at stage 1; stage 0 is always 0. Example: 0x210 gives
// stage 1 mapping 0, stage 2 mapping 1 and stage 3 mapping 2.
unsigned DotMapping(const PixelKey& key, int stage) {
  return stage == 0 ? 0 : (key.dot_mapping >> (4 * stage - 4)) & 15;
}

// Mappings 1 to 3 convert the source rgb through sbyte, each with its own constants; any other
// mapping uses the rgb unchanged.
std::string DotOperand(unsigned mapping, unsigned source) {
  switch (mapping) {
    case 1: return ShaderPrintf("sbyte(t%u.rgb, 128, 128, 127)", source);
    case 2: return ShaderPrintf("sbyte(t%u.rgb, -0.5, 255.5, 127.5)", source);
    case 3: return ShaderPrintf("sbyte(t%u.rgb, 0, 256, 127)", source);
    default: return ShaderPrintf("t%u.rgb", source);
  }
}

std::string DotLine(int stage, const char* suffix, int coord_stage, const std::string& operand) {
  return ShaderPrintf("float dp%d%s = dot(tc%d.xyz, %s);\n", stage, suffix, coord_stage, operand.c_str());
}

// The source's bgr is read as signed offsets. The xy pair is transformed by the stage's bumpmat
// (the xz and yw pairs act as rows) and added to tc.xy before the 2D sample.
std::string BumpedFetch(const StageContext& s, unsigned source) {
  const int n = s.stage;
  std::string text = ShaderPrintf("float2 duv%d = sbyte(t%u.bgr, 0, 256, 127).xy;\n", n, source);
  const std::string coords =
      ShaderPrintf("%s.xy + float2(dot(bumpmat[%d].xz, duv%d), dot(bumpmat[%d].yw, duv%d))",
                   ShaderPrintf("tc%d", n).c_str(), n, n, n, n);
  return text + Fetch(n, Sample2DCoords(s, coords));
}

// Emits the lines defining t<n>, plus any dp, duv, nrm, eye or refl variables that the mode needs.
// Modes 9, 11, 12, 13 and 14 refer to dp<n-1>, and some to dp<n-2>. The text only compiles when
// the earlier stages emitted those variables.
std::string ProgrammableStage(const PixelKey& key, const StageContext& s, unsigned mode) {
  const int n = s.stage;
  const unsigned source = SourceTexture(key, n);
  const std::string d = DotOperand(DotMapping(key, n), source);
  switch (mode) {
    case 0: return Fetch(n, "float4(0,0,0,1)");
    case 1: return Fetch(n, Sample2DCoords(s, ShaderPrintf("tc%d.xy / tc%d.w", n, n)));
    case 2:
      if (s.info.depth_compare != 0) return EmitShadowSample(s, ShaderPrintf("tc%d.z / tc%d.w", n, n));
      return Fetch(n, Sample3DCoords(s, ShaderPrintf("tc%d.xyz / tc%d.w", n, n)));
    case 3: return Fetch(n, Sample3DCoords(s, ShaderPrintf("tc%d.xyz", n)));
    case 4: return Fetch(n, ShaderPrintf("tc%d", n));
    case 5: {
      std::string text = Fetch(n, "0");
      const std::string coords = ShaderPrintf("tc%d", n);
      for (int c = 0; c < 4; ++c) {
        // Each stage has one bit per component at bits 4n to 4n+3 (x, y, z, w). A set bit discards
        // when the component is >= 0; a clear bit discards when it is < 0. Example: stage 1 with
        // 0x30 tests x and y with >= and z and w with <.
        bool at_least = (key.compare_mode >> (4 * n + c)) & 1;
        text += ShaderPrintf("if (%s.%c %s 0) discard;\n", coords.c_str(), "xyzw"[c], at_least ? ">=" : "<");
      }
      return text;
    }
    case 6: return BumpedFetch(s, source);
    case 7:
      return BumpedFetch(s, source) +
             ShaderPrintf("t%d *= bumplum[%d].x * t%u.r + bumplum[%d].y;\n", n, n, source, n);
    case 9:
      return DotLine(n, "", n, d) + Fetch(n, Sample2DCoords(s, ShaderPrintf("float2(dp%d, dp%d)", n - 1, n)));
    case 10:
    case 17: return DotLine(n, "", n, d) + Fetch(n, "0");
    case 11: {
      // The third dot product uses stage 3's mapping and source with tc<n+1>, so this mode also
      // reads the next stage's texcoords.
      const std::string d3 = DotOperand(DotMapping(key, 3), SourceTexture(key, 3));
      return DotLine(n, "", n, d) + DotLine(n, "n", n + 1, d3) +
             Fetch(n, Sample3DCoords(s, ShaderPrintf("float3(dp%d, dp%d, dp%dn)", n - 1, n, n)));
    }
    case 12:
      // The normal comes from dp<n-2> to dp<n>, and the eye vector from the w components of the
      // three stages' texcoords. The sampled direction is 2N(N·E)/(N·N) − E.
      return DotLine(n, "", n, d) +
             ShaderPrintf("float3 nrm%d = float3(dp%d, dp%d, dp%d), eye%d = float3(tc%d.w, tc%d.w, tc%d.w);\n", n,
                          n - 2, n - 1, n, n, n - 2, n - 1, n) +
             ShaderPrintf("float3 refl%d = 2 * nrm%d * dot(nrm%d, eye%d) / dot(nrm%d, nrm%d) - eye%d;\n", n, n, n, n,
                          n, n, n) +
             Fetch(n, Sample3DCoords(s, ShaderPrintf("refl%d", n)));
    case 13:
    case 14:
      return DotLine(n, "", n, d) +
             Fetch(n, Sample3DCoords(s, ShaderPrintf("float3(dp%d, dp%d, dp%d)", n - 2, n - 1, n)));
    case 15: return Fetch(n, Sample2DCoords(s, ShaderPrintf("t%u.ar", source)));
    case 16: return Fetch(n, Sample2DCoords(s, ShaderPrintf("t%u.gb", source)));
    default: return Fetch(n, "0");  // 8 and 18 to 31
  }
}

unsigned StageMode(const PixelKey& key, int stage) { return (key.texture_modes >> (5 * stage)) & 31; }

// Mode 0, plus the modes that ProgrammableTextureMode keeps for unbound stages.
bool ModeSamplesNothing(unsigned mode) {
  return mode == 0 || mode == 4 || mode == 5 || mode == 10 || mode == 17;
}

// All four stages are emitted, each followed by its hook text. Alpha kills come after all fetches
// and skip stages whose mode samples nothing. The general combiners run before the final combiner,
// which relies on its flags still being unset while the general stages are emitted.
void EmitProgrammableBody(std::string& body, const PixelKey& key, const ShaderHooks& hooks) {
  for (int n = 0; n < 4; ++n) {
    StageContext s{hooks, key.stage_textures[n], n};
    body += ProgrammableStage(key, s, StageMode(key, n));
    body += hooks.AfterSampleText(s.info, n);
  }
  for (int n = 0; n < 4; ++n) {
    if (((key.alpha_kill_mask >> n) & 1) && !ModeSamplesNothing(StageMode(key, n))) {
      body += ShaderPrintf("if (t%d.a == 0) discard;\n", n);
    }
  }
  // r0 starts with alpha 1 when stage 0's mode is 0, and with t0.a otherwise.
  body += ShaderPrintf("float4 r0 = float4(0, 0, 0, %s), r1 = 0;\n", StageMode(key, 0) == 0 ? "1" : "t0.a");
  CombinerContext context{key};
  body += EmitGeneralCombiners(context);
  // Both final-input words zero means no final combiner, so fog is blended directly over the
  // saturated r0.
  if (key.final_inputs_abcd != 0 || key.final_inputs_efg != 0) {
    body += EmitFinalCombiner(context);
  } else {
    body += "float4 outc = float4(lerp(fogin.rgb, saturate(r0.rgb), fogin.a), saturate(r0.a));\n";
  }
}

// Depth compare is checked before the kind. An unbound stage yields white, so a stage statement
// that still uses it sees 1. The division by w happens only for stages in projective_mask.
std::string FixedFetch(const PixelKey& key, const StageContext& s) {
  const int n = s.stage;
  if (s.info.depth_compare != 0) return EmitShadowSample(s, ShaderPrintf("tc%d.z / tc%d.w", n, n));
  switch (s.info.kind) {
    case 0: return ShaderPrintf("float4 t%d = float4(1,1,1,1);\n", n);
    case 2: return ShaderPrintf("float4 t%d = tex%d.Sample(smp%d, tc%d.xyz);\n", n, n, n, n);
    case 3: {
      std::string hooked = s.hooks.CubeSampleText(s.info, n, ShaderPrintf("tc%d.xyz", n));
      if (!hooked.empty()) return Fetch(n, hooked);
      return ShaderPrintf("float4 t%d = tex%d.Sample(smp%d, tc%d.xyz);\n", n, n, n, n);
    }
    default: {
      const bool projective = (key.projective_mask >> n) & 1;
      const std::string coords =
          projective ? ShaderPrintf("tc%d.xy / tc%d.w", n, n) : ShaderPrintf("tc%d.xy", n);
      const std::string uv = ScaleTexcoord(s, coords);
      if (s.info.flags & kStageSpread) {
        return ShaderPrintf("float4 t%d = spreadtap(tex%d, smp%d, %s, spread[%d], %s);\n", n, n, n, uv.c_str(), n,
                            s.hooks.SpreadScaleText(s.info).c_str());
      }
      return ShaderPrintf("float4 t%d = tex%d.Sample(smp%d, %s);\n", n, n, n, uv.c_str());
    }
  }
}

// Stages run in order until the first colour op below 2, the same stopping test used by
// BuildPixelKey. Each stage's alpha kill follows its own fetch and precedes its stage statement.
// Afterwards v1.rgb is added and clamped, and fog is blended.
void EmitFixedFunctionBody(std::string& body, const PixelKey& key, const ShaderHooks& hooks) {
  body += "float4 cur = v0, tmp = 0;\n";
  for (int n = 0; n < 4; ++n) {
    const FixedStageRecord& record = key.stages[n];
    if (record.colour_op < 2) break;
    StageContext s{hooks, key.stage_textures[n], n};
    body += FixedFetch(key, s);
    body += hooks.AfterSampleText(s.info, n);
    if ((key.alpha_kill_mask >> n) & 1) body += ShaderPrintf("if (t%d.a == 0) discard;\n", n);
    body += EmitTextureStageStatement(record, n);
  }
  body += "cur.rgb = saturate(cur.rgb + v1.rgb);\n";
  body += "float4 outc = float4(lerp(fogin.rgb, cur.rgb, fogin.a), cur.a);\n";
}

// All four texture and sampler pairs are declared on registers t<n> and s<n>, whether or not a
// stage uses them. Depth compare takes precedence over the kind.
void EmitDeclarations(std::string& frame, const PixelKey& key) {
  for (int n = 0; n < 4; ++n) {
    const StageTextureInfo& info = key.stage_textures[n];
    const char* texture = "Texture2D";
    const char* sampler = "SamplerState";
    if (info.depth_compare != 0) {
      texture = "Texture2D<float>";
      sampler = "SamplerComparisonState";
    } else if (info.kind == 2) {
      texture = "Texture3D";
    } else if (info.kind == 3) {
      texture = "TextureCube";
    }
    frame += ShaderPrintf("%s tex%d : register(t%d);\n", texture, n, n);
    frame += ShaderPrintf("%s smp%d : register(s%d);\n", sampler, n, n);
  }
}

}  // namespace

void GeneratePixelShader(std::string& out, const PixelKey& key) {
  const ShaderHooks& hooks = ActiveShaderHooks();
  std::string frame = EmitShaderHeader();
  frame += hlsl::kSbyteHelper;
  frame += hooks.ShadowHelperText();
  frame += hlsl::kSpreadtapAlphatestHelpers;
  EmitDeclarations(frame, key);
  frame += "float4 main(VOut i, bool front : SV_IsFrontFace) : SV_Target {\n";
  frame += "    float4 tc0 = i.tc0, tc1 = i.tc1, tc2 = i.tc2, tc3 = i.tc3;\n";
  frame += key.two_sided_colour ? "    float4 v0 = front ? i.d0 : i.b0, v1 = front ? i.d1 : i.b1;\n"
                                : "    float4 v0 = i.d0, v1 = i.d1;\n";
  // When misc.w is 0, the later additions of v1.rgb contribute nothing.
  frame += "    if (misc.w == 0) v1 = float4(0, 0, 0, 1);\n";
  // fogin.a of 1 keeps the shaded colour and 0 gives the fog colour, because the bodies lerp from
  // fogin.rgb.
  frame += "    float4 fogin = float4(fogcolor.rgb, saturate(i.fogamt));\n";

  std::string body;
  if (key.programmable) {
    EmitProgrammableBody(body, key, hooks);
  } else {
    EmitFixedFunctionBody(body, key, hooks);
  }
  if (key.alpha_test) body += "alphatest(outc.a);\n";
  body += hooks.FinalColourText();
  body += "return outc;\n";
  body += "}\n";

  frame += body;
  // Unstretch rewrites the fully assembled text, header included.
  out = key.unstretch ? ApplyUnstretch(frame) : std::move(frame);
}

}  // namespace gpu
