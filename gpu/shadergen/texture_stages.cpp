/*
 * Turns one fixed-function texture stage record into an HLSL statement. StageArgText renders each
 * argument code, and EmitTextureStageOps combines the rendered arguments according to the
 * operation code. EmitTextureStageStatement then saturates the colour and alpha results and stores
 * them in cur or tmp. Colour arguments end in .rgb and alpha ones in .a, and the operations rely
 * on that suffix.
 */
#include "gpu/shadergen/texture_stages.h"

#include "gpu/shadergen/hlsl_frame.h"

namespace gpu {

std::string StageArgText(uint32_t code, int stage, bool alpha) {
  std::string text;
  // The low four bits pick the register; code 1 and codes 6 to 15 read cur.
  switch (code & 15) {
    case 0: text = "v0"; break;
    case 2: text = ShaderPrintf("t%d", stage); break;
    case 3: text = "tfactor"; break;
    case 4: text = "v1"; break;
    case 5: text = "tmp"; break;
    default: text = "cur"; break;
  }
  // Replicate is applied before complement: code 0x32 on stage 1 gives ((1 - (t1).aaaa)).rgb.
  if (code & 0x20) text = "(" + text + ").aaaa";
  if (code & 0x10) text = "(1 - " + text + ")";
  return "(" + text + ")" + (alpha ? ".a" : ".rgb");
}

std::string EmitTextureStageOps(uint32_t op, const std::string& a1, const std::string& a2,
                                const std::string& a0, int stage, bool alpha) {
  // Argument 1 without ".rgb", to read its alpha.
  const std::string b1 = a1.size() >= 4 ? a1.substr(0, a1.size() - 4) : a1;
  // Unlisted codes, such as 0, 1 and 17, keep the current value.
  switch (op) {
    case 2: return a1;
    case 3: return a2;
    case 4: return a1 + " * " + a2;
    case 5: return a1 + " * " + a2 + " * 2";
    case 6: return a1 + " * " + a2 + " * 4";
    case 7: return a1 + " + " + a2;
    case 8: return a1 + " + " + a2 + " - 0.5";
    case 9: return "(" + a1 + " + " + a2 + " - 0.5) * 2";
    case 10: return a1 + " - " + a2;
    case 11: return a1 + " + " + a2 + " * (1 - " + a1 + ")";
    case 12: return "lerp(" + a2 + ", " + a1 + ", v0.a)";
    case 13: return "lerp(" + a2 + ", " + a1 + ", cur.a)";
    case 14: return ShaderPrintf("lerp(%s, %s, t%d.a)", a2.c_str(), a1.c_str(), stage);
    case 15: return "lerp(" + a2 + ", " + a1 + ", tfactor.a)";
    case 16: return ShaderPrintf("%s + %s * (1 - t%d.a)", a1.c_str(), a2.c_str(), stage);
    // For alpha, ops 18 to 21 pass argument 1 through unchanged. The colour branches read the
    // alpha of b1, which is argument 1 with its four-character .rgb suffix cut, so (v0).rgb
    // becomes (v0) and then (v0).a.
    case 18: return alpha ? a1 : a1 + " + " + a2 + " * " + b1 + ".a";
    case 19: return alpha ? a1 : a1 + " * " + a2 + " + " + b1 + ".a";
    case 20: return alpha ? a1 : a1 + " + " + a2 + " * (1 - " + b1 + ".a)";
    case 21: return alpha ? a1 : "(1 - " + a1 + ") * " + a2 + " + " + b1 + ".a";
    case 22:
      if (alpha) {
        // Alpha arguments are scalars, so each is widened to a float3 for dot.
        return ShaderPrintf("saturate(dot((%s - 0.5) * 2, (%s - 0.5) * 2))", ("float3(" + a1 + ",0,0)").c_str(),
                            ("float3(" + a2 + ",0,0)").c_str());
      }
      return ShaderPrintf("saturate(dot((%s - 0.5) * 2, (%s - 0.5) * 2))", a1.c_str(), a2.c_str());
    case 23: return a0 + " + " + a1 + " * " + a2;
    case 24: return "lerp(" + a2 + ", " + a1 + ", " + a0 + ")";
    default: return alpha ? "cur.a" : "cur.rgb";
  }
}

std::string EmitTextureStageStatement(const FixedStageRecord& r, int stage) {
  const std::string colour =
      EmitTextureStageOps(r.colour_op, StageArgText(r.colour_arg1, stage, false),
                          StageArgText(r.colour_arg2, stage, false),
                          StageArgText(r.colour_arg0, stage, false), stage, false);
  // Alpha ops below 2 keep the current alpha, and their arguments are never rendered.
  const std::string alpha =
      r.alpha_op < 2 ? std::string("cur.a")
                     : EmitTextureStageOps(r.alpha_op, StageArgText(r.alpha_arg1, stage, true),
                                           StageArgText(r.alpha_arg2, stage, true),
                                           StageArgText(r.alpha_arg0, stage, true), stage, true);
  // Result code 5 writes tmp; any other code writes cur.
  return ShaderPrintf("{ float3 c3 = saturate(%s); float c1 = saturate(%s); %s = float4(c3, c1); }\n",
                      colour.c_str(), alpha.c_str(), r.result_arg == 5 ? "tmp" : "cur");
}

}  // namespace gpu
