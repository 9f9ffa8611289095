/*
 * HLSL fragments that the generators concatenate into whole shaders. The header pair declares the
 * output structure and both constant buffers, leaving the DC block open between them for hook
 * constants. The helper texts supply functions the bodies call. The preamble opens main's locals
 * with default outputs, and each epilogue maps those outputs into VOut and closes main. Several
 * texts end mid-expression and only compile together with their partner.
 */
#include "gpu/shadergen/hlsl_texts.h"

namespace gpu::hlsl {

const std::string_view kHeaderHead = R"hlsl(
struct VOut {
    float4 pos : SV_Position;
    float4 d0 : COLOR0;
    float4 d1 : COLOR1;
    float4 b0 : COLOR2;
    float4 b1 : COLOR3;
    float4 tc0 : TEXCOORD0;
    float4 tc1 : TEXCOORD1;
    float4 tc2 : TEXCOORD2;
    float4 tc3 : TEXCOORD3;
    float fogamt : TEXCOORD4;
};
cbuffer VC : register(b0) { float4 c[192]; };
cbuffer DC : register(b1) {
    float4 surf;
    float4 fogp;
    float4 fogcolor;
    float4 misc;
    float4 pc[18];
    float4 tfactor;
    float4 texsize[4];
    float4 bumpmat[4];
    float4 bumplum[4];
    float4x4 wvp;
)hlsl";

// lt holds eight lights of seven constants each. mat holds four colours plus the specular power in
// mat[4].x, matching how the fixed-function generator indexes them.
const std::string_view kHeaderTail = R"hlsl(    float4 spread[4];
    float4x4 wv;
    float4x4 wvn;
    float4x4 tm[4];
    float4 mat[5];
    float4 amb;
    float4 lt[56];
    float4 rtshift_x;
    float4 rtshift_y;
    float4 zparams;
    float4 jitter;
};
)hlsl";

// Ends inside the SampleCmpLevelZero call; the caller appends the comparison value. mx is 65535
// for format 2 and 16777215 otherwise, so a z of 32767.5 in format 2 compares at 0.5.
const std::string_view kShadowHead = R"hlsl(// the sampler compares, a linear filter blends the four results like the console does
float4 shadow(Texture2D<float> t, SamplerComparisonState s, float2 uv, float z, int fmt, float2 px, float2 size) {
    float mx = fmt == 2 ? 65535.0 : 16777215.0;
    return t.SampleCmpLevelZero(s, uv, )hlsl";

const std::string_view kShadowTail = R"hlsl().xxxx;
}
)hlsl";

