/*
 * HLSL source texts kept as raw string literals: one graphics source whose full-screen vertex
 * shader pairs with seven pixel shaders, and one compute source for the temporal preparation pass.
 * The pixel shaders read the image at t0 and, when GAMMA_RAMP is defined, remap their output
 * through the ramp texture at t1; every pixel shader except the EASU one ends in Finish. The
 * cbuffer layouts mirror SpatialCB (three float4, 48 bytes) and PrepCB (two row-major matrices
 * plus eight 32-bit values, 160 bytes) in the suite header, so a field change has to be made on
 * both sides.
 */
#include "upscale/spatial_shaders.h"

namespace upscale {

// vs_fullscreen needs no vertex buffer: vertex 0 lands at clip (-1,1) with uv (0,0), vertex 1 at
// (3,1) with uv (2,0), vertex 2 at (-1,-3) with uv (0,2), so after clipping one triangle covers
// the screen with uv 0 to 1. Finish saturates and then samples the ramp at (c*255+0.5)/256, which
// puts 0 and 1 on the centres of the first and last texel of a 256-texel row. Bicubic5 folds the
// 4x4 Catmull-Rom kernel into five bilinear fetches by dropping the four corner taps and dividing
// by the remaining weights' sum. EASU clamps its 12-tap result to the central 2x2 texels' min and
// max.
const char kSpatialGraphicsSource[] = R"hlsl(
// Nothing here branches on a constant: Mesa 22.3's lavapipe specialises a
// shader that does on the constants' values, compiling a fresh copy each
// time the pipeline is bound (every frame) and never freeing it. So the
// gamma ramp is compiled in (GAMMA_RAMP defined), not switched.
cbuffer SpatialCB : register(b0) {
  float4 SrcInfo;  // width, height, 1/width, 1/height
  float4 DstInfo;
  float4 Params;   // x sharpness, y gamma-ramp switch (applied by the pipeline choice)
};
Texture2D<float4> Source : register(t0);
Texture2D<float4> GammaRamp : register(t1);
SamplerState LinearClamp : register(s0);
SamplerState PointClamp : register(s1);

struct VsOut {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

VsOut vs_fullscreen(uint id : SV_VertexID) {
  float2 p = id == 0 ? float2(-1.0, 1.0) : (id == 1 ? float2(3.0, 1.0) : float2(-1.0, -3.0));
  VsOut o;
  o.pos = float4(p, 0.0, 1.0);
  o.uv = float2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
  return o;
}

float Luma(float3 c) { return dot(c, float3(0.299, 0.587, 0.114)); }

float4 Finish(float3 c) {
  c = saturate(c);
#ifdef GAMMA_RAMP
  float3 u = (c * 255.0 + 0.5) / 256.0;
  c = float3(GammaRamp.SampleLevel(LinearClamp, float2(u.r, 0.5), 0).r,
             GammaRamp.SampleLevel(LinearClamp, float2(u.g, 0.5), 0).g,
             GammaRamp.SampleLevel(LinearClamp, float2(u.b, 0.5), 0).b);
#endif
  return float4(c, 1.0);
}

float3 LoadClamped(int2 p) {
  int2 last = int2(SrcInfo.xy) - 1;
  return Source.Load(int3(clamp(p, int2(0, 0), last), 0)).rgb;
}

float3 Bicubic5(float2 uv) {
  float2 size = SrcInfo.xy;
  float2 p = uv * size - 0.5;
  float2 t1 = floor(p) + 0.5;
  float2 f = p - floor(p);
  float2 f2 = f * f;
  float2 f3 = f2 * f;
  float2 w0 = f2 - 0.5 * (f3 + f);
  float2 w1 = 1.5 * f3 - 2.5 * f2 + 1.0;
  float2 w3 = 0.5 * (f3 - f2);
  float2 w2 = 1.0 - w0 - w1 - w3;
  float2 w12 = w1 + w2;
  float2 c0 = (t1 - 1.0) / size;
  float2 c3 = (t1 + 2.0) / size;
  float2 c12 = (t1 + w2 / max(w12, 1e-5)) / size;
  float wa = w12.x * w0.y, wb = w0.x * w12.y, wc = w12.x * w12.y, wd = w3.x * w12.y,
        we = w12.x * w3.y;
  float3 sum = Source.SampleLevel(LinearClamp, float2(c12.x, c0.y), 0).rgb * wa +
               Source.SampleLevel(LinearClamp, float2(c0.x, c12.y), 0).rgb * wb +
               Source.SampleLevel(LinearClamp, float2(c12.x, c12.y), 0).rgb * wc +
               Source.SampleLevel(LinearClamp, float2(c3.x, c12.y), 0).rgb * wd +
               Source.SampleLevel(LinearClamp, float2(c12.x, c3.y), 0).rgb * we;
  return saturate(sum / max(wa + wb + wc + wd + we, 1e-5));
}

float4 ps_bilinear(VsOut i) : SV_Target {
  return Finish(Source.SampleLevel(LinearClamp, i.uv, 0).rgb);
}

float4 ps_integer(VsOut i) : SV_Target {
  return Finish(Source.SampleLevel(PointClamp, i.uv, 0).rgb);
}

float4 ps_bicubic(VsOut i) : SV_Target { return Finish(Bicubic5(i.uv)); }

float3 Tap(float2 uv, float dx, float dy) {
  return Source.SampleLevel(LinearClamp, uv + float2(dx, dy) * SrcInfo.zw, 0).rgb;
}

float4 ps_cas(VsOut i) : SV_Target {
  float3 a = Tap(i.uv, -1, -1), b = Tap(i.uv, 0, -1), c = Tap(i.uv, 1, -1);
  float3 d = Tap(i.uv, -1, 0), e = Tap(i.uv, 0, 0), f = Tap(i.uv, 1, 0);
  float3 g = Tap(i.uv, -1, 1), h = Tap(i.uv, 0, 1), k = Tap(i.uv, 1, 1);
  float3 mnCross = min(min(min(d, e), min(f, b)), h);
  float3 mxCross = max(max(max(d, e), max(f, b)), h);
  float3 mn = mnCross + min(mnCross, min(min(a, c), min(g, k)));
  float3 mx = mxCross + max(mxCross, max(max(a, c), max(g, k)));
  float3 amp = sqrt(saturate(min(mn, 2.0 - mx) / max(mx, 1e-5)));
  float peak = -1.0 / lerp(8.0, 5.0, saturate(Params.x));
  float3 w = amp * peak;
  return Finish(saturate(((b + d + f + h) * w + e) / (1.0 + 4.0 * w)));
}

// One quadrant of the edge analysis: a above, b left, c centre, d right,
// e below, weighted by the quadrant's bilinear weight.
void EdgeQuadrant(inout float2 dir, inout float len, float w, float a, float b, float c,
                  float d, float e) {
  float dirX = d - b;
  float lenX = saturate(abs(dirX) / max(max(abs(d - c), abs(c - b)), 1e-5));
  dir.x += dirX * w;
  len += lenX * lenX * w;
  float dirY = e - a;
  float lenY = saturate(abs(dirY) / max(max(abs(e - c), abs(c - a)), 1e-5));
  dir.y += dirY * w;
  len += lenY * lenY * w;
}

void LanczosTap(inout float3 acc, inout float wsum, float2 off, float2 dir, float2 len2,
                float lobe, float clip, float3 col) {
  float2 v = float2(off.x * dir.x + off.y * dir.y, -off.x * dir.y + off.y * dir.x) * len2;
  float d2 = min(dot(v, v), clip);
  float wb = 0.4 * d2 - 1.0;
  float wa = lobe * d2 - 1.0;
  wb *= wb;
  wa *= wa;
  wb = 1.5625 * wb - 0.5625;
  float w = wb * wa;
  acc += col * w;
  wsum += w;
}

float4 ps_fsr1_easu(VsOut i) : SV_Target {
  float2 pp = i.uv * SrcInfo.xy - 0.5;
  float2 fp = floor(pp);
  float2 fr = pp - fp;
  int2 o = int2(fp);
  //    b c
  //  e f g h
  //  i j k l
  //    n o
  float3 cb = LoadClamped(o + int2(0, -1)), cc = LoadClamped(o + int2(1, -1));
  float3 ce = LoadClamped(o + int2(-1, 0)), cf = LoadClamped(o), cg = LoadClamped(o + int2(1, 0)),
         ch = LoadClamped(o + int2(2, 0));
  float3 ci = LoadClamped(o + int2(-1, 1)), cj = LoadClamped(o + int2(0, 1)),
         ck = LoadClamped(o + int2(1, 1)), cl = LoadClamped(o + int2(2, 1));
  float3 cn = LoadClamped(o + int2(0, 2)), co = LoadClamped(o + int2(1, 2));
  float lb = Luma(cb), lc = Luma(cc), le = Luma(ce), lf = Luma(cf), lg = Luma(cg), lh = Luma(ch),
        li = Luma(ci), lj = Luma(cj), lk = Luma(ck), ll = Luma(cl), ln = Luma(cn), lo = Luma(co);

  float2 dir = float2(0.0, 0.0);
  float len = 0.0;
  EdgeQuadrant(dir, len, (1.0 - fr.x) * (1.0 - fr.y), lb, le, lf, lg, lj);
  EdgeQuadrant(dir, len, fr.x * (1.0 - fr.y), lc, lf, lg, lh, lk);
  EdgeQuadrant(dir, len, (1.0 - fr.x) * fr.y, lf, li, lj, lk, ln);
  EdgeQuadrant(dir, len, fr.x * fr.y, lg, lj, lk, ll, lo);

  float dirR = dot(dir, dir);
  bool zero = dirR < 1.0 / 32768.0;
  dir = zero ? float2(1.0, dir.y) : dir * rsqrt(dirR);
  len = len * 0.5;
  len *= len;
  float stretch = dot(dir, dir) / max(abs(dir.x), abs(dir.y));
  float2 len2 = float2(1.0 + (stretch - 1.0) * len, 1.0 - 0.5 * len);
  float lobe = 0.5 + (0.21 - 0.5) * len;
  float clip = 1.0 / lobe;

  float3 acc = float3(0.0, 0.0, 0.0);
  float wsum = 0.0;
  LanczosTap(acc, wsum, float2(0, -1) - fr, dir, len2, lobe, clip, cb);
  LanczosTap(acc, wsum, float2(1, -1) - fr, dir, len2, lobe, clip, cc);
  LanczosTap(acc, wsum, float2(-1, 0) - fr, dir, len2, lobe, clip, ce);
  LanczosTap(acc, wsum, float2(0, 0) - fr, dir, len2, lobe, clip, cf);
  LanczosTap(acc, wsum, float2(1, 0) - fr, dir, len2, lobe, clip, cg);
  LanczosTap(acc, wsum, float2(2, 0) - fr, dir, len2, lobe, clip, ch);
  LanczosTap(acc, wsum, float2(-1, 1) - fr, dir, len2, lobe, clip, ci);
  LanczosTap(acc, wsum, float2(0, 1) - fr, dir, len2, lobe, clip, cj);
  LanczosTap(acc, wsum, float2(1, 1) - fr, dir, len2, lobe, clip, ck);
  LanczosTap(acc, wsum, float2(2, 1) - fr, dir, len2, lobe, clip, cl);
  LanczosTap(acc, wsum, float2(0, 2) - fr, dir, len2, lobe, clip, cn);
  LanczosTap(acc, wsum, float2(1, 2) - fr, dir, len2, lobe, clip, co);

  float3 lo4 = min(min(cf, cg), min(cj, ck));
  float3 hi4 = max(max(cf, cg), max(cj, ck));
  float3 result = clamp(acc / max(wsum, 1e-5), lo4, hi4);
  return float4(saturate(result), 1.0);  // feeds RCAS: no gamma here
}

float4 ps_fsr1_rcas(VsOut i) : SV_Target {
  int2 p = int2(floor(i.uv * SrcInfo.xy));
  float3 b = LoadClamped(p + int2(0, -1));
  float3 d = LoadClamped(p + int2(-1, 0));
  float3 e = LoadClamped(p);
  float3 f = LoadClamped(p + int2(1, 0));
  float3 h = LoadClamped(p + int2(0, 1));
  float bL = Luma(b), dL = Luma(d), eL = Luma(e), fL = Luma(f), hL = Luma(h);
  float lmin = min(min(min(bL, dL), min(eL, fL)), hL);
  float lmax = max(max(max(bL, dL), max(eL, fL)), hL);
  float nz = saturate(abs((bL + dL + fL + hL) * 0.25 - eL) / max(lmax - lmin, 1e-5));
  nz = 1.0 - 0.5 * nz;
  float3 mn4 = min(min(b, d), min(f, h));
  float3 mx4 = max(max(b, d), max(f, h));
  float3 hitMin = min(mn4, e) / max(4.0 * mx4, 1e-5);
  float3 hitMax = (1.0 - max(mx4, e)) / min(4.0 * mn4 - 4.0, -1e-5);
  float3 lobeRgb = max(-hitMin, hitMax);
  float lobe = max(-0.1875, min(max(lobeRgb.r, max(lobeRgb.g, lobeRgb.b)), 0.0)) *
               saturate(Params.x) * nz;
  return Finish((lobe * (b + d + f + h) + e) / (4.0 * lobe + 1.0));
}

float4 ps_nis(VsOut i) : SV_Target {
  float3 base = Bicubic5(i.uv);
  float lN = Luma(Tap(i.uv, 0, -1)), lS = Luma(Tap(i.uv, 0, 1));
  float lW = Luma(Tap(i.uv, -1, 0)), lE = Luma(Tap(i.uv, 1, 0));
  float lNW = Luma(Tap(i.uv, -1, -1)), lNE = Luma(Tap(i.uv, 1, -1));
  float lSW = Luma(Tap(i.uv, -1, 1)), lSE = Luma(Tap(i.uv, 1, 1));
  float edge = saturate(max(max(abs(lE - lW), abs(lS - lN)), max(abs(lNE - lSW), abs(lSE - lNW))) *
                        2.5);
  float blur = 0.15 * (lN + lS + lW + lE) + 0.10 * (lNW + lNE + lSW + lSE);
  float delta = clamp((Luma(base) - blur) * saturate(Params.x) * lerp(0.45, 1.15, edge), -0.18,
                      0.18);
  return Finish(saturate(base + delta));
}
)hlsl";

// One thread per render pixel in 8x8 groups; threads past Width or Height return. Non-finite depth
// becomes 0 before saturating. With scene colour, reactive is a smoothstep of the largest channel
// difference between front and scene colour: 0.02 or less gives 0, 0.08 or more gives 1. Without
// it, pixels at depth 1e-6 or less get 0.5 and the rest 0. Skin pixels, whose mask.w is within
// 2e-5 of depth, get at least 0.8. Motion is the unjittered pixel centre unprojected with
// CurVpInv, less a finite mask.xyz on skin, reprojected with PrevVp; previous minus current pixel
// position, clamped to ±2048, else zero.
const char kSpatialComputeSource[] = R"hlsl(
cbuffer PrepCB : register(b0) {
  row_major float4x4 CurVpInv;
  row_major float4x4 PrevVp;
  uint Width;
  uint Height;
  uint HasPrevVp;
  uint HasSceneColor;
  float JitterX;
  float JitterY;
  uint HasSkinMask;
  uint Pad1;
};
Texture2D<float4> FrontColor : register(t0);
Texture2D<float4> SceneColor : register(t1);
Texture2D<float> Depth : register(t2);
Texture2D<float4> SkinMask : register(t3);
RWTexture2D<float2> MotionOut : register(u0);
RWTexture2D<float> ReactiveOut : register(u1);
RWTexture2D<float> DepthOut : register(u2);

bool Finite(float v) { return !isnan(v) && !isinf(v); }
bool Finite3(float3 v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

[numthreads(8, 8, 1)]
void cs_temporal_prep(uint3 id : SV_DispatchThreadID) {
  if (id.x >= Width || id.y >= Height) return;
  int3 p = int3(id.xy, 0);

  float z = Depth.Load(p);
  if (!Finite(z)) z = 0.0;
  z = saturate(z);
  DepthOut[id.xy] = z;

  // Absent inputs are bound to the front colour, so every read is made and
  // the flags only select: a branch on a constant would make lavapipe
  // compile a new copy of this shader every frame.
  float4 mask = SkinMask.Load(p);
  bool skin = HasSkinMask != 0 && Finite(mask.w) && mask.w > 1e-6 && abs(z - mask.w) <= 2e-5;

  float3 diff = abs(FrontColor.Load(p).rgb - SceneColor.Load(p).rgb);
  float hud = smoothstep(0.02, 0.08, max(diff.r, max(diff.g, diff.b)));
  float reactive = HasSceneColor != 0 ? hud : (z <= 1e-6 ? 0.5 : 0.0);
  if (skin) reactive = max(reactive, 0.80);
  ReactiveOut[id.xy] = reactive;

  float2 motion = float2(0.0, 0.0);
  if (HasPrevVp != 0 && z > 1e-6) {
    float2 size = float2(Width, Height);
    float2 pixel = float2(id.xy) + 0.5 - float2(JitterX, JitterY);
    float2 uv = pixel / size;
    float4 world = mul(CurVpInv, float4(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y, z, 1.0));
    if (abs(world.w) > 1e-6) world /= world.w;
    if (skin && Finite3(mask.xyz)) world.xyz -= mask.xyz;
    float4 prev = mul(PrevVp, world);
    if (abs(prev.w) > 1e-6) {
      float2 prevPixel = float2(prev.x / prev.w * 0.5 + 0.5, 0.5 - prev.y / prev.w * 0.5) * size;
      float2 m = prevPixel - pixel;
      if (Finite(m.x) && Finite(m.y)) motion = clamp(m, -2048.0, 2048.0);
    }
  }
  MotionOut[id.xy] = motion;
}
)hlsl";

}  // namespace upscale
