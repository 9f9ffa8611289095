/*
 * Checks how BuildFixedVertexKey packs device state into the lighting, lights and per-stage words
 * of a FixedVertexKey, and how GenerateFixedVertexShader turns such a key plus an input mask into
 * HLSL text. The key tests set render states, light slots and texture stage states by raw index
 * and compare whole packed words. In doing so they pin the bit layout: two bits per light, and per
 * stage a set index, generation mode, transform count, projection bit and a component count from
 * bit 12. The shader tests write key words directly and search the output for exact substrings, so
 * the generator's whitespace and constant row indices are part of what is checked.
 */
#include "gpu/shadergen/fixed_vertex.h"

#include <gtest/gtest.h>

#include "gpu/shadergen/hlsl_texts.h"

namespace gpu {
namespace {

// A match anywhere counts, because each expectation covers only a slice of the generated text.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Render state 102 alone gates both the lighting and the lights words.
DeviceState LitState() {
  DeviceState state;
  state.render_states[102] = 1;
  return state;
}

TEST(FixedVertexKeyTest, LightingWord) {
  DeviceState state;
  // Every other lighting state, all eight lights and a typed light 0 are set first, so the zero
  // words that follow can only come from render state 102 being off.
  for (int rs : {103, 104, 105, 110, 111, 112, 113, 142}) state.render_states[rs] = 0xFF;
  state.light_enable = 0xFF;
  state.lights[0].type = 3;
  EXPECT_EQ(BuildFixedVertexKey(state).lighting, 0u);
  EXPECT_EQ(BuildFixedVertexKey(state).lights, 0u);

  state.render_states[102] = 1;
  state.render_states[110] = 2;  // specular source
  state.render_states[111] = 1;  // diffuse source
  state.render_states[112] = 7;  // ambient source, low two bits
  state.render_states[113] = 2;  // emissive source
  // The saturated flags give 0xF in bits 0 to 3. Two-bit source fields then go at bit 8 (state
  // 111), 10 (110), 12 (112) and 14 (113), and 112's value 7 is masked to 3.
  EXPECT_EQ(BuildFixedVertexKey(state).lighting, 0xFu | 1u << 8 | 2u << 10 | 3u << 12 | 2u << 14);
  // With render state 105 cleared, all four source fields drop out and only the low flag bits
  // stay.
  state.render_states[105] = 0;
  EXPECT_EQ(BuildFixedVertexKey(state).lighting, 0xFu);
}

TEST(FixedVertexKeyTest, LightsWord) {
  DeviceState state = LitState();
  state.lights[0].type = 1;
  state.lights[1].type = 2;
  state.lights[2].type = 0;  // enabled, no type
  state.lights[3].type = 3;  // disabled
  state.lights[7].type = 7;  // reduced to its low two bits
  state.light_enable = 0x87;
  // Each enabled light puts the low two bits of its type at bit 2 times its index. Mask 0x87
  // enables lights 0, 1, 2 and 7, giving 1, 2<<2, nothing for type 0, and 3<<14, while disabled
  // light 3 adds nothing.
  EXPECT_EQ(BuildFixedVertexKey(state).lights, 1u | 2u << 2 | 3u << 14);
}

TEST(FixedVertexKeyTest, StageWords) {
  DeviceState state;
  state.vertex_shader_handle = 0x142 | (1u << 18);  // FVF: set 1 has format 1
  state.texture_stage_states[0][28] = 0x80000;   // mode field has three bits
  state.texture_stage_states[0][21] = 0xFF;      // count 7, no projection
  state.texture_stage_states[1][28] = 0x30001;   // set 1, reflection vector
  state.texture_stage_states[1][21] = 0x103;     // count 3, projected
  // A stage word holds the coordinate set in bits 0-3, the generation mode in 4-7, the transform
  // count in 8-10, projection in bit 11 and the component count from bit 12. Stage 0 uses set 0,
  // whose FVF format is 0 and so two components; stage 1 uses set 1, format 1, three components.
  FixedVertexKey key = BuildFixedVertexKey(state);
  EXPECT_EQ(key.stages[0], 0u | 0u << 4 | 7u << 8 | 2u << 12);
  EXPECT_EQ(key.stages[1], 1u | 3u << 4 | 3u << 8 | 1u << 11 | 3u << 12);
}

TEST(FixedVertexKeyTest, ComponentCounts) {
  struct Case {
    uint32_t type;
    unsigned count;
  };
  // These are the expected component counts for attribute 9's type, which is what stage 0's set 0
  // reads when a vertex_shader object is present with handle 0x8001.
  const Case declared[] = {{0x12, 1}, {0x10, 1}, {0x22, 2}, {0x02, 2}, {0x32, 3}, {0x16, 3},
                           {0x50, 3}, {0x72, 3}, {0x42, 4}, {0x40, 4}, {0x4F, 4}};
  for (const Case& c : declared) {
    DeviceState state;
    state.vertex_shader_handle = 0x8001;
    state.vertex_shader = std::make_shared<VertexShader>();
    state.vertex_shader->attributes[9].type = c.type;
    EXPECT_EQ(BuildFixedVertexKey(state).stages[0] >> 12, c.count) << std::hex << c.type;
  }
  // FVF format codes 0 to 3, found at bit 16 plus twice the set index, give 2, 3, 4 and 1
  // components. Set 3's code therefore sits at bit 22, and every stage is pointed at set 3 before
  // stage 2 is checked.
  const unsigned fvf_counts[4] = {2, 3, 4, 1};
  for (uint32_t format = 0; format < 4; ++format) {
    DeviceState state;
    state.vertex_shader_handle = 0x102 | format << 22;  // set 3
    for (int s = 0; s < 4; ++s) state.texture_stage_states[s][28] = 3;
    EXPECT_EQ(BuildFixedVertexKey(state).stages[2] >> 12, fvf_counts[format]) << format;
  }
}

// Mask bit n marks input register vn as fed. For example, 0x0201 feeds v0 and v9, and 0x0801 feeds
// v0 and v11.
std::string Generate(uint16_t mask, bool pretransformed, const FixedVertexKey& key) {
  return GenerateFixedVertexShader(mask, pretransformed, 0, key);
}

TEST(FixedVertexShaderTest, TextureTransformOfTwoComponentSet) {
  FixedVertexKey key;
  // Set 2 is read from v11. The two-component set is padded to (x, y, 1, 0) before the multiply by
  // stage 0's matrix tm[0]; with count 1 only tc.xy is kept, with z 0 and w 1.
  key.stages[0] = 2u | 1u << 8 | 2u << 12;  // set 2, count 1, two components
  EXPECT_TRUE(Contains(Generate(0x0801, false, key),
                       "    {\n"
                       "        float4 tc = mul(float4(i.v11.xy, 1, 0), tm[0]);\n"
                       "        oT0 = float4(tc.xy, 0, 1);\n"
                       "    }\n"));
}

TEST(FixedVertexShaderTest, TextureLines) {
  struct Case {
    uint32_t word;
    const char* expected;
  };
  // Modes 1 to 3 emit the view-space normal, the position or the reflection vector. Other modes
  // copy the set with padding set by component count: one gives (x, 1, 0, 0), three gives (xyz,
  // 1), and two or four pass the whole register. Projection puts tc[count - 1] in w, and count 7
  // still reads tc[3].
  const Case cases[] = {
      {0x2000, "    oT0 = i.v9;\n"},
      {0x2010, "    oT0 = float4(vn, 1);\n"},
      {0x2020, "    oT0 = float4(vp, 1);\n"},
      {0x2030, "    oT0 = float4(reflect(normalize(vp), vn), 1);\n"},
      {0x1040, "    oT0 = float4(i.v9.x, 1, 0, 0);\n"},
      {0x3050, "    oT0 = float4(i.v9.xyz, 1);\n"},
      {0x4060, "    oT0 = i.v9;\n"},
      {0x3300, "        float4 tc = mul(float4(i.v9.xyz, 1), tm[0]);\n        oT0 = float4(tc.xy, tc.z, 1);\n"},
      {0x3B00, "        oT0 = float4(tc.xy, tc.z, tc[2]);\n"},
      {0x3F00, "        oT0 = float4(tc.xy, tc.z, tc[3]);\n"},
      {0x2A00, "        oT0 = float4(tc.xy, tc.z, tc[1]);\n"},
  };
  for (const Case& c : cases) {
    FixedVertexKey key;
    key.stages[0] = c.word;
    EXPECT_TRUE(Contains(Generate(0x0201, false, key), c.expected)) << std::hex << c.word;
  }
  FixedVertexKey key;
  // Set 1 lives in v10, which mask 0x0201 does not feed, so the stage falls back to (0,0,0,1).
  key.stages[1] = 0x2001;  // set 1, not fed
  EXPECT_TRUE(Contains(Generate(0x0201, false, key), "    oT1 = float4(0,0,0,1);\n"));
}

TEST(FixedVertexShaderTest, UnlitBody) {
  FixedVertexKey key;
  key.lighting = 1u << 3;  // normalise alone still emits its line
  const std::string text = Generate(0x0001, false, key);
  // With bit 0 of the lighting word clear, the colours are fixed at white diffuse and zero
  // specular. Mask 0x0001 feeds no normal register, so a zero vector is transformed, and the guard
  // keeps it zero instead of normalising it.
  const std::string expected_start = std::string(hlsl::kVertexPreamble) +
                                     "    float4 ip = float4(i.v0.xyz, 1);\n"
                                     "    precise float4 cp = mul(ip, wvp);\n"
                                     "    float3 vp = mul(ip, wv).xyz;\n"
                                     "    float3 vn = mul(float4(float4(0,0,0,0).xyz, 0), wvn).xyz;\n"
                                     "    vn = dot(vn, vn) > 0 ? normalize(vn) : vn;\n"
                                     "    oD0 = float4(1,1,1,1);\n"
                                     "    oD1 = float4(0,0,0,0);\n"
                                     "    oB0 = oD0;\n"
                                     "    oB1 = oD1;\n"
                                     "    oT0 = float4(0,0,0,1);\n";
  EXPECT_TRUE(Contains(text, expected_start));
  // The transformed path ends with kFixedEpilogue straight after the fog line, and the next check
  // proves nothing follows it.
  EXPECT_TRUE(Contains(text, "    oFog = float4(0,0,0,0);\n" + std::string(hlsl::kFixedEpilogue)));
  EXPECT_EQ(text.substr(text.size() - hlsl::kFixedEpilogue.size()), hlsl::kFixedEpilogue);
}

TEST(FixedVertexShaderTest, PretransformedBody) {
  FixedVertexKey key;
  key.lighting = 0xF;
  key.lights = 3;
  key.stages[0] = 0x3B30;  // generation and transform are ignored
  key.stages[1] = 0x2002;
  // Mask 0x0E3D feeds v0, v2 to v5 and v9 to v11. A pretransformed vertex takes v0 as the screen
  // position with a zero-guarded reciprocal w and divides z by surf.z. It copies v3, v4 and v5 to
  // colours and fog, copies each stage's set unchanged, and ends with kProgramEpilogue.
  const std::string text = Generate(0x0E3D, true, key);
  EXPECT_TRUE(Contains(text, std::string(hlsl::kVertexPreamble) +
                                 "    float4 rhw = i.v0;\n"
                                 "    float w = rhw.w == 0 ? 1 : 1 / rhw.w;\n"
                                 "    oPos = float4(rhw.xy, rhw.z / surf.z, w);\n"
                                 "    oD0 = i.v3;\n"
                                 "    oD1 = i.v4;\n"
                                 "    oB0 = oD0;\n"
                                 "    oB1 = oD1;\n"
                                 "    oT0 = i.v9;\n"
                                 "    oT1 = i.v11;\n"
                                 "    oT2 = i.v9;\n"
                                 "    oT3 = i.v9;\n"
                                 "    oFog = i.v5;\n" +
                                 std::string(hlsl::kProgramEpilogue)));
  EXPECT_FALSE(Contains(text, "float3 la"));
  EXPECT_FALSE(Contains(text, "tm[0]"));
}

TEST(FixedVertexShaderTest, LightingSection) {
  FixedVertexKey key;
  key.lighting = 0x3 | 1u << 8 | 2u << 10;  // lit, specular, diffuse from v3, specular from v4
  key.lights = 3u | 1u << 2 | 2u << 4;      // light 0 directional, 1 point, 2 spot
  // v3 not fed: the diffuse source falls back to the material.
  const std::string text = Generate(0x0015, false, key);
  EXPECT_TRUE(Contains(text,
                       "    float4 md = mat[0], ms = i.v4, ma = mat[1], me = mat[3];\n"
                       "    float3 la = 0, ld = 0, ls = 0;\n"
                       "    float3 eye = float3(0, 0, 1);\n"
                       "    {\n"
                       "        float3 l;\n"
                       "        float att = 1;\n"
                       "        l = -normalize(lt[4].xyz);\n"
                       "        la += att * lt[2].rgb;\n"
                       "        float nl = dot(vn, l);\n"
                       "        ld += att * lt[0].rgb * max(nl, 0);\n"
                       "        if (nl > 0) ls += att * lt[1].rgb * pow(max(dot(vn, normalize(l + eye)), 0), mat[4].x);\n"
                       "    }\n"
                       "    {\n"
                       "        float3 l;\n"
                       "        float att = 1;\n"
                       "        float3 d = lt[10].xyz - vp;\n"
                       "        float dist = length(d);\n"
                       "        l = d / max(dist, 1e-6);\n"
                       "        att = dist > lt[10].w ? 0 : 1 / max(lt[12].x + lt[12].y * dist + lt[12].z * dist * dist, 1e-6);\n"
                       "        la += att * lt[9].rgb;\n"));
  // Each light uses seven lt rows starting at 7 times its index. The offsets are: 0 diffuse, 1
  // specular, 2 ambient, 3 position with range in w, 4 direction with falloff exponent in w, 5
  // attenuation factors, and 6 cone thresholds in x and y. So light 2 reads lt[14] to lt[20].
  EXPECT_TRUE(Contains(text,
                       "        float3 d = lt[17].xyz - vp;\n"
                       "        float dist = length(d);\n"
                       "        l = d / max(dist, 1e-6);\n"
                       "        att = dist > lt[17].w ? 0 : 1 / max(lt[19].x + lt[19].y * dist + lt[19].z * dist * dist, 1e-6);\n"
                       "        float rho = dot(-l, normalize(lt[18].xyz));\n"
                       "        att *= rho > lt[20].x ? 1 : rho <= lt[20].y ? 0 : pow(saturate((rho - lt[20].y) / (lt[20].x - lt[20].y)), lt[18].w);\n"
                       "        la += att * lt[16].rgb;\n"
                       "        float nl = dot(vn, l);\n"
                       "        ld += att * lt[14].rgb * max(nl, 0);\n"
                       "        if (nl > 0) ls += att * lt[15].rgb * pow(max(dot(vn, normalize(l + eye)), 0), mat[4].x);\n"
                       "    }\n"
                       "    oD0 = float4(me.rgb + ma.rgb * (amb.rgb + la) + md.rgb * ld, md.a);\n"
                       "    oD1 = float4(ms.rgb * ls, ms.a);\n"
                       "    oB0 = oD0;\n"));

  key.lighting = 0x5 | 1u << 8;  // local viewer, no specular, v3 fed
  key.lights = 3u << 14;         // light 7 only
  const std::string local = Generate(0x000D, false, key);
  // Mask 0x000D feeds v3, so diffuse source 1 now takes i.v3. Specular falls back to mat[2]
  // because its source field is 0.
  EXPECT_TRUE(Contains(local, "    float4 md = i.v3, ms = mat[2], ma = mat[1], me = mat[3];\n"));
  // Bit 2 replaces the fixed (0,0,1) eye vector with the normalised direction from the vertex back
  // to the origin.
  EXPECT_TRUE(Contains(local, "    float3 eye = -normalize(vp);\n"));
  // Light 7's direction row is 7 * 7 + 4 = 53.
  EXPECT_TRUE(Contains(local, "        l = -normalize(lt[53].xyz);\n"));
  // Without bit 1 no specular term is accumulated, and the secondary colour becomes zero.
  EXPECT_FALSE(Contains(local, "ls +="));
  EXPECT_TRUE(Contains(local, "    oD1 = float4(0,0,0,0);\n"));
}

}  // namespace
}  // namespace gpu