// mac_mul gives 0 in each component where either factor is 0, even if the other is infinite.
// mac_arl adds 1e-3 before flooring, so 2.9999 becomes 3. fogfactor picks its mode by fogp.w: 3 is
// linear from x to y (x 10, y 110 and d 60 give 0.5), 1 and 2 are exponential with density z, and
// anything else gives 1.
const std::string_view kVertexHelperLibrary = R"hlsl(
float4 mac_mul(float4 a, float4 b) { return (a == 0 || b == 0) ? (float4)0 : a * b; }
int mac_arl(float v) { return (int)floor(v + 1e-3); }
// magnitude clamped between 1 / 2^64 and 2^64, sign kept
float magclamp(float v) { float m = clamp(abs(v), 5.42101e-20, 1.84467e+19); return v < 0 ? -m : m; }
float4 ilu_rcp(float v) { return (1.0 / v).xxxx; }
float4 ilu_rcc(float v) { return magclamp(1.0 / v).xxxx; }
float4 ilu_rsq(float v) { return v == 0 ? (1.#INF).xxxx : (rsqrt(abs(v))).xxxx; }
// 2^floor(v), fraction, 2^v
float4 ilu_exp(float v) {
    float whole = floor(v);
    return float4(exp2(whole), v - whole, exp2(v), 1);
}
// exponent, mantissa, log2 of |v|; zero logs to negative infinity
float4 ilu_log(float v) {
    float mag = abs(v), l2 = log2(mag), ex = floor(l2);
    return mag == 0 ? float4(-1.#INF, 1, -1.#INF, 1) : float4(ex, mag / exp2(ex), l2, 1);
}
// power clamped to 128 less 1/256
float4 ilu_lit(float4 s) {
    const float cap = 127.99609375;
    float diffuse = max(s.x, 0);
    float spec = exp2(clamp(s.w, -cap, cap) * log2(max(s.y, 0)));
    return float4(1, diffuse, diffuse > 0 ? spec : 0, 1);
}
float fogfactor(float d) {
    if (fogp.w == 3) return (fogp.y - d) / (fogp.y - fogp.x);
    if (fogp.w == 1) return exp(-d * fogp.z);
    if (fogp.w == 2) return exp(-(d * fogp.z) * (d * fogp.z));
    return 1;
}
)hlsl";

const std::string_view kSbyteHelper = R"hlsl(
// unorm to byte b, less lo under 128 or hi from 128, over d
float3 sbyte(float3 u, float lo, float hi, float d) { float3 b = u * 255; return (b - (b >= 128 ? hi : lo)) / d; }
)hlsl";

// spreadtap averages an n×n grid of taps, with n from w.z, centred on uv and spaced by w.xy: n 2
// samples at ±0.5 steps. Each tap's colour is scaled by m and clamped before averaging; alpha is
// not. alphatest rounds alpha to 0-255 and compares it with misc.x using the function in misc.y: 0
// never passes, 1 to 6 compare, and 7 or more always pass.
const std::string_view kSpreadtapAlphatestHelpers = R"hlsl(float4 spreadtap(Texture2D t, SamplerState s, float2 uv, float4 w, float m) {
    float4 c = 0;
    int n = (int)w.z;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            float4 v = t.SampleLevel(s, uv + w.xy * (float2(x, y) - (n - 1) * 0.5), 0);
            c += float4(saturate(v.rgb * m), v.a);
        }
    return c / (n * n);
}
void alphatest(float a) {
    int f = (int)misc.y;
    int v = (int)round(a * 255), r = (int)misc.x;
    bool ok = f == 0 ? false : f == 1 ? v < r : f == 2 ? v == r : f == 3 ? v <= r : f == 4 ? v > r : f == 5 ? v != r : f == 6 ? v >= r : true;
    if (!ok) discard;
}
)hlsl";

// Outputs start as opaque black colours, zero fog, point size 1 and (0,0,0,1) coordinates, so any
// output the body leaves unset keeps these values.
const std::string_view kVertexPreamble = R"hlsl(
    int a0 = 0;
    // precise: EQUAL depth passes need bit exact positions
    precise float4 R0 = 0, R1 = 0, R2 = 0, R3 = 0, R4 = 0, R5 = 0, R6 = 0, R7 = 0, R8 = 0, R9 = 0, R10 = 0, R11 = 0;
    precise float4 oPos = 0;
    precise float4 clip_zv = 0, clip_zr = 0, clip_wv = 1, clip_wr = 0;  // the vector and row of each dp4
    float4 oD0 = float4(0, 0, 0, 1), oD1 = 0, oB0 = float4(0, 0, 0, 1), oB1 = 0, oFog = 0, oPts = 1;
    float4 oT0 = float4(0, 0, 0, 1), oT1 = float4(0, 0, 0, 1), oT2 = float4(0, 0, 0, 1), oT3 = float4(0, 0, 0, 1);
)hlsl";

// Maps pixel positions to clip space. With surf.x 640, x 320 becomes 0 and x 0 becomes -1. y is
// flipped, and xyz are multiplied by w to undo the later divide. A coordinate within 1e-3 of surf
// - 0.5 is first moved onto the edge.
const std::string_view kProgramEpilogue = R"hlsl(
    VOut o;
    precise float4 p = oPos;
    // w 0 is screen space; clamped to 2^-64 its clip coordinates near 1e-20 lose draws on AMD, w 1 draws the same
    p.w = p.w == 0 ? 1 : magclamp(p.w);
    precise float4 q;
    // full screen passes drawn half a pixel up-left for the console's integer pixel centers stop half a pixel short
    // of the far edges on D3D12's, which upscaled leaves the last host columns and rows undrawn
    // surf.w set: a point, which stays put since pulled out it would leave the target
    if (surf.w == 0 && abs(p.x - (surf.x - 0.5)) < 1e-3) p.x = surf.x;
    if (surf.w == 0 && abs(p.y - (surf.y - 0.5)) < 1e-3) p.y = surf.y;
    q.x = p.x * 2 / surf.x - 1;
    q.y = 1 - p.y * 2 / surf.y;
    q.z = p.z * surf.z;
    q.xyz *= p.w;
    q.w = p.w;
    // w - z of one vector's dp4s as one dot keeps the near plane's offset; then the viewport's z scale and offset
    precise float wz = q.w - q.z;
    if (all(clip_zv == clip_wv)) {
        float scale = c[58].z * surf.z;
        wz = scale * dot(clip_wv, clip_wr - clip_zr) + q.w * (1 - scale - c[59].z * surf.z);
    }
    o.pos = q;
    o.d0 = saturate(oD0);
    o.d1 = saturate(oD1);
    o.b0 = saturate(oB0);
    o.b1 = saturate(oB1);
    o.tc0 = oT0;
    o.tc1 = oT1;
    o.tc2 = oT2;
    o.tc3 = oT3;
    o.fogamt = fogfactor(oFog.x);
    return o;
}
)hlsl";

