/*
 * Turns guest device state into a 24-byte key, and the key into HLSL text for a fixed-function
 * vertex shader. BuildFixedVertexKey packs lighting flags, material colour sources, per-light
 * types and per-stage texture-coordinate words. GenerateFixedVertexShader reads only that key, the
 * attribute mask and the pretransformed flag. It emits the shared header, helpers, inputs and
 * preamble, then either a pass-through body or a transform, lighting and texture-coordinate body,
 * and ends with the matching epilogue. Inputs the mask does not feed are replaced by constant
 * defaults.
 */
#include "gpu/shadergen/fixed_vertex.h"

#include "gpu/shadergen/hlsl_frame.h"
#include "gpu/shadergen/hlsl_texts.h"
#include "gpu/shadergen/vertex_wrap.h"

namespace gpu {
namespace {

// Render states and texture-stage states read here.
constexpr int kRsLighting = 102;
constexpr int kRsSpecular = 103;
constexpr int kRsLocalViewer = 104;
constexpr int kRsColourVertex = 105;
constexpr int kRsSpecularSource = 110;
constexpr int kRsDiffuseSource = 111;
constexpr int kRsAmbientSource = 112;
constexpr int kRsEmissiveSource = 113;
constexpr int kRsNormalizeNormals = 142;
constexpr int kTssTransformFlags = 21;
constexpr int kTssTexCoordIndex = 28;

constexpr uint32_t kLightingOn = 1u << 0;
constexpr uint32_t kSpecularOn = 1u << 1;
constexpr uint32_t kLocalViewer = 1u << 2;
constexpr uint32_t kNormalize = 1u << 3;

unsigned DeclaredComponentCount(uint32_t type) {
  // Types under 0x10 give 2 components, 0x16 or above 0x4F give 3, and 0x40 to 0x4F give 4. The
  // rest of 0x10 to 0x3F give the high nibble: 0x22 gives 2 and 0x32 gives 3.
  if (type < 0x10) return 2;
  if (type == 0x16 || type > 0x4F) return 3;
  if (type < 0x40) return type >> 4;
  return 4;
}

unsigned FvfComponentCount(uint32_t fvf, unsigned set) {
  // Two bits per coordinate set, starting at bit 16, pick 2, 3, 4 or 1 components: set 1 with bits
  // 18 and 19 equal to 01 has 3.
  static const unsigned kCounts[4] = {2, 3, 4, 1};
  return kCounts[(fvf >> (16 + 2 * set)) & 3];
}

bool Fed(uint16_t mask, int reg) { return (mask >> reg) & 1; }

std::string InputText(uint16_t mask, int reg, const char* missing) {
  return Fed(mask, reg) ? ShaderPrintf("i.v%d", reg) : std::string(missing);
}

std::string TexCoordText(uint16_t mask, unsigned set) {
  return InputText(mask, 9 + static_cast<int>(set), "float4(0,0,0,1)");
}

std::string MaterialTerm(unsigned source, uint16_t mask, const char* material) {
  // Source 1 takes the colour from input register 3 and source 2 from register 4. Any other
  // source, or a register the mask does not feed, falls back to the material constant.
  if (source == 1 && Fed(mask, 3)) return "i.v3";
  if (source == 2 && Fed(mask, 4)) return "i.v4";
  return material;
}

void EmitLight(std::string& out, int k, unsigned type, bool specular) {
  // Each light owns seven constants starting at lt[7k]. Offsets 0 to 2 are the colours added into
  // ld, ls and la. Offset 3 is the position, with the range in w; offset 4 is the direction, with
  // the cone exponent in w. Offset 5 holds the attenuation factors and offset 6 the cone
  // thresholds. Light 7 ends at lt[55], which fits lt[56].
  const int i = 7 * k;
  out += "    {\n";
  out += "        float3 l;\n";
  out += "        float att = 1;\n";
  // Type 3 lights from a fixed direction with attenuation 1. Other types use the vector to the
  // light, attenuated by 1 / (x + y·d + z·d²) and by zero beyond the range in w.
  if (type == 3) {
    out += ShaderPrintf("        l = -normalize(lt[%d].xyz);\n", i + 4);
  } else {
    out += ShaderPrintf("        float3 d = lt[%d].xyz - vp;\n", i + 3);
    out += "        float dist = length(d);\n";
    out += "        l = d / max(dist, 1e-6);\n";
    out += ShaderPrintf(
        "        att = dist > lt[%d].w ? 0 : 1 / max(lt[%d].x + lt[%d].y * dist + lt[%d].z * dist * dist, 1e-6);\n",
        i + 3, i + 5, i + 5, i + 5);
  }
  // Type 2 also applies a cone factor: 1 above the threshold in x, 0 at or below y, and in between
  // a power of rho's position within that band.
  if (type == 2) {
    out += ShaderPrintf("        float rho = dot(-l, normalize(lt[%d].xyz));\n", i + 4);
    out += ShaderPrintf(
        "        att *= rho > lt[%d].x ? 1 : rho <= lt[%d].y ? 0 : pow(saturate((rho - lt[%d].y) / (lt[%d].x - lt[%d].y)), lt[%d].w);\n",
        i + 6, i + 6, i + 6, i + 6, i + 6, i + 4);
  }
  out += ShaderPrintf("        la += att * lt[%d].rgb;\n", i + 2);
  out += "        float nl = dot(vn, l);\n";
  out += ShaderPrintf("        ld += att * lt[%d].rgb * max(nl, 0);\n", i);
  if (specular) {
    out += ShaderPrintf(
        "        if (nl > 0) ls += att * lt[%d].rgb * pow(max(dot(vn, normalize(l + eye)), 0), mat[4].x);\n",
        i + 1);
  }
  out += "    }\n";
}

void EmitLighting(std::string& out, const FixedVertexKey& key, uint16_t mask) {
  const uint32_t w = key.lighting;
  out += "    float4 md = " + MaterialTerm((w >> 8) & 3, mask, "mat[0]") +
         ", ms = " + MaterialTerm((w >> 10) & 3, mask, "mat[2]") +
         ", ma = " + MaterialTerm((w >> 12) & 3, mask, "mat[1]") +
         ", me = " + MaterialTerm((w >> 14) & 3, mask, "mat[3]") + ";\n";
  out += "    float3 la = 0, ld = 0, ls = 0;\n";
  out += (w & kLocalViewer) ? "    float3 eye = -normalize(vp);\n" : "    float3 eye = float3(0, 0, 1);\n";
  const bool specular = w & kSpecularOn;
  // Two type bits per light in key.lights; type 0 emits no text, so lights left out of the key add
  // nothing to the shader.
  for (int k = 0; k < 8; ++k) {
    unsigned type = (key.lights >> (2 * k)) & 3;
    if (type != 0) EmitLight(out, k, type, specular);
  }
  out += "    oD0 = float4(me.rgb + ma.rgb * (amb.rgb + la) + md.rgb * ld, md.a);\n";
  out += specular ? "    oD1 = float4(ms.rgb * ls, ms.a);\n" : "    oD1 = float4(0,0,0,0);\n";
}

void EmitTextureStage(std::string& out, int s, uint32_t word, uint16_t mask) {
  // Stage word layout from BuildFixedVertexKey: bits 0-1 are the coordinate set, 4-6 the
  // generation mode, 8-10 the transform count, bit 11 the projected flag and 12-14 the component
  // count.
  const unsigned set = word & 3;
  const unsigned mode = (word >> 4) & 7;
  const unsigned count = (word >> 8) & 7;
  const bool projected = (word >> 11) & 1;
  const unsigned components = (word >> 12) & 7;
  const std::string t = TexCoordText(mask, set);
  std::string v;
  switch (mode) {
    case 1: v = "float4(vn, 1)"; break;
    case 2: v = "float4(vp, 1)"; break;
    case 3: v = "float4(reflect(normalize(vp), vn), 1)"; break;
    default:
      // The real components are followed by a 1 and then zeros: a two-component set becomes (u, v,
      // 1, 0), and four components pass unchanged.
      switch (components) {
        case 1: v = "float4(" + t + ".x, 1, 0, 0)"; break;
        case 2: v = "float4(" + t + ".xy, 1, 0)"; break;
        case 3: v = "float4(" + t + ".xyz, 1)"; break;
        default: v = t; break;
      }
  }
  if (count == 0) {
    out += ShaderPrintf("    oT%d = %s;\n", s, (mode == 0 ? t : v).c_str());
    return;
  }
  out += "    {\n";
  out += ShaderPrintf("        float4 tc = mul(%s, tm[%d]);\n", v.c_str(), s);
  if (projected) {
    // A projected output takes w from component count - 1, capped at tc[3]: a count of 3 gives (x,
    // y, z, z).
    out += ShaderPrintf("        oT%d = float4(tc.xy, tc.z, tc[%u]);\n", s, (count < 4 ? count : 4) - 1);
  } else {
    out += ShaderPrintf("        oT%d = float4(tc.xy, %s, 1);\n", s, count >= 3 ? "tc.z" : "0");
  }
  out += "    }\n";
}

}  // namespace

FixedVertexKey BuildFixedVertexKey(const DeviceState& state) {
  FixedVertexKey key;
  const auto& rs = state.render_states;
  // With lighting off, the lighting and lights words stay 0, so keys hashed as raw bytes do not
  // split on unused light state.
  if (rs[kRsLighting] != 0) {
    key.lighting = kLightingOn;
    if (rs[kRsSpecular] != 0) key.lighting |= kSpecularOn;
    if (rs[kRsLocalViewer] != 0) key.lighting |= kLocalViewer;
    if (rs[kRsNormalizeNormals] != 0) key.lighting |= kNormalize;
    if (rs[kRsColourVertex] != 0) {
      key.lighting |= (rs[kRsDiffuseSource] & 3) << 8;
      key.lighting |= (rs[kRsSpecularSource] & 3) << 10;
      key.lighting |= (rs[kRsAmbientSource] & 3) << 12;
      key.lighting |= (rs[kRsEmissiveSource] & 3) << 14;
    }
    for (int k = 0; k < 8; ++k) {
      if ((state.light_enable >> k) & 1) key.lights |= (state.lights[k].type & 3) << (2 * k);
    }
  }
  // Component counts come from the declaration's attribute 9 + set when a shader object exists and
  // bit 0 of its handle is set; otherwise the handle itself is read by FvfComponentCount.
  const bool declared = state.vertex_shader && (state.vertex_shader_handle & 1);
  for (int s = 0; s < 4; ++s) {
    const uint32_t index = state.texture_stage_states[s][kTssTexCoordIndex];
    const uint32_t transform = state.texture_stage_states[s][kTssTransformFlags];
    const unsigned set = index & 3;
    const unsigned components =
        declared ? DeclaredComponentCount(state.vertex_shader->attributes[9 + set].type)
                 : FvfComponentCount(state.vertex_shader_handle, set);
    uint32_t word = set;
    word |= ((index >> 16) & 7) << 4;
    word |= (transform & 7) << 8;
    if (transform & 0x100) word |= 1u << 11;
    word |= components << 12;
    key.stages[s] = word;
  }
  return key;
}

std::string GenerateFixedVertexShader(uint16_t attribute_mask, bool pretransformed,
                                      uint64_t class_word, const FixedVertexKey& key) {
  const std::string p = InputText(attribute_mask, 0, "float4(0,0,0,1)");
  const std::string n = InputText(attribute_mask, 2, "float4(0,0,0,0)");
  const std::string d0 = InputText(attribute_mask, 3, "float4(1,1,1,1)");
  const std::string d1 = InputText(attribute_mask, 4, "float4(0,0,0,0)");
  const std::string f = InputText(attribute_mask, 5, "float4(0,0,0,0)");

  std::string out = EmitShaderHeader();
  out += hlsl::kVertexHelperLibrary;
  out += EmitVertexInputs(attribute_mask, class_word);
  out += hlsl::kVertexPreamble;

  // Pretransformed positions are already in target pixels. w becomes 1 / rhw.w, or 1 when that is
  // 0; z is divided by surf.z; and texture coordinates pass through untransformed.
  // kProgramEpilogue then maps these to clip space.
  if (pretransformed) {
    out += "    float4 rhw = " + p + ";\n";
    out += "    float w = rhw.w == 0 ? 1 : 1 / rhw.w;\n";
    out += "    oPos = float4(rhw.xy, rhw.z / surf.z, w);\n";
    out += "    oD0 = " + d0 + ";\n";
    out += "    oD1 = " + d1 + ";\n";
    out += "    oB0 = oD0;\n";
    out += "    oB1 = oD1;\n";
    for (int s = 0; s < 4; ++s) {
      out += ShaderPrintf("    oT%d = %s;\n", s, TexCoordText(attribute_mask, key.stages[s] & 3).c_str());
    }
    out += "    oFog = " + f + ";\n";
    out += hlsl::kProgramEpilogue;
    return out;
  }

  out += "    float4 ip = float4(" + p + ".xyz, 1);\n";
  out += "    precise float4 cp = mul(ip, wvp);\n";
  out += "    float3 vp = mul(ip, wv).xyz;\n";
  // The normal uses w 0, so the matrix's translation is ignored. Normalising is skipped for a zero
  // vector, which would otherwise give NaN.
  out += "    float3 vn = mul(float4(" + n + ".xyz, 0), wvn).xyz;\n";
  if (key.lighting & kNormalize) out += "    vn = dot(vn, vn) > 0 ? normalize(vn) : vn;\n";
  if (key.lighting & kLightingOn) {
    EmitLighting(out, key, attribute_mask);
  } else {
    out += "    oD0 = " + d0 + ";\n";
    out += "    oD1 = " + d1 + ";\n";
  }
  out += "    oB0 = oD0;\n";
  out += "    oB1 = oD1;\n";
  for (int s = 0; s < 4; ++s) EmitTextureStage(out, s, key.stages[s], attribute_mask);
  out += "    oFog = " + f + ";\n";
  out += hlsl::kFixedEpilogue;
  return out;
}

}  // namespace gpu
