/*
 * Checks how a packed pipeline key becomes Direct3D 12 pipeline state. It covers the comparison,
 * blend and stencil lookup tables, the pipeline description and input layout built from a key, the
 * geometry-shader override, pipeline names, the skin-mask key and its eligibility rule, and the
 * copy from a seed. Each key starts fully zeroed, so unset fields and padding hold known bytes,
 * which the byte comparisons and hashes below rely on. BuildPsoDesc is called with null pointers
 * for its other arguments, so only the filled description is checked and no pipeline is created.
 */
#include "gpu/cache/pso_key.h"

#include "gpu/cache/aot_compile.h"
#include "platform/d3dcompiler/d3dcompiler.h"

#include <gtest/gtest.h>

#include <cstring>

namespace gpu {
namespace {

// A plain `PsoKey key;` leaves members indeterminate, so memset clears every byte, padding
// included; without it memcmp and the key hashes would read leftover bytes.
PsoKey ZeroKey() {
  PsoKey key;
  std::memset(&key, 0, sizeof(key));
  return key;
}

// Depth comparisons are mirrored (GREATER swaps with LESS, GREATER_EQUAL with LESS_EQUAL) while
// stencil keeps the plain mapping; NEVER, EQUAL and ALWAYS are the same either way, and 0x208 and
// 0, which match no listed code, fall back to ALWAYS in both tables.
TEST(PsoKeyTest, DepthFunctionIsReversedButStencilFunctionIsNot) {
  struct Case {
    uint32_t value;
    D3D12_COMPARISON_FUNC depth;
    D3D12_COMPARISON_FUNC stencil;
  };
  const Case cases[] = {
      {0x200, D3D12_COMPARISON_FUNC_NEVER, D3D12_COMPARISON_FUNC_NEVER},
      {0x201, D3D12_COMPARISON_FUNC_GREATER, D3D12_COMPARISON_FUNC_LESS},
      {0x202, D3D12_COMPARISON_FUNC_EQUAL, D3D12_COMPARISON_FUNC_EQUAL},
      {0x203, D3D12_COMPARISON_FUNC_GREATER_EQUAL, D3D12_COMPARISON_FUNC_LESS_EQUAL},
      {0x204, D3D12_COMPARISON_FUNC_LESS, D3D12_COMPARISON_FUNC_GREATER},
      {0x206, D3D12_COMPARISON_FUNC_LESS_EQUAL, D3D12_COMPARISON_FUNC_GREATER_EQUAL},
      {0x207, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_COMPARISON_FUNC_ALWAYS},
      {0x208, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_COMPARISON_FUNC_ALWAYS},
      {0, D3D12_COMPARISON_FUNC_ALWAYS, D3D12_COMPARISON_FUNC_ALWAYS},
  };
  for (const Case& c : cases) {
    // Labels any failure with the input code, since one loop covers every case.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ReversedDepthFunction(c.value), c.depth);
    EXPECT_EQ(StencilFunction(c.value), c.stencil);
  }
}

// An unmatched input such as 0x12345 falls back to ONE. 0x300 gives SRC_COLOR as a colour factor
// but SRC_ALPHA as an alpha factor, so the alpha table swaps colour factors for their alpha forms.
// For stencil, 0 yields ZERO, and 0x8507 yields the wrapping INCR while 0x1E02 yields the
// saturating one.
TEST(PsoKeyTest, BlendAndStencilTables) {
  EXPECT_EQ(ColourBlendFactor(1), D3D12_BLEND_ONE);
  EXPECT_EQ(ColourBlendFactor(0x12345), D3D12_BLEND_ONE);
  EXPECT_EQ(ColourBlendFactor(0x302), D3D12_BLEND_SRC_ALPHA);
  EXPECT_EQ(ColourBlendFactor(0x300), D3D12_BLEND_SRC_COLOR);
  EXPECT_EQ(AlphaBlendFactor(0x300), D3D12_BLEND_SRC_ALPHA);
  EXPECT_EQ(AlphaBlendFactor(0x307), D3D12_BLEND_INV_DEST_ALPHA);
  EXPECT_EQ(AlphaBlendFactor(0x8004), D3D12_BLEND_INV_BLEND_FACTOR);
  EXPECT_EQ(BlendOperation(0x8006), D3D12_BLEND_OP_ADD);
  EXPECT_EQ(BlendOperation(0x800B), D3D12_BLEND_OP_REV_SUBTRACT);
  EXPECT_EQ(BlendOperation(0x8008), D3D12_BLEND_OP_MAX);
  EXPECT_EQ(StencilOperation(0x1E00), D3D12_STENCIL_OP_KEEP);
  EXPECT_EQ(StencilOperation(0), D3D12_STENCIL_OP_ZERO);
  EXPECT_EQ(StencilOperation(0x1E02), D3D12_STENCIL_OP_INCR_SAT);
  EXPECT_EQ(StencilOperation(0x8507), D3D12_STENCIL_OP_INCR);
}

// One key sets most fields at once, then a second pass flips several to cover the other branches
// of each mapping.
TEST(PsoKeyTest, DescriptionFollowsTheKey) {
  PsoKey key = ZeroKey();
  key.topo = 1;
  key.rt = 1;
  key.rt_format = DXGI_FORMAT_B8G8R8A8_UNORM;
  key.ds = 1;
  key.blend = 1;
  key.blend_src = 0x302;
  key.blend_dst = 0x303;
  // Only the low four bits reach the write mask: 0x10F comes out as 0x0F.
  key.wm = 0x10F;
  key.z_enable = 1;
  key.z_func = 0x203;
  // Wider than the stencil mask field; the description keeps 0xFF, as checked further down.
  key.sten_read_mask = 0x1FF;
  key.fill = 0x1B00;
  key.cull = 1;
  key.ccw = 1;
  key.depth_bias = -4;
  key.slope_bias = 1.5f;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  // With ds set, the depth format is always D32_FLOAT_S8X24_UINT; the key carries no depth format
  // of its own.
  BuildPsoDesc(nullptr, key, nullptr, nullptr, desc);
  EXPECT_EQ(desc.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);
  EXPECT_EQ(desc.NumRenderTargets, 1u);
  EXPECT_EQ(desc.RTVFormats[0], DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.DSVFormat, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
  EXPECT_TRUE(desc.BlendState.RenderTarget[0].BlendEnable);
  EXPECT_EQ(desc.BlendState.RenderTarget[0].SrcBlend, D3D12_BLEND_SRC_ALPHA);
  EXPECT_EQ(desc.BlendState.RenderTarget[0].DestBlendAlpha, D3D12_BLEND_INV_SRC_ALPHA);
  EXPECT_EQ(desc.BlendState.RenderTarget[0].RenderTargetWriteMask, 0x0F);
  // 0x203 goes through the reversed depth table, matching its row in the first test; z_write was
  // left zero, so depth writes are off even though z_enable is set.
  EXPECT_EQ(desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_GREATER_EQUAL);
  EXPECT_EQ(desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
  EXPECT_EQ(desc.DepthStencilState.StencilReadMask, 0xFF);
  EXPECT_EQ(desc.RasterizerState.FillMode, D3D12_FILL_MODE_SOLID);  // 0x1B00 is not wireframe
  EXPECT_EQ(desc.RasterizerState.CullMode, D3D12_CULL_MODE_BACK);
  EXPECT_TRUE(desc.RasterizerState.FrontCounterClockwise);
  EXPECT_EQ(desc.RasterizerState.DepthBias, -4);
  EXPECT_FLOAT_EQ(desc.RasterizerState.SlopeScaledDepthBias, 1.5f);
  // Depth clipping and the all-ones sample mask do not come from the key.
  EXPECT_TRUE(desc.RasterizerState.DepthClipEnable);
  EXPECT_EQ(desc.SampleMask, 0xFFFFFFFFu);

  // 0x1B01 selects wireframe, rt=0 and ds=0 give no targets and an UNKNOWN depth format, and
  // topology 7 lands on TRIANGLE.
  key.fill = 0x1B01;
  key.rt = 0;
  key.ds = 0;
  key.topo = 7;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC other{};
  BuildPsoDesc(nullptr, key, nullptr, nullptr, other);
  EXPECT_EQ(other.RasterizerState.FillMode, D3D12_FILL_MODE_WIREFRAME);
  EXPECT_EQ(other.NumRenderTargets, 0u);
  EXPECT_EQ(other.DSVFormat, DXGI_FORMAT_UNKNOWN);
  EXPECT_EQ(other.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
}

// Only registers whose bit is set in regs become elements, in ascending register order: bits 0, 3
// and 9 give three elements, and attr[5] is ignored because bit 5 is clear. Each attr packs the
// format below bit 8, the input slot from bit 8 and the byte offset from bit 16.
TEST(PsoKeyTest, InputLayoutListsFedRegistersInOrder) {
  PsoKey key = ZeroKey();
  key.regs = (1u << 9) | (1u << 0) | (1u << 3);
  key.attr[0] = DXGI_FORMAT_R32G32B32_FLOAT;
  key.attr[3] = DXGI_FORMAT_B8G8R8A8_UNORM | (12u << 16);
  key.attr[9] = DXGI_FORMAT_R32G32_FLOAT | (1u << 8) | (16u << 16);
  key.attr[5] = 0xFFFFFFFF;  // not fed
  // Sized for 16 registers; BuildInputLayout returns how many entries it filled.
  D3D12_INPUT_ELEMENT_DESC elements[16];
  ASSERT_EQ(BuildInputLayout(key, elements), 3u);
  EXPECT_STREQ(elements[0].SemanticName, "ATTR");
  EXPECT_EQ(elements[0].SemanticIndex, 0u);
  EXPECT_EQ(elements[1].SemanticIndex, 3u);
  EXPECT_EQ(elements[1].Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(elements[1].AlignedByteOffset, 12u);
  EXPECT_EQ(elements[2].SemanticIndex, 9u);
  EXPECT_EQ(elements[2].InputSlot, 1u);
  EXPECT_EQ(elements[2].AlignedByteOffset, 16u);
}

// The key asks for culling, counter-clockwise fronts and wireframe, yet once a geometry shader is
// applied the rasteriser is reset to solid fill, no culling and clockwise fronts.
TEST(PsoKeyTest, GeometryShaderOverridesTheRasteriser) {
  PsoKey key = ZeroKey();
  key.cull = 1;
  key.ccw = 1;
  key.fill = 0x1B01;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  BuildPsoDesc(nullptr, key, nullptr, nullptr, desc);
  ComPtr<ID3DBlob> blob;
  // The blob's contents are never read here; only its four-byte length is checked on the GS slot.
  ASSERT_EQ(D3DCreateBlob(4, blob.GetAddressOf()), S_OK);
  ApplyGeometryShader(desc, blob.Get());
  EXPECT_EQ(desc.GS.BytecodeLength, 4u);
  EXPECT_EQ(desc.RasterizerState.FillMode, D3D12_FILL_MODE_SOLID);
  EXPECT_EQ(desc.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
  EXPECT_FALSE(desc.RasterizerState.FrontCounterClockwise);
}

// Names are a prefix plus the 64-bit hash as 16 upper-case, zero-padded hex digits.
TEST(PsoKeyTest, NamesAndSkinMaskKey) {
  EXPECT_EQ(DrawPipelineName(0x0123456789ABCDEFull), L"draw_0123456789ABCDEF");
  EXPECT_EQ(SkinMaskPipelineName(0xAB), L"skinmask_00000000000000AB");
  PsoKey key = ZeroKey();
  key.vs = 0x1111;
  key.ps = 0x2222;
  key.regs = 0x1F;
  key.topo = 2;
  key.attr[4] = 0x55;
  key.cull = 1;
  key.slope_bias = 2.0f;
  const SkinMaskKey mask = MakeSkinMaskKey(key);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&mask);
  const auto* source = reinterpret_cast<const uint8_t*>(&key);
  // The skin-mask key is raw byte ranges of the key: key bytes 0–7, 16–23, 32–95 and 156–175 land
  // at offsets 0, 8, 16 and 80. These checks depend on the zeroed padding from ZeroKey.
  EXPECT_EQ(std::memcmp(bytes, source, 8), 0);
  EXPECT_EQ(std::memcmp(bytes + 8, source + 16, 8), 0);
  EXPECT_EQ(std::memcmp(bytes + 16, source + 32, 64), 0);
  EXPECT_EQ(std::memcmp(bytes + 80, source + 156, 20), 0);
  EXPECT_EQ(mask.zero, 0u);
  // The pixel shader does not enter the skin-mask key.
  PsoKey other = key;
  other.ps = 0x3333;
  // HashPsoKey does see the pixel shader, so keys that differ only there share a skin-mask hash
  // but not a pipeline hash.
  EXPECT_EQ(HashSkinMaskKey(MakeSkinMaskKey(other)), HashSkinMaskKey(mask));
  EXPECT_NE(HashPsoKey(other), HashPsoKey(key));
}

// A base key with targets, depth test and depth write, registers 0x3F and topology 2 qualifies.
// Turning off depth write, clearing bit 4 (0x3F to 0x2F) or switching to topology 1 each
// disqualifies it.
TEST(PsoKeyTest, SkinMaskOnlyForDepthWritingTrianglesWithFiveRegisters) {
  PsoKey key = ZeroKey();
  key.rt = key.ds = key.z_enable = key.z_write = 1;
  key.regs = 0x3F;
  key.topo = 2;
  EXPECT_TRUE(WantsSkinMask(key));
  PsoKey no_write = key;
  no_write.z_write = 0;
  EXPECT_FALSE(WantsSkinMask(no_write));
  PsoKey missing_register = key;
  missing_register.regs = 0x2F;
  EXPECT_FALSE(WantsSkinMask(missing_register));
  PsoKey lines = key;
  lines.topo = 1;
  EXPECT_FALSE(WantsSkinMask(lines));
}

// PsoKeyFromSeed copies seed fields into key fields, with two conversions shown here:
// colour_format 1 sets rt and rt_format 87, the numeric value of DXGI_FORMAT_B8G8R8A8_UNORM, while
// colour_format 0 leaves rt_format 0; strides are dropped.
TEST(PsoKeyTest, SeedCopiesIntoTheKeyLayout) {
  PsoSeed seed;
  seed.vs_key = 1;
  seed.ps_key = 2;
  seed.input_mask = 0x11;
  seed.attributes[4] = 0x77;
  seed.stream_count = 1;
  seed.strides[0] = 40;  // not part of the key
  seed.topology = 2;
  seed.colour_format = 1;
  seed.depth_format = 1;
  seed.blend_enable = 1;
  seed.blend_src = 0x302;
  seed.cull = 1;
  seed.front_ccw = 1;
  seed.fill = 0x1B02;
  seed.depth_bias = -2;
  const float slope = 0.25f;
  // Copies the float's bit pattern into the seed; the key reads it back as 0.25f.
  std::memcpy(&seed.slope_bias, &slope, 4);
  seed.sprite_variant = 0;
  const PsoKey key = PsoKeyFromSeed(seed);
  EXPECT_EQ(key.vs, 1u);
  EXPECT_EQ(key.ps, 2u);
  EXPECT_EQ(key.regs, 0x11u);
  EXPECT_EQ(key.attr[4], 0x77u);
  EXPECT_EQ(key.rt, 1u);
  EXPECT_EQ(key.rt_format, 87u);
  EXPECT_EQ(key.blend_src, 0x302u);
  EXPECT_EQ(key.cull, 1u);
  EXPECT_EQ(key.ccw, 1u);
  EXPECT_EQ(key.fill, 0x1B02u);
  EXPECT_EQ(key.depth_bias, -2);
  EXPECT_FLOAT_EQ(key.slope_bias, 0.25f);
  seed.colour_format = 0;
  EXPECT_EQ(PsoKeyFromSeed(seed).rt_format, 0u);
}

}  // namespace
}  // namespace gpu