// Converts cp to pixels to find the same half-pixel-short edges, then sets that coordinate to ±w,
// the clip-space edge. Fog uses the absolute clip z.
const std::string_view kFixedEpilogue = R"hlsl(
    VOut o;
    // like the pretransformed ones, target sized passes end half a console pixel short of the far edges
    float2 sp = (float2(cp.x, -cp.y) / cp.w + 1) * 0.5 * surf.xy;
    if (surf.w == 0 && abs(sp.x - (surf.x - 0.5)) < 1e-3) cp.x = cp.w;
    if (surf.w == 0 && abs(sp.y - (surf.y - 0.5)) < 1e-3) cp.y = -cp.w;
    o.pos = cp;
    o.d0 = saturate(oD0);
    o.d1 = saturate(oD1);
    o.b0 = o.d0;
    o.b1 = o.d1;
    o.tc0 = oT0;
    o.tc1 = oT1;
    o.tc2 = oT2;
    o.tc3 = oT3;
    o.fogamt = fogfactor(abs(cp.z));
    return o;
}
)hlsl";

// Sign-extends an 11-bit x from bits 0-10, an 11-bit y from bits 11-21 and a 10-bit z from bits
// 22-31, then divides by 1023 or 511. An x of 1023 gives 1, and the most negative values clamp to
// -1.
const std::string_view kUnpackNp3Function = R"hlsl(float4 UnpackNp3(uint u) {
    int3 v = int3(int(u << 21) >> 21, int(u << 10) >> 21, int(u) >> 22);
    return float4(max(float3(v) / float3(1023, 1023, 511), -1), 1);
}
)hlsl";

const std::string_view kReversedClipFunction = R"hlsl(float ReversedClip(float wz, float w) {
    if (zparams.x != 0) return zparams.x * (zparams.y - (w + zparams.z));
    return wz - zparams.z * w;
}
)hlsl";

const std::string_view kUnstretchFunction = R"hlsl(float4 unstretch(float4 t, float4 e) {
    float2 d = e.zw - e.xy, g = float2(ddx(e.x), ddy(e.y));
    return t + (d.x ? d.x / g.x * ddx(t) : 0) + (d.y ? d.y / g.y * ddy(t) : 0);
}
)hlsl";

// Expands a point into a four-vertex strip one console pixel wide, centred on the point and
// ordered top-left, top-right, bottom-left, bottom-right. The left and top edges reach further out
// by the amount in back.
const std::string_view kPointGeometryBody = R"hlsl(
[maxvertexcount(4)]
void main(point VOut v[1], inout TriangleStream<VOut> strip) {
    float2 half_pixel = v[0].pos.w / surf.xy;  // in clip units, the target spans 2 across surf.xy pixels
    // a target is read half a host pixel back (surf.w host pixels per console pixel): left and top reach that far
    float2 back = (0.5 - 1e-3) * 2 * half_pixel / surf.w;
    for (int i = 0; i < 4; i++) {
        VOut o = v[0];
        o.pos.x += (i & 1) ? half_pixel.x : -half_pixel.x - back.x;
        o.pos.y += (i & 2) ? -half_pixel.y : half_pixel.y + back.y;
        strip.Append(o);
    }
}
)hlsl";

}  // namespace gpu::hlsl
