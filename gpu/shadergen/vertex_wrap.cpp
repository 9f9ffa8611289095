/*
 * Builds the input half of generated vertex shaders and patches generated HLSL by splicing text at
 * exact marker strings. EmitVertexInputs uses the attribute mask, one bit per register, and the
 * class word, four bits per register, to declare inputs and convert raw ones to float4.
 * WrapVertexMain and ApplyUnstretch only take effect where their markers appear verbatim; a
 * missing marker skips just that edit.
 */
#include "gpu/shadergen/vertex_wrap.h"

#include "gpu/shadergen/hlsl_frame.h"
#include "gpu/shadergen/hlsl_texts.h"

namespace gpu {
namespace {

// Register n's class is nibble n: class word 0x4000 gives class 4 for register 3.
unsigned AttributeClassOf(uint64_t class_word, int reg) {
  return static_cast<unsigned>(class_word >> (4 * reg)) & 0xF;
}

const char* RawInputType(unsigned attribute_class) {
  switch (attribute_class) {
    case 2:
    case 3: return "int4";
    case 4: return "uint";
    default: return "float4";
  }
}

// Class 1 forces w to 1; class 5 moves the third component into w and sets z to 0; class 4 calls
// UnpackNp3.
std::string ConversionLine(unsigned attribute_class, int reg) {
  switch (attribute_class) {
    case 1: return ShaderPrintf("    i.v%d = float4(ri.v%d.xyz, 1);\n", reg, reg);
    case 2: return ShaderPrintf("    i.v%d = float4(ri.v%d);\n", reg, reg);
    case 3: return ShaderPrintf("    i.v%d = float4(float3(ri.v%d.xyz), 1);\n", reg, reg);
    case 4: return ShaderPrintf("    i.v%d = UnpackNp3(ri.v%d);\n", reg, reg);
    case 5: return ShaderPrintf("    i.v%d = float4(ri.v%d.xy, 0, ri.v%d.z);\n", reg, reg, reg);
    default: return ShaderPrintf("    i.v%d = ri.v%d;\n", reg, reg);
  }
}

bool Fed(uint16_t mask, int reg) { return (mask >> reg) & 1; }

}  // namespace

std::string EmitVertexInputs(uint16_t attribute_mask, uint64_t class_word) {
  std::string text;
  if (class_word == 0) {
    text += "struct VIn {\n";
    for (int n = 0; n < 16; ++n) {
      if (Fed(attribute_mask, n)) text += ShaderPrintf("    float4 v%d : ATTR%d;\n", n, n);
    }
    // With no attributes fed, the vertex index keeps VIn from being empty.
    if (attribute_mask == 0) text += "    uint id : SV_VertexID;\n";
    text += "};\n";
    text += "VOut main(VIn i) {\n";
    return text;
  }
  bool needs_unpack = false;
  text += "struct VRaw {\n";
  for (int n = 0; n < 16; ++n) {
    if (!Fed(attribute_mask, n)) continue;
    unsigned attribute_class = AttributeClassOf(class_word, n);
    needs_unpack |= attribute_class == 4;
    text += ShaderPrintf("    %s v%d : ATTR%d;\n", RawInputType(attribute_class), n, n);
  }
  text += "};\n";
  text += "struct VIn {\n";
  for (int n = 0; n < 16; ++n) {
    if (Fed(attribute_mask, n)) text += ShaderPrintf("    float4 v%d;\n", n);
  }
  text += "};\n";
  // UnpackNp3 is emitted once, and only when some fed register has class 4.
  if (needs_unpack) text += hlsl::kUnpackNp3Function;
  // The raw struct is converted into i, so the translated body can read i.vN as float4 in both
  // layouts.
  text += "VOut main(VRaw ri) {\n";
  text += "    VIn i;\n";
  for (int n = 0; n < 16; ++n) {
    if (Fed(attribute_mask, n)) text += ConversionLine(AttributeClassOf(class_word, n), n);
  }
  return text;
}

std::string InsertAfterFirst(const std::string& text, std::string_view marker,
                             std::string_view insert) {
  return InsertAroundFirst(text, marker, {}, insert);
}

// before goes just ahead of the first marker and after goes just behind it; later occurrences are
// left alone.
std::string InsertAroundFirst(const std::string& text, std::string_view marker,
                              std::string_view before, std::string_view after) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + before.size() + after.size());
  out.append(text, 0, at);
  out += before;
  out += marker;
  out += after;
  out.append(text, at + marker.size());
  return out;
}

std::string WrapVertexMain(const std::string& text) {
  // The q epilogue uses a wz that is already in the text, while the cp epilogue computes its own
  // wz from ip and wvp.
  std::string out = InsertAfterFirst(text, "    o.pos = q;\n",
                                     "    o.pos.xy += jitter.xy * q.w;\n"
                                     "    o.pos.z = ReversedClip(wz, q.w);\n");
  out = InsertAfterFirst(out, "    o.pos = cp;\n",
                         "    o.pos.xy += jitter.xy * cp.w;\n"
                         "    precise float wz = dot(ip, wvp._m03_m13_m23_m33 - wvp._m02_m12_m22_m32);\n"
                         "    o.pos.z = ReversedClip(wz, cp.w);\n");
  // The ReversedClip definition goes ahead of main, after both epilogue edits.
  return InsertAroundFirst(out, "VOut main(", hlsl::kReversedClipFunction, {});
}

std::string ApplyUnstretch(const std::string& text) {
  // One function serves both vertex and pixel text; any edit whose marker is absent from the given
  // text is skipped.
  std::string out = InsertAfterFirst(text, "    float fogamt : TEXCOORD4;\n",
                                     "    noperspective float4 e : TEXCOORD5;\n");
  out = InsertAroundFirst(out, "    if (surf.w == 0 && abs(p.x - (surf.x - 0.5)) < 1e-3) p.x = surf.x;\n",
                          "    o.e.xy = p.xy;\n", {});
  out = InsertAfterFirst(out, "    if (surf.w == 0 && abs(p.y - (surf.y - 0.5)) < 1e-3) p.y = surf.y;\n",
                         "    o.e.zw = p.xy;\n");
  out = InsertAroundFirst(out, "    o.pos = cp;\n",
                          "    o.e = float4(sp, (float2(cp.x, -cp.y) / cp.w + 1) * 0.5 * surf.xy);\n", {});
  out = InsertAroundFirst(out, "float4 main(VOut i, bool front", hlsl::kUnstretchFunction, {});
  for (int n = 0; n < 4; ++n) {
    // Only the first use of each coordinate is wrapped: i.tc1 becomes unstretch(i.tc1, i.e).
    out = InsertAroundFirst(out, ShaderPrintf("i.tc%d", n), "unstretch(", ", i.e)");
  }
  return out;
}

std::string GeneratePointSpriteShader() {
  std::string text = EmitShaderHeader();
  text += hlsl::kPointGeometryBody;
  return text;
}

}  // namespace gpu
