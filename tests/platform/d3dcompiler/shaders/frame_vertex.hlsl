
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
    noperspective float4 e : TEXCOORD5;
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
    float4 ext;
    float4 spread[4];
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
struct VRaw {
    uint v0 : ATTR0;
    float4 v2 : ATTR2;
    int4 v15 : ATTR15;
};
struct VIn {
    float4 v0;
    float4 v2;
    float4 v15;
};
float4 UnpackNp3(uint u) {
    int3 v = int3(int(u << 21) >> 21, int(u << 10) >> 21, int(u) >> 22);
    return float4(max(float3(v) / float3(1023, 1023, 511), -1), 1);
}
float ReversedClip(float wz, float w) {
    if (zparams.x != 0) return zparams.x * (zparams.y - (w + zparams.z));
    return wz - zparams.z * w;
}
VOut main(VRaw ri) {
    VIn i;
    i.v0 = UnpackNp3(ri.v0);
    i.v2 = float4(ri.v2.xyz, 1);
    i.v15 = float4(ri.v15);
    VOut o = (VOut)0;
    float4 ip = float4(i.v0.xyz, 1);
    float4 cp = mul(ip, wvp);
    o.d0 = saturate(mac_mul(i.v2, mat[0]) + ilu_lit(i.v2) + ilu_log(ip.x) + ilu_rsq(ip.y) + c[mac_arl(ip.z)]);
    o.tc0 = mul(i.v15, tm[0]);
    o.fogamt = fogfactor(abs(mul(ip, wv).z));
    o.pos = cp;
    o.pos.xy += jitter.xy * cp.w;
    precise float wz = dot(ip, wvp._m03_m13_m23_m33 - wvp._m02_m12_m22_m32);
    o.pos.z = ReversedClip(wz, cp.w);
    return o;
}
