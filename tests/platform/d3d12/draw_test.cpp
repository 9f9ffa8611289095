/*
 * Checks that draws, dispatches and queries recorded through the d3d12 device come out as Direct3D
 * defines them, by reading pixels or query results back after execution. Each test builds a root
 * signature with RootSignatureBuilder, compiles shaders, fills a pipeline description from
 * PipelineDesc and creates it with CreatePipeline, then records on context_.list. Drawing tests
 * call BeginDraw, then BindTables, then set root constants and draw, in that order. ReadTarget
 * ends a single-draw test; loops use ReadTargetAndResume so that the next case can keep recording.
 * ExpectColour compares one pixel's channels within a tolerance.
 */
#include "tests/support/d3d12_draw_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using test_support::ComPtr;
using test_support::D3d12Context;
using test_support::RootSignatureBuilder;
using test_support::SamplerDesc;

// Pixel shaders that sample or return a colour, after the fixture's vertex
// shader (POSITION to clip space, TEXCOORD0 from it).
constexpr char kTexturedShader[] = R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
cbuffer Tint : register(b0) { float alpha; };
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
  float4 c = tex.Sample(smp, uv);
  return float4(c.rgb, alpha);
})";

// Returns the four root constants at b0 unchanged, so it pairs with ConstantsRoot and with the
// four-float constant writes made before each draw.
constexpr char kColourShader[] = R"(
cbuffer Colour : register(b0) { float4 colour; };
float4 main(float4 pos : SV_Position) : SV_Target { return colour; })";

// Read-back pixels hold red in bits 16 to 23 and blue in bits 0 to 7, so 0xFFFF0000 gives red 255,
// green 0 and blue 0.
uint8_t Channel(uint32_t pixel, int shift) { return static_cast<uint8_t>(pixel >> shift); }

// The default tolerance of 2 absorbs UNORM rounding: blending 0.6 gives 153 and 0.1 gives 25.5,
// which lands on 25 or 26. The block-compressed cases pass 4.
void ExpectColour(uint32_t pixel, uint8_t r, uint8_t g, uint8_t b, const std::string& where, int tolerance = 2) {
  EXPECT_NEAR(Channel(pixel, 16), r, tolerance) << where << " red";
  EXPECT_NEAR(Channel(pixel, 8), g, tolerance) << where << " green";
  EXPECT_NEAR(Channel(pixel, 0), b, tolerance) << where << " blue";
}

// Adds root-signature and descriptor-heap helpers to the shared draw fixture. BindTables assumes
// the layout both root helpers produce: the view table first and the sampler table second.
class DrawGpuTest : public test_support::DrawFixture {
 protected:
  // 4 root constants at b0 and nothing else.
  ComPtr<ID3D12RootSignature> ConstantsRoot() { return RootSignatureBuilder().Constants(0, 4).Create(context_); }
  // One texture, one sampler and the alpha constant of kTexturedShader.
  ComPtr<ID3D12RootSignature> TexturedRoot(D3D12_SHADER_VISIBILITY visibility) {
    // Root index 0 is the SRV table, 1 is the sampler table and 2 is the alpha constant. This is
    // why the textured tests set alpha at index 2, while roots that use a static sampler set it at
    // index 1. The visibility applies only to the two tables.
    return RootSignatureBuilder()
        .Table(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, visibility)
        .Table(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 1, visibility)
        .Constants(0, 1)
        .Create(context_);
  }

  // A shader-visible heap of `count` views and one of `samplers` samplers.
  struct Tables {
    // samplers stays null when CreateTables is asked for zero samplers.
    ComPtr<ID3D12DescriptorHeap> views, samplers;
  };
  // Both heaps are shader-visible so that they can be bound with SetDescriptorHeaps. A sampler
  // count of 0 skips the sampler heap, which suits roots that use Load or a static sampler.
  Tables CreateTables(uint32_t count, uint32_t samplers) {
    return {context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, count, true),
            samplers ? context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, samplers, true) : nullptr};
  }
  // Binds the heaps; views at root index 0, samplers (when any) at 1.
  void BindTables(const Tables& tables) {
    // When there is no sampler heap the second entry is null; the count below keeps it from being
    // passed.
    ID3D12DescriptorHeap* heaps[] = {tables.views.Get(), tables.samplers.Get()};
    // The count is 2 only when a sampler heap exists.
    context_.list->SetDescriptorHeaps(tables.samplers ? 2 : 1, heaps);
    // Both tables start at the beginning of their heaps, so slot 0 of each heap is register 0 of
    // its range.
    context_.list->SetGraphicsRootDescriptorTable(0, tables.views->GetGPUDescriptorHandleForHeapStart());
    if (tables.samplers)
      context_.list->SetGraphicsRootDescriptorTable(1, tables.samplers->GetGPUDescriptorHandleForHeapStart());
  }
};

// Samples a 2x2 texture with point filtering and blends the result at half alpha over a grey
// clear.
TEST_F(DrawGpuTest, TexturedBlendedTriangle) {
  // 2x2 texture: red, green / blue, white.
  auto texture = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 2, 2, D3D12_RESOURCE_FLAG_NONE,
                                        D3D12_RESOURCE_STATE_COPY_DEST);
  // Each value is 0xAARRGGBB as the uint32 of a B8G8R8A8 texel, listed row by row: red, green in
  // the top row and blue, white in the bottom one.
  const uint32_t texels[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Subresource 0 is the texture's only mip.
  context_.Upload(texture.Get(), 0, texels);
  // The texture must leave COPY_DEST before the pixel shader can read it.
  context_.Transition(texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);

  // Only the first of the four view slots is written, and that slot is t0.
  Tables tables = CreateTables(4, 1);
  context_.device->CreateShaderResourceView(texture.Get(), nullptr, tables.views->GetCPUDescriptorHandleForHeapStart());
  // Point filtering gives each pixel exactly one texel, so the quadrant colours stay unmixed.
  const D3D12_SAMPLER_DESC sampler = SamplerDesc(D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  context_.device->CreateSampler(&sampler, tables.samplers->GetCPUDescriptorHandleForHeapStart());

  // The tables are visible only to the pixel shader, because no other stage reads t0 or s0.
  auto root = TexturedRoot(D3D12_SHADER_VISIBILITY_PIXEL);
  auto ps = context_.Compile(kTexturedShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  // With SRC_ALPHA over INV_SRC_ALPHA the output is src * alpha + dst * (1 - alpha).
  auto& blend = desc.BlendState.RenderTarget[0];
  blend.BlendEnable = TRUE;
  blend.SrcBlend = D3D12_BLEND_SRC_ALPHA;
  blend.DestBlend = D3D12_BLEND_INV_SRC_ALPHA;
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);

  // 0.2 becomes 51 in an 8-bit channel, which is the value expected outside the triangle.
  const float grey[4] = {0.2f, 0.2f, 0.2f, 1};
  context_.list->ClearRenderTargetView(rtv_, grey, 0, nullptr);
  BeginDraw(root.Get(), pso.Get());
  BindTables(tables);
  // Root index 2 is the single constant from TexturedRoot, which feeds the shader's alpha.
  float alpha = 0.5f;
  context_.list->SetGraphicsRoot32BitConstants(2, 1, &alpha, 0);
  // The upper-left half of the target (clip-space Y points up).
  BindVertices({{-1, 1, 0}, {1, 1, 0}, {-1, -1, 0}});
  // Three vertices make one triangle that covers the pixels with x + y below the target's width.
  context_.list->DrawInstanced(3, 1, 0, 0);
  // ReadTarget returns the whole target as packed 32-bit pixels.
  auto pixels = ReadTarget();

  // Half texel, half the grey background.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 1, 1), 153, 25, 25, "top left (red texel)");
  // Green texel: 0.2 * 0.5 = 0.1 for red and blue, which is 25, and 1 * 0.5 + 0.1 = 0.6 for green,
  // which is 153.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 10, 1), 25, 153, 25, "top right (green texel)");
  // Pixel (1, 10) lies in the lower-left quadrant of the texture and inside the triangle.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 1, 10), 25, 25, 153, "bottom left (blue texel)");
  // Pixel (14, 14) is below the diagonal, so only the grey clear shows.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 14, 14), 51, 51, 51, "outside the triangle");
}

// Draws a near quad and then a far triangle that covers the whole target. Depth decides which
// colour survives in each region.
TEST_F(DrawGpuTest, DepthTestKeepsNearerSurfaces) {
  // The depth target's view (dsv) and its resource (texture) are used separately: the view is for
  // clears and binding, the resource for transitions.
  test_support::DepthTarget depth = CreateDepthTarget(context_, kSize, kSize);
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = depth.dsv;

  auto root = ConstantsRoot();
  auto ps = context_.Compile(kColourShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  desc.DepthStencilState.DepthEnable = TRUE;
  // This must match the format of the depth target behind dsv, or the draw and the pipeline
  // disagree.
  desc.DSVFormat = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);

  const float black[4] = {0, 0, 0, 1};
  context_.list->ClearRenderTargetView(rtv_, black, 0, nullptr);
  // Depth 1 everywhere lets any fragment nearer than 1 pass. Stencil is cleared as well because
  // the format has a stencil part.
  context_.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0, 0, nullptr);
  // Depth 0 in the bottom-right corner: nothing passes LESS there.
  const D3D12_RECT corner{12, 12, 16, 16};
  // Clearing a rectangle to 0 leaves nothing that can pass LESS inside it, so that corner stays at
  // the black clear.
  context_.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 0.0f, 0, 1, &corner);
  // Passing &dsv binds the depth target alongside rtv_.
  BeginDraw(root.Get(), pso.Get(), &dsv);
  // Near green on the left half, then a far red quad over everything.
  const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
  context_.list->SetGraphicsRoot32BitConstants(0, 4, green, 0);
  // Two triangles at depth 0.3 cover clip X from -1 to 0, the left half of the target.
  BindVertices({{-1, 1, 0.3f}, {0, 1, 0.3f}, {-1, -1, 0.3f}, {0, 1, 0.3f}, {0, -1, 0.3f}, {-1, -1, 0.3f}});
  context_.list->DrawInstanced(6, 1, 0, 0);
  context_.list->SetGraphicsRoot32BitConstants(0, 4, red, 0);
  // The oversized triangle covers the whole viewport at 0.6. It fails against 0.3 on the left and
  // against 0 in the corner, and passes against 1 everywhere else.
  BindVertices({{-1, 1, 0.6f}, {3, 1, 0.6f}, {-1, -3, 0.6f}});
  context_.list->DrawInstanced(3, 1, 0, 0);
  auto pixels = ReadTarget();

  // Pixel (2, 8) is in the left half, where 0.6 is not less than 0.3.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 2, 8), 0, 255, 0, "near surface kept");
  // Pixel (10, 4) is right of the quad and outside the cleared corner.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 10, 4), 255, 0, 0, "far surface where nothing was nearer");
  // The corner rectangle spans 12 to 16 in both axes, so (14, 14) is inside it.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 14, 14), 0, 0, 0, "depth cleared to zero");
}

// BC blocks of one colour each, sampled through a full-screen triangle.
TEST_F(DrawGpuTest, SamplesBlockCompressedTextures) {
  // BC1: colour0 = colour1 = pure red (RGB565 0xF800), indices 0.
  const uint8_t bc1[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  // BC2: explicit 4-bit alpha all 0xF, then a BC1-style green block.
  uint8_t bc2[16];
  // The first 8 bytes of a BC2 block are sixteen 4-bit alphas. 0xFF sets every alpha to 15, which
  // is opaque.
  std::memset(bc2, 0xFF, 8);
  // RGB565 green is 0x07E0, stored low byte first. Equal endpoints and zero indices make every
  // texel that colour.
  const uint8_t green565[8] = {0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0};
  std::memcpy(bc2 + 8, green565, 8);
  // BC3: alpha endpoints 255/255 with zero indices, then a blue block.
  uint8_t bc3[16] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
  // BC7 mode 6: 7-bit endpoints plus a shared p-bit, here yellow, opaque.
  uint8_t bc7[16] = {};
  {
    // lo holds bits 0 to 63 of the 128-bit block and hi holds bits 64 to 127.
    uint64_t lo = 0, hi = 0;
    int bit = 0;
    // Appends the low `bits` bits of value, least significant bit first, starting at the running
    // position `bit`.
    auto put = [&](uint64_t value, int bits) {
      for (int i = 0; i < bits; ++i, ++bit) {
        uint64_t b = (value >> i) & 1;
        // The branch splits the write at bit 64, so a field can straddle the two halves.
        if (bit < 64) lo |= b << bit; else hi |= b << (bit - 64);
      }
    };
    // Mode 6 is a unary code: six zeros, then a one. Writing 1 << 6 in 7 bits lays down exactly
    // that pattern.
    put(1 << 6, 7);           // mode 6
    // Each endpoint channel takes 7 bits. 14 plus 7 mode bits brings the position to 21.
    put(0x7F, 7), put(0x7F, 7);  // R0 R1
    put(0x7F, 7), put(0x7F, 7);  // G0 G1
    put(0x00, 7), put(0x00, 7);  // B0 B1
    put(0x7F, 7), put(0x7F, 7);  // A0 A1
    // The two p-bits bring the total to 65 bits. The index bits that follow are left at zero, so
    // every texel uses endpoint 0.
    put(0, 1), put(0, 1);        // p-bits; indices stay 0
    // These copies put bit 0 in the low bit of byte 0 on a little-endian host, the order the block
    // layout expects.
    std::memcpy(bc7, &lo, 8);
    // hi holds only the one bit past 64 here; the rest of the upper half is zero.
    std::memcpy(bc7 + 8, &hi, 8);
  }
  // One 4x4 block in a given format, plus the colour its single texel value should sample as.
  struct Case {
    const char* name;
    DXGI_FORMAT format;
    const uint8_t* block;
    // Expected 8-bit channels of the read-back pixel.
    uint8_t r, g, b;
  };
  // For BC7, the 7-bit endpoint 0x7F joined with p-bit 0 gives the 8-bit value 0xFE, which is 254
  // rather than 255.
  const Case cases[] = {
      {"BC1", DXGI_FORMAT_BC1_UNORM, bc1, 255, 0, 0},
      {"BC2", DXGI_FORMAT_BC2_UNORM, bc2, 0, 255, 0},
      {"BC3", DXGI_FORMAT_BC3_UNORM, bc3, 0, 0, 255},
      {"BC7", DXGI_FORMAT_BC7_UNORM, bc7, 254, 254, 0},
  };

  // A single view slot is reused: each case rewrites it before its draw.
  Tables tables = CreateTables(1, 1);
  // Every texel of a one-colour block is the same, so linear filtering and wrapping cannot change
  // the sampled value.
  const D3D12_SAMPLER_DESC sampler = SamplerDesc(D3D12_FILTER_MIN_MAG_MIP_LINEAR, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
  context_.device->CreateSampler(&sampler, tables.samplers->GetCPUDescriptorHandleForHeapStart());
  // ALL visibility gives the same table layout as the pixel-only root.
  auto root = TexturedRoot(D3D12_SHADER_VISIBILITY_ALL);
  auto ps = context_.Compile(kTexturedShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  // One pipeline serves every format, because the view format is carried by the descriptor and not
  // by the pipeline.
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);

  // Each pass uploads, draws and reads back on its own, so a decoding failure is reported under
  // its format name.
  for (const Case& c : cases) {
    // At 4x4 the texture is exactly one compressed block.
    auto texture = context_.CreateTexture(c.format, 4, 4, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST);
    // Upload takes a single block here, since a 4x4 subresource holds one block.
    context_.Upload(texture.Get(), 0, c.block);
    context_.Transition(texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    // Rewritten between draws: the table is read when the draw runs.
    context_.device->CreateShaderResourceView(texture.Get(), nullptr, tables.views->GetCPUDescriptorHandleForHeapStart());
    // BeginDraw and BindTables are recorded again on every pass, after the previous pass's
    // ReadTargetAndResume.
    BeginDraw(root.Get(), pso.Get());
    BindTables(tables);
    // Alpha 1 keeps the sampled colour opaque. This pipeline does not enable blending.
    float alpha = 1.0f;
    context_.list->SetGraphicsRoot32BitConstants(2, 1, &alpha, 0);
    DrawFullScreen();
    // ReadTargetAndResume reads the target and lets the next pass keep recording on the same list.
    auto pixels = ReadTargetAndResume();
    // The wider tolerance of 4 allows for differences in block decoding precision.
    ExpectColour(D3d12Context::PixelAt(pixels, kSize, 8, 8), c.r, c.g, c.b, c.name, 4);
  }
}

// Counts the samples that pass under a 5x4 scissor, and checks that a query with no draw between
// its begin and end reads zero.
TEST_F(DrawGpuTest, OcclusionQueryCountsSamples) {
  auto root = ConstantsRoot();
  auto ps = context_.Compile(kColourShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);
  // Four occlusion slots are created, but only slots 1 and 2 are used.
  D3D12_QUERY_HEAP_DESC heap_desc{D3D12_QUERY_HEAP_TYPE_OCCLUSION, 4, 0};
  ComPtr<ID3D12QueryHeap> queries;
  ASSERT_EQ(context_.device->CreateQueryHeap(&heap_desc, IID_PPV_ARGS(&queries)), S_OK);
  // 32 bytes hold four 64-bit results, one per heap slot.
  auto results = context_.CreateBuffer(D3D12_HEAP_TYPE_READBACK, 32, D3D12_RESOURCE_STATE_COPY_DEST);

  // The state is set by hand instead of through BeginDraw, so the scissor below takes effect.
  context_.list->OMSetRenderTargets(1, &rtv_, FALSE, nullptr);
  D3D12_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
  context_.list->RSSetViewports(1, &viewport);
  // Columns 2 to 6 and rows 3 to 6 make 5 * 4 = 20 pixels. With one sample per pixel that is 20
  // samples.
  D3D12_RECT scissor{2, 3, 7, 7};  // 5 x 4 pixels
  context_.list->RSSetScissorRects(1, &scissor);
  context_.list->SetGraphicsRootSignature(root.Get());
  context_.list->SetPipelineState(pso.Get());
  const float white[4] = {1, 1, 1, 1};
  context_.list->SetGraphicsRoot32BitConstants(0, 4, white, 0);
  // This triangle covers the whole viewport, so the scissor alone limits which pixels are counted.
  BindVertices({{-1, 1, 0}, {3, 1, 0}, {-1, -3, 0}});
  context_.list->BeginQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 1);
  context_.list->DrawInstanced(3, 1, 0, 0);
  context_.list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 1);
  // An empty begin and end pair counts no samples.
  context_.list->BeginQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 2);
  context_.list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 2);
  // Slots 1 and 2 are written from offset 8, so counts[1] and counts[2] line up with the slot
  // numbers and counts[0] is never written.
  context_.list->ResolveQueryData(queries.Get(), D3D12_QUERY_TYPE_OCCLUSION, 1, 2, results.Get(), 8);
  // The readback heap holds the results only after the list has finished on the GPU.
  context_.ExecuteAndWait();
  uint64_t* counts = nullptr;
  ASSERT_EQ(results->Map(0, nullptr, reinterpret_cast<void**>(&counts)), S_OK);
  // Exactly 20: every pixel inside the scissor passes, and none outside it counts.
  EXPECT_EQ(counts[1], 20u);
  EXPECT_EQ(counts[2], 0u);
}

// Timestamps within one submission must not go backwards, and a submission that starts after
// another has finished must read a strictly later tick.
TEST_F(DrawGpuTest, TimestampsIncrease) {
  D3D12_QUERY_HEAP_DESC heap_desc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 6, 0};
  ComPtr<ID3D12QueryHeap> queries;
  ASSERT_EQ(context_.device->CreateQueryHeap(&heap_desc, IID_PPV_ARGS(&queries)), S_OK);
  // 48 bytes cover the six 64-bit slots of the heap.
  auto results = context_.CreateBuffer(D3D12_HEAP_TYPE_READBACK, 48, D3D12_RESOURCE_STATE_COPY_DEST);
  UINT64 frequency = 0;
  ASSERT_EQ(context_.queue->GetTimestampFrequency(&frequency), S_OK);
  // A zero frequency would leave ticks without any conversion to time.
  EXPECT_GT(frequency, 0u);

  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  // Timestamp queries are written with EndQuery alone; they take no BeginQuery.
  context_.list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  context_.list->ClearRenderTargetView(rtv_, grey, 0, nullptr);
  context_.list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
  // Slots 0 and 1 go to bytes 0 to 15, which are ticks[0] and ticks[1].
  context_.list->ResolveQueryData(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, results.Get(), 0);
  context_.ExecuteAndWait();
  // A later submission, after the first has finished, reads a later time.
  context_.list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 2);
  // Slot 2 goes to byte 16, which is ticks[2].
  context_.list->ResolveQueryData(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 2, 1, results.Get(), 16);
  context_.ExecuteAndWait();
  uint64_t* ticks = nullptr;
  ASSERT_EQ(results->Map(0, nullptr, reinterpret_cast<void**>(&ticks)), S_OK);
  EXPECT_GT(ticks[0], 0u);
  // LE rather than LT, because a clear may finish within one tick.
  EXPECT_LE(ticks[0], ticks[1]);
  // Strict, because ExecuteAndWait has waited for the first submission to complete before slot 2
  // was written.
  EXPECT_LT(ticks[1], ticks[2]);
}

// A compute shader writes each thread id and a root constant into a UAV texture, and each checked
// pixel is compared exactly.
TEST_F(DrawGpuTest, ComputeDispatchWritesUnorderedAccessView) {
  constexpr char kCompute[] = R"(
RWTexture2D<float4> output : register(u0);
cbuffer Params : register(b0) { uint blue; };
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
  output[id.xy] = float4(id.x / 255.0, id.y / 255.0, blue / 255.0, 1.0);
})";
  // The texture starts in the UAV state, because the dispatch writes it before anything else uses
  // it.
  auto texture = context_.CreateTexture(DXGI_FORMAT_R8G8B8A8_UNORM, kSize, kSize,
                                        D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                        D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  auto heap = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, true);
  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
  context_.device->CreateUnorderedAccessView(texture.Get(), nullptr, &uav, heap->GetCPUDescriptorHandleForHeapStart());
  // Root index 0 is the UAV table and index 1 is the single constant.
  auto root = RootSignatureBuilder()
                  .Table(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1)
                  .Constants(0, 1)
                  .Create(context_, D3D12_ROOT_SIGNATURE_FLAG_NONE);
  auto cs = context_.Compile(kCompute, "main", "cs_5_0");
  D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = root.Get();
  desc.CS = {cs->GetBufferPointer(), cs->GetBufferSize()};
  ComPtr<ID3D12PipelineState> pso;
  ASSERT_EQ(context_.device->CreateComputePipelineState(&desc, IID_PPV_ARGS(&pso)), S_OK);

  ID3D12DescriptorHeap* heaps[] = {heap.Get()};
  context_.list->SetDescriptorHeaps(1, heaps);
  context_.list->SetComputeRootSignature(root.Get());
  context_.list->SetPipelineState(pso.Get());
  context_.list->SetComputeRootDescriptorTable(0, heap->GetGPUDescriptorHandleForHeapStart());
  // 77 lands in the shader's blue constant and reaches the texture as byte 77 (0x4D).
  context_.list->SetComputeRoot32BitConstant(1, 77, 0);
  // 2x2 groups of 8x8 threads cover ids 0 to 15 in x and y, which includes every coordinate
  // checked below.
  context_.list->Dispatch(2, 2, 1);
  // The copy behind ReadBack needs the texture as a copy source.
  context_.Transition(texture.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  auto pixels = context_.ReadBack(texture.Get(), 0);
  for (uint32_t y : {0u, 5u, 15u})
    for (uint32_t x : {0u, 9u, 15u}) {
      uint32_t pixel = D3d12Context::PixelAt(pixels, kSize, x, y);  // R8G8B8A8: red in the low byte
      // id / 255 stored as UNORM gives back the integer id. Pixel (9, 5) should read 0xFF4D0509:
      // alpha in the top byte, then blue 77, then green 5, then red 9.
      EXPECT_EQ(pixel, 0xFF000000u | (77u << 16) | (y << 8) | x) << x << "," << y;
    }
}

// Point sprites grown by a geometry shader, a line list, and an indexed triangle strip with a
// negative base vertex, all in one target.
TEST_F(DrawGpuTest, TopologiesGeometryShaderAndNegativeBaseVertex) {
  constexpr char kGeometryShader[] = R"(
struct GsIn { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
struct GsOut { float4 pos : SV_Position; };
[maxvertexcount(4)]
void main(point GsIn input[1], inout TriangleStream<GsOut> stream) {
  const float h = 3.0 / 16.0;  // 1.5 pixels
  GsOut o;
  o.pos = input[0].pos + float4(-h, h, 0, 0); stream.Append(o);
  o.pos = input[0].pos + float4(h, h, 0, 0); stream.Append(o);
  o.pos = input[0].pos + float4(-h, -h, 0, 0); stream.Append(o);
  o.pos = input[0].pos + float4(h, -h, 0, 0); stream.Append(o);
})";
  auto root = ConstantsRoot();
  auto ps = context_.Compile(kColourShader, "main", "ps_5_0");
  auto gs = context_.Compile(kGeometryShader, "main", "gs_5_0");
  // Uses EXPECT rather than ASSERT because it returns a value. A failed creation returns null,
  // which the ASSERT below then catches.
  auto make = [&](D3D12_PRIMITIVE_TOPOLOGY_TYPE type, ID3DBlob* geometry) {
    auto desc = PipelineDesc(root.Get(), ps.Get());
    desc.PrimitiveTopologyType = type;
    // Only the point pipeline gets a GS. The other pipelines rasterize their primitives directly.
    if (geometry) desc.GS = {geometry->GetBufferPointer(), geometry->GetBufferSize()};
    ComPtr<ID3D12PipelineState> pso;
    EXPECT_EQ(context_.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pso)), S_OK);
    return pso;
  };
  auto sprites = make(D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT, gs.Get());
  auto lines = make(D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, nullptr);
  auto triangles = make(D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, nullptr);
  ASSERT_TRUE(sprites && lines && triangles);
  // Maps a pixel X to clip X. Callers negate the result for Y, because clip Y points up while
  // pixel rows go down.
  auto clip = [](float pixel) { return pixel / kSize * 2 - 1; };

  const float black[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  context_.list->ClearRenderTargetView(rtv_, black, 0, nullptr);
  context_.list->OMSetRenderTargets(1, &rtv_, FALSE, nullptr);
  SetViewport();
  context_.list->SetGraphicsRootSignature(root.Get());

  // A point grown into a 3x3-pixel quad around pixel (4, 4).
  context_.list->SetPipelineState(sprites.Get());
  context_.list->SetGraphicsRoot32BitConstants(0, 4, red, 0);
  // The centre of pixel (4, 4). The GS adds 1.5 pixels either way, covering pixels 3 to 5 on both
  // axes.
  BindVertices({{clip(4.5f), -clip(4.5f), 0}});
  context_.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
  context_.list->DrawInstanced(1, 1, 0, 0);

  // A line along row 10.
  context_.list->SetPipelineState(lines.Get());
  context_.list->SetGraphicsRoot32BitConstants(0, 4, green, 0);
  // The line runs across the full width through the centre of row 10.
  BindVertices({{-1, -clip(10.5f), 0}, {1, -clip(10.5f), 0}});
  context_.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_LINELIST);
  context_.list->DrawInstanced(2, 1, 0, 0);

  // A strip over the bottom-right corner (x >= 12, y >= 12) from indices
  // 4..7 with a base vertex of -2: vertices 2..5.
  context_.list->SetPipelineState(triangles.Get());
  context_.list->SetGraphicsRoot32BitConstants(0, 4, blue, 0);
  // The first two vertices are never referenced: no index minus 2 reaches them.
  BindVertices({{0, 0, 0}, {0, 0, 0}, {clip(12), -clip(12), 0}, {1, -clip(12), 0}, {clip(12), -1, 0}, {1, -1, 0}});
  // Eight bytes hold four 16-bit indices.
  auto indices = context_.CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, 8, D3D12_RESOURCE_STATE_GENERIC_READ);
  uint16_t* mapped = nullptr;
  ASSERT_EQ(indices->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
  const uint16_t strip[4] = {4, 5, 6, 7};
  std::memcpy(mapped, strip, sizeof(strip));
  // The size field is the 8 bytes just filled, and R16_UINT matches the uint16_t indices.
  D3D12_INDEX_BUFFER_VIEW index_view{indices->GetGPUVirtualAddress(), 8, DXGI_FORMAT_R16_UINT};
  context_.list->IASetIndexBuffer(&index_view);
  context_.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // Index 4 plus base vertex -2 gives vertex 2. The four strip vertices form two triangles over
  // the rectangle with x and y of at least 12.
  context_.list->DrawIndexedInstanced(4, 1, 0, -2, 0);
  auto pixels = ReadTarget();

  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 4, 4), 255, 0, 0, "sprite centre");
  // (3, 5) is the lower-left corner of the 3x3 sprite.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 3, 5), 255, 0, 0, "sprite corner");
  // Column 7 lies two pixels past the sprite's right edge at 5.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 7, 4), 0, 0, 0, "beside the sprite");
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 8, 10), 0, 255, 0, "on the line");
  // Row 12 is two rows below the line, and column 8 is left of the strip.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 8, 12), 0, 0, 0, "below the line");
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 14, 14), 0, 0, 255, "strip");
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 11, 14), 0, 0, 0, "left of the strip");
}

// Reads cleared depth values through an SRV, and reads a null view as zero.
TEST_F(DrawGpuTest, ReadsDepthThroughAShaderResourceView) {
  test_support::DepthTarget depth = CreateDepthTarget(context_, kSize, kSize);
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = depth.dsv;
  const D3D12_RECT left{0, 0, 8, 16}, right{8, 0, 16, 16};
  // The left and right halves get different depths, so one draw checks both values.
  context_.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 0.25f, 0, 1, &left);
  context_.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH, 0.75f, 0, 1, &right);
  // Depth must leave the DEPTH_WRITE state before the pixel shader can read it.
  context_.Transition(depth.texture.Get(), D3D12_RESOURCE_STATE_DEPTH_WRITE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);

  // Two view slots and no sampler heap: the shader uses Load, which needs no sampler.
  Tables tables = CreateTables(2, 0);
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  // This format reads the 32-bit float depth part of D32_FLOAT_S8X24 and ignores the stencil bits.
  srv.Format = DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
  srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  srv.Texture2D.MipLevels = 1;
  context_.device->CreateShaderResourceView(depth.texture.Get(), &srv, tables.views->GetCPUDescriptorHandleForHeapStart());
  // A null view in the second slot reads zero.
  D3D12_CPU_DESCRIPTOR_HANDLE second = tables.views->GetCPUDescriptorHandleForHeapStart();
  // One increment moves the handle to slot 1, which is t1.
  second.ptr += context_.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  srv.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  // A null resource still needs a full description. Its format and TEXTURE2D dimension give t1 a
  // type to read as.
  context_.device->CreateShaderResourceView(nullptr, &srv, second);

  constexpr char kDepthShader[] = R"(
Texture2D<float> depth : register(t0);
Texture2D<float4> unset : register(t1);
float4 main(float4 pos : SV_Position) : SV_Target {
  return float4(depth.Load(int3(pos.xy, 0)), unset.Load(int3(0, 0, 0)).g, 0, 1);
})";
  // A single SRV table of two slots at root index 0, matching BindTables with no samplers.
  auto root = RootSignatureBuilder().Table(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2).Create(context_);
  auto ps = context_.Compile(kDepthShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);

  BeginDraw(root.Get(), pso.Get());
  BindTables(tables);
  // Each pixel loads the depth texel at its own position.
  DrawFullScreen();
  auto pixels = ReadTarget();
  // 0.25 * 255 = 63.75, which rounds to 64. Green 0 is the null view's read.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 2, 8), 64, 0, 0, "depth 0.25");
  // 0.75 * 255 = 191.25, which rounds to 191.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 13, 8), 191, 0, 0, "depth 0.75");
}

// Volume and cube textures uploaded slice by slice and face by face through
// their footprints, and a comparison sampler on a depth view.
TEST_F(DrawGpuTest, SamplesVolumeCubeAndComparison) {
  // The volume is described by hand as a TEXTURE3D with 4 slices, each 4x4.
  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC volume_desc{};
  volume_desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  volume_desc.Width = volume_desc.Height = 4;
  volume_desc.DepthOrArraySize = 4;
  volume_desc.MipLevels = 1;
  volume_desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  volume_desc.SampleDesc.Count = 1;
  ComPtr<ID3D12Resource> volume;
  ASSERT_EQ(context_.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &volume_desc,
                                                     D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&volume)),
            S_OK);
  std::vector<uint32_t> slices(4 * 4 * 4);
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t i = 0; i < 16; ++i) slices[z * 16 + i] = 0xFF000000u | (z * 60u << 16);  // red by slice
  // The whole volume, all 64 texels, goes up as subresource 0.
  context_.Upload(volume.Get(), 0, slices.data());

  auto cube = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4, D3D12_RESOURCE_FLAG_NONE,
                                     D3D12_RESOURCE_STATE_COPY_DEST);
  // The 2D description is copied and its array size changed to 6, which gives the six faces a cube
  // view needs.
  D3D12_RESOURCE_DESC cube_desc = cube->GetDesc();
  cube_desc.DepthOrArraySize = 6;
  // Dropping the first texture before the ComPtr is reused for the six-face one.
  cube.Reset();
  ASSERT_EQ(context_.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &cube_desc,
                                                     D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&cube)),
            S_OK);
  for (uint32_t face = 0; face < 6; ++face) {
    // Face 3 holds green 3 * 40 = 120.
    std::vector<uint32_t> texels(16, 0xFF000000u | (face * 40u << 8));  // green by face
    // The second argument selects the subresource. Here it is one per face.
    context_.Upload(cube.Get(), face, texels.data());
  }

  test_support::DepthTarget depth = CreateDepthTarget(context_, 4, 4);
  // Every stored depth is 0.5, the value the comparison sampler tests against.
  context_.list->ClearDepthStencilView(depth.dsv, D3D12_CLEAR_FLAG_DEPTH, 0.5f, 0, 0, nullptr);
  context_.Transition(volume.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  context_.Transition(cube.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // All three resources must be readable by the pixel shader before the draw.
  context_.Transition(depth.texture.Get(), D3D12_RESOURCE_STATE_DEPTH_WRITE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);

  // Three views (volume, cube, depth at t0 to t2) and two samplers (point, comparison at s0 and
  // s1).
  Tables tables = CreateTables(3, 2);
  UINT increment = context_.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE slot = tables.views->GetCPUDescriptorHandleForHeapStart();
  D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
  srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  srv.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
  srv.Texture3D.MipLevels = 1;
  context_.device->CreateShaderResourceView(volume.Get(), &srv, slot);
  slot.ptr += increment;
  srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
  srv.TextureCube.MipLevels = 1;
  context_.device->CreateShaderResourceView(cube.Get(), &srv, slot);
  slot.ptr += increment;
  // The same depth-only format as in the depth-reading test, now at t2.
  srv.Format = DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
  srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  srv.Texture2D.MipLevels = 1;
  context_.device->CreateShaderResourceView(depth.texture.Get(), &srv, slot);

  const D3D12_SAMPLER_DESC point = SamplerDesc(D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_TEXTURE_ADDRESS_MODE_CLAMP);
  D3D12_CPU_DESCRIPTOR_HANDLE sampler_slot = tables.samplers->GetCPUDescriptorHandleForHeapStart();
  context_.device->CreateSampler(&point, sampler_slot);
  D3D12_SAMPLER_DESC compare = point;
  // A comparison filter makes SampleCmp return the pass result instead of the texel value.
  compare.Filter = D3D12_FILTER_COMPARISON_MIN_MAG_MIP_POINT;
  // LESS passes when the reference is below the stored 0.5.
  compare.ComparisonFunc = D3D12_COMPARISON_FUNC_LESS;
  sampler_slot.ptr += context_.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  context_.device->CreateSampler(&compare, sampler_slot);

  constexpr char kShader[] = R"(
Texture3D volume : register(t0);
TextureCube cube : register(t1);
Texture2D<float> depth : register(t2);
SamplerState smp : register(s0);
SamplerComparisonState cmp : register(s1);
float4 main(float4 pos : SV_Position) : SV_Target {
  float r = volume.Sample(smp, float3(0.5, 0.5, 0.625)).r;       // slice 2
  float g = cube.Sample(smp, float3(0, -1, 0)).g;                 // face 3 (-Y)
  float b = depth.SampleCmpLevelZero(cmp, float2(0.5, 0.5), pos.x < 8 ? 0.25 : 0.75);
  return float4(r, g, b, 1);
})";
  // A view table at index 0 and a sampler table at index 1, the layout BindTables binds.
  auto root = RootSignatureBuilder()
                  .Table(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3)
                  .Table(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 2)
                  .Create(context_);
  auto ps = context_.Compile(kShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);

  BeginDraw(root.Get(), pso.Get());
  BindTables(tables);
  DrawFullScreen();
  auto pixels = ReadTarget();
  // 0.25 < 0.5 passes LESS (1), 0.75 does not (0).
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 2, 8), 120, 120, 255, "left");
  // The right half compares 0.75, which is not below 0.5, so blue is 0. Red and green do not
  // depend on position.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 13, 8), 120, 120, 0, "right");
}

// A table slot still naming a released texture is not followed when the
// shader does not read it (Direct3D 12 descriptors are plain data).
TEST_F(DrawGpuTest, IgnoresTableSlotsOfReleasedResources) {
  // A 1x1 green texture in slot 0 is the only resource the shader reads.
  auto texture = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 1, 1, D3D12_RESOURCE_FLAG_NONE,
                                        D3D12_RESOURCE_STATE_COPY_DEST);
  const uint32_t green = 0xFF00FF00;
  context_.Upload(texture.Get(), 0, &green);
  context_.Transition(texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  Tables tables = CreateTables(2, 0);
  D3D12_CPU_DESCRIPTOR_HANDLE second = tables.views->GetCPUDescriptorHandleForHeapStart();
  second.ptr += context_.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  // Slot 0 is t0. Slot 1 is filled inside the scope below.
  context_.device->CreateShaderResourceView(texture.Get(), nullptr, tables.views->GetCPUDescriptorHandleForHeapStart());
  {
    // Released at the closing brace, leaving slot 1 describing a texture that no longer exists.
    auto gone = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4, D3D12_RESOURCE_FLAG_NONE,
                                       D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    context_.device->CreateShaderResourceView(gone.Get(), nullptr, second);
  }
  // A static sampler lives in the root signature, so no sampler heap is needed and BindTables
  // binds only views.
  D3D12_STATIC_SAMPLER_DESC sampler{};
  sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxLOD = D3D12_FLOAT32_MAX;
  // Views take root index 0 and the constant takes index 1, because a static sampler uses no root
  // slot.
  auto root = RootSignatureBuilder()
                  .Table(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2)
                  .Constants(0, 1)
                  .StaticSampler(sampler)
                  .Create(context_);
  auto ps = context_.Compile(kTexturedShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);

  BeginDraw(root.Get(), pso.Get());
  BindTables(tables);
  float alpha = 1.0f;
  // Root index 1 is the alpha constant under this layout.
  context_.list->SetGraphicsRoot32BitConstants(1, 1, &alpha, 0);
  DrawFullScreen();
  auto pixels = ReadTarget();
  // Only t0 is read, so the stale descriptor in slot 1 has no visible effect.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 8, 8), 0, 255, 0, "sampled through t0");
}

// A descriptor rewritten between two draws that keep the same table is read
// again for the second draw, as is a root constant changed between them.
TEST_F(DrawGpuTest, TablesAreReadAgainWhenTheirDescriptorsChange) {
  // Two 1x1 textures, red and green, are written in turn into the same table slot.
  ComPtr<ID3D12Resource> textures[2];
  const uint32_t texels[2] = {0xFFFF0000, 0xFF00FF00};  // red, green
  for (int i = 0; i < 2; ++i) {
    textures[i] = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 1, 1, D3D12_RESOURCE_FLAG_NONE,
                                         D3D12_RESOURCE_STATE_COPY_DEST);
    context_.Upload(textures[i].Get(), 0, &texels[i]);
    context_.Transition(textures[i].Get(), D3D12_RESOURCE_STATE_COPY_DEST,
                        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  }
  Tables tables = CreateTables(1, 0);
  // The CPU handle of the single slot, rewritten between the first and second draws.
  const D3D12_CPU_DESCRIPTOR_HANDLE slot = tables.views->GetCPUDescriptorHandleForHeapStart();
  context_.device->CreateShaderResourceView(textures[0].Get(), nullptr, slot);
  D3D12_STATIC_SAMPLER_DESC sampler{};
  sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
  sampler.MaxLOD = D3D12_FLOAT32_MAX;
  auto root = RootSignatureBuilder()
                  .Table(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1)
                  .Constants(0, 1)
                  .StaticSampler(sampler)
                  .Create(context_);
  auto ps = context_.Compile(kTexturedShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  desc.BlendState.RenderTarget[0].BlendEnable = TRUE;
  desc.BlendState.RenderTarget[0].SrcBlend = D3D12_BLEND_SRC_ALPHA;
  // DestBlend ZERO discards the target, so the output is just the source times alpha.
  desc.BlendState.RenderTarget[0].DestBlend = D3D12_BLEND_ZERO;
  desc.BlendState.RenderTarget[0].BlendOp = D3D12_BLEND_OP_ADD;
  desc.BlendState.RenderTarget[0].SrcBlendAlpha = D3D12_BLEND_ONE;
  desc.BlendState.RenderTarget[0].DestBlendAlpha = D3D12_BLEND_ZERO;
  desc.BlendState.RenderTarget[0].BlendOpAlpha = D3D12_BLEND_OP_ADD;
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);

  BeginDraw(root.Get(), pso.Get());
  BindTables(tables);
  float alpha = 1.0f;
  context_.list->SetGraphicsRoot32BitConstants(1, 1, &alpha, 0);
  BindVertices({{-1, 1, 0}, {3, 1, 0}, {-1, -3, 0}});
  // Scissors split the target into three columns, one per draw: x 0 to 4, 5 to 9, and 10 to the
  // right edge.
  const D3D12_RECT thirds[3] = {{0, 0, 5, kSize}, {5, 0, 10, kSize}, {10, 0, kSize, kSize}};
  context_.list->RSSetScissorRects(1, &thirds[0]);
  // This draw was recorded while the slot still described the red texture, and its third is
  // expected to stay red.
  context_.list->DrawInstanced(3, 1, 0, 0);
  // Rewritten after the first draw was recorded, with the same table still bound.
  context_.device->CreateShaderResourceView(textures[1].Get(), nullptr, slot);
  context_.list->RSSetScissorRects(1, &thirds[1]);
  context_.list->DrawInstanced(3, 1, 0, 0);
  alpha = 0.5f;
  // Only the constant changes for the third draw; the slot keeps the green texture.
  context_.list->SetGraphicsRoot32BitConstants(1, 1, &alpha, 0);
  context_.list->RSSetScissorRects(1, &thirds[2]);
  context_.list->DrawInstanced(3, 1, 0, 0);
  auto pixels = ReadTarget();
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 2, 8), 255, 0, 0, "first draw: red");
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 7, 8), 0, 255, 0, "descriptor rewritten: green");
  // 255 * 0.5 = 127.5, expected as 128 within the tolerance.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 13, 8), 0, 128, 0, "constant changed: half green");
}

// Each vertex format the renderer feeds reaches the shader with Direct3D's
// conversion and defaults (missing components read 0, 0, 0, 1).
TEST_F(DrawGpuTest, VertexFormatsReachTheShader) {
  // Each vertex shader passes the attribute through as COLOR0 and puts the point at the clip
  // origin, the centre of the 1x1 viewport.
  constexpr char kFloatShader[] = R"(
float4 main(float4 a : ATTR0, out float4 c : COLOR0) : SV_Position { c = a; return float4(0, 0, 0, 1); })";
  constexpr char kIntShader[] = R"(
float4 main(int4 a : ATTR0, out float4 c : COLOR0) : SV_Position { c = float4(a); return float4(0, 0, 0, 1); })";
  constexpr char kUintShader[] = R"(
float4 main(uint4 a : ATTR0, out float4 c : COLOR0) : SV_Position { c = float4(a); return float4(0, 0, 0, 1); })";
  // Writes the interpolated attribute unchanged into the float target.
  constexpr char kPassShader[] = R"(float4 main(float4 p : SV_Position, float4 c : COLOR0) : SV_Target { return c; })";
  struct Case {
    const char* name;
    DXGI_FORMAT format;
    const char* shader;
    std::vector<uint8_t> bytes;
    // Expected float components, including the 0, 0, 1 defaults for the components the format
    // lacks.
    float expected[4];
  };
  // Writes each word little-endian into a 16-byte buffer, then trims it to the format's size.
  // bytes({0xC0014000}, 2) keeps 0x4000, which is 16384 as R16_SNORM.
  auto bytes = [](std::initializer_list<uint32_t> words, size_t size) {
    std::vector<uint8_t> out(16, 0);
    size_t i = 0;
    for (uint32_t w : words) std::memcpy(out.data() + 4 * i++, &w, 4);
    out.resize(size);
    return out;
  };
  // Takes the bit pattern of a float so that float attributes go through the same word writer.
  auto f = [](float v) { uint32_t w; std::memcpy(&w, &v, 4); return w; };
  // Worked layouts: 0x80017FFF as R16G16_SNORM is R 0x7FFF = 1 and G 0x8001 = -1. 0x3366CCFF as
  // R8G8B8A8 is bytes FF, CC, 66, 33, giving 1, 0.8, 0.4, 0.2. As B8G8R8A8 the same bytes give B =
  // 1 and R = 0.4.
  const Case cases[] = {
      {"R16_SNORM", DXGI_FORMAT_R16_SNORM, kFloatShader, bytes({0xC0014000}, 2), {16384 / 32767.0f, 0, 0, 1}},
      {"R32_FLOAT", DXGI_FORMAT_R32_FLOAT, kFloatShader, bytes({f(1.5f)}, 4), {1.5f, 0, 0, 1}},
      {"R8_UNORM", DXGI_FORMAT_R8_UNORM, kFloatShader, bytes({51}, 1), {0.2f, 0, 0, 1}},
      {"R16_SINT", DXGI_FORMAT_R16_SINT, kIntShader, bytes({0xFFFD}, 2), {-3, 0, 0, 1}},
      {"R32_UINT", DXGI_FORMAT_R32_UINT, kUintShader, bytes({70000}, 4), {70000, 0, 0, 1}},
      {"R16G16_SNORM", DXGI_FORMAT_R16G16_SNORM, kFloatShader, bytes({0x80017FFF}, 4), {1, -1, 0, 1}},
      {"R32G32_FLOAT", DXGI_FORMAT_R32G32_FLOAT, kFloatShader, bytes({f(2), f(-4)}, 8), {2, -4, 0, 1}},
      {"R8G8_UNORM", DXGI_FORMAT_R8G8_UNORM, kFloatShader, bytes({0x33FF}, 2), {1, 0.2f, 0, 1}},
      {"R16G16_SINT", DXGI_FORMAT_R16G16_SINT, kIntShader, bytes({0x0005FFFF}, 4), {-1, 5, 0, 1}},
      {"R16G16B16A16_SNORM", DXGI_FORMAT_R16G16B16A16_SNORM, kFloatShader, bytes({0x00007FFF, 0x7FFF8001}, 8),
       {1, 0, -1, 1}},
      {"R32G32B32_FLOAT", DXGI_FORMAT_R32G32B32_FLOAT, kFloatShader, bytes({f(1), f(2), f(3)}, 12), {1, 2, 3, 1}},
      {"R8G8B8A8_UNORM", DXGI_FORMAT_R8G8B8A8_UNORM, kFloatShader, bytes({0x3366CCFF}, 4), {1, 0.8f, 0.4f, 0.2f}},
      {"R16G16B16A16_SINT", DXGI_FORMAT_R16G16B16A16_SINT, kIntShader, bytes({0xFFFE0002, 0x00070000}, 8),
       {2, -2, 0, 7}},
      {"B8G8R8A8_UNORM", DXGI_FORMAT_B8G8R8A8_UNORM, kFloatShader, bytes({0x3366CCFF}, 4), {0.4f, 0.8f, 1, 0.2f}},
      {"R32G32B32A32_FLOAT", DXGI_FORMAT_R32G32B32A32_FLOAT, kFloatShader, bytes({f(-1), f(0.5f), f(8), f(9)}, 16),
       {-1, 0.5f, 8, 9}},
  };

  // A float target keeps negative and out-of-range values that UNORM would clamp.
  auto target = context_.CreateTexture(DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                       D3D12_RESOURCE_STATE_RENDER_TARGET);
  // Points the fixture's rtv_ at this 1x1 float target for the rest of the test.
  context_.device->CreateRenderTargetView(target.Get(), nullptr, rtv_);
  // An empty root signature, because the shaders read no resources or constants.
  auto root = RootSignatureBuilder().Create(context_);
  auto ps = context_.Compile(kPassShader, "main", "ps_5_0");
  for (const Case& c : cases) {
    auto vs = context_.Compile(c.shader, "main", "vs_5_0");
    // One attribute at offset 0 in slot 0, with the format under test.
    D3D12_INPUT_ELEMENT_DESC element{"ATTR", 0, c.format, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0};
    auto desc = test_support::DefaultPipelineDesc(root.Get(), vs.Get(), ps.Get());
    desc.InputLayout = {&element, 1};
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    desc.RTVFormats[0] = DXGI_FORMAT_R32G32B32A32_FLOAT;
    auto pso = CreatePipeline(desc);
    // A format the pipeline rejects stops the test under its own name.
    ASSERT_TRUE(pso) << c.name;

    // 16 bytes fit the largest case, R32G32B32A32.
    auto buffer = context_.CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, 16, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    ASSERT_EQ(buffer->Map(0, nullptr, &mapped), S_OK);
    std::memcpy(mapped, c.bytes.data(), c.bytes.size());
    // Stride and size are both 16, so the single vertex reads from the buffer's start.
    D3D12_VERTEX_BUFFER_VIEW view{buffer->GetGPUVirtualAddress(), 16, 16};
    // -7 falls outside every expected value, so a point that never lands shows as a failure.
    const float clear[4] = {-7, -7, -7, -7};
    context_.list->ClearRenderTargetView(rtv_, clear, 0, nullptr);
    context_.list->OMSetRenderTargets(1, &rtv_, FALSE, nullptr);
    D3D12_VIEWPORT viewport{0, 0, 1, 1, 0, 1};
    D3D12_RECT scissor{0, 0, 1, 1};
    context_.list->RSSetViewports(1, &viewport);
    context_.list->RSSetScissorRects(1, &scissor);
    context_.list->SetGraphicsRootSignature(root.Get());
    context_.list->SetPipelineState(pso.Get());
    context_.list->IASetVertexBuffers(0, 1, &view);
    context_.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_POINTLIST);
    context_.list->DrawInstanced(1, 1, 0, 0);
    context_.Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
    // Holds the buffer beyond this iteration, because the recorded draw reads it only when
    // ReadBack runs the list.
    context_.keep_alive.push_back(buffer);
    auto pixels = context_.ReadBack(target.Get(), 0);
    // Back to RENDER_TARGET so the next case can clear and draw.
    context_.Transition(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
    float got[4];
    // The first 16 bytes are the four floats of the single pixel.
    std::memcpy(got, pixels.data(), sizeof(got));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-3) << c.name << " component " << i;
  }
}

// Two root CBVs (the renderer's b0/b1), Direct3D's winding for back-face
// culling, and the stencil test against OMSetStencilRef.
TEST_F(DrawGpuTest, RootConstantBuffersCullingAndStencil) {
  // Sums two constant buffers, so the output proves both root CBVs were bound.
  constexpr char kSumShader[] = R"(
cbuffer A : register(b0) { float4 a; };
cbuffer B : register(b1) { float4 b; };
float4 main(float4 pos : SV_Position) : SV_Target { return a + b; })";
  // Root CBVs at index 0 (b0) and index 1 (b1).
  auto root = RootSignatureBuilder().ConstantBuffer(0).ConstantBuffer(1).Create(context_);
  auto ps = context_.Compile(kSumShader, "main", "ps_5_0");
  auto desc = PipelineDesc(root.Get(), ps.Get());
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_BACK;
  desc.DSVFormat = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  desc.DepthStencilState.StencilEnable = TRUE;
  desc.DepthStencilState.StencilReadMask = desc.DepthStencilState.StencilWriteMask = 0xFF;
  // EQUAL against the reference, with KEEP for every outcome, so the draw never changes the
  // stencil.
  desc.DepthStencilState.FrontFace = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP,
                                      D3D12_COMPARISON_FUNC_EQUAL};
  // Both faces use the same test, so any face that is not culled sees the same stencil result.
  desc.DepthStencilState.BackFace = desc.DepthStencilState.FrontFace;
  auto pso = CreatePipeline(desc);
  ASSERT_TRUE(pso);

  test_support::DepthTarget depth = CreateDepthTarget(context_, kSize, kSize);
  const D3D12_CPU_DESCRIPTOR_HANDLE dsv = depth.dsv;

  // Constants at 256-byte steps, as root CBV addresses must be.
  auto constants = context_.CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, 1024, D3D12_RESOURCE_STATE_GENERIC_READ);
  float* mapped = nullptr;
  ASSERT_EQ(constants->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
  const float red[4] = {1, 0, 0, 0}, blue[4] = {0, 0, 1, 1};
  // mapped is a float pointer: 64 floats is byte 256 and 192 floats is byte 768, the offsets bound
  // below.
  std::memcpy(mapped + 64, red, 16);
  std::memcpy(mapped + 192, blue, 16);

  const float black[4] = {0, 0, 0, 1};
  context_.list->ClearRenderTargetView(rtv_, black, 0, nullptr);
  // Stencil 0 everywhere first.
  context_.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 1.0f, 0, 0, nullptr);
  const D3D12_RECT top_half{0, 0, 16, 8};
  // Then stencil 3 in rows 0 to 7, the top half.
  context_.list->ClearDepthStencilView(dsv, D3D12_CLEAR_FLAG_STENCIL, 1.0f, 3, 1, &top_half);
  // With reference 3 and EQUAL, only the top half passes.
  context_.list->OMSetStencilRef(3);
  BeginDraw(root.Get(), pso.Get(), &dsv);
  D3D12_GPU_VIRTUAL_ADDRESS base = constants->GetGPUVirtualAddress();
  context_.list->SetGraphicsRootConstantBufferView(0, base + 256);
  context_.list->SetGraphicsRootConstantBufferView(1, base + 768);
  // Left half: clockwise on screen (front by default), drawn. Right half:
  // counter-clockwise, culled.
  BindVertices({{-1, 1, 0}, {0, 1, 0}, {-1, -1, 0}, {0, 1, 0}, {0, -1, 0}, {-1, -1, 0},
                {0, 1, 0}, {0, -1, 0}, {1, 1, 0}, {1, 1, 0}, {0, -1, 0}, {1, -1, 0}});
  context_.list->DrawInstanced(12, 1, 0, 0);
  auto pixels = ReadTarget();

  // red (1, 0, 0, 0) plus blue (0, 0, 1, 1) gives magenta, 255, 0, 255.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 4, 4), 255, 0, 255, "front face where stencil is 3");
  // The same front face, but stencil 0 does not equal 3.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 4, 12), 0, 0, 0, "front face where stencil is 0");
  // The right-half triangles wind the other way and are culled before the stencil test.
  ExpectColour(D3d12Context::PixelAt(pixels, kSize, 12, 4), 0, 0, 0, "back face culled");
}

// Blend factors, operations, the blend factor constant and write masks the
// renderer's NV2A mapping uses: a constant colour drawn over a cleared one.
TEST_F(DrawGpuTest, BlendStatesCombineAsDirect3DDefines) {
  // Runs each blend setting over the same destination and source colours. The expected RGB is
  // computed from Direct3D's blend equation.
  auto root = ConstantsRoot();
  auto ps = context_.Compile(kColourShader, "main", "ps_5_0");
  const float destination[4] = {0.2f, 0.4f, 0.6f, 1.0f};
  // Source alpha 0.5 drives the SRC_ALPHA cases.
  const float source[4] = {0.6f, 0.2f, 0.4f, 0.5f};
  struct Case {
    const char* name;
    D3D12_BLEND src, dst;
    D3D12_BLEND_OP op;
    UINT8 mask;
    float expected[3];
  };
  // Worked cases: alpha blend R = 0.6 * 0.5 + 0.2 * 0.5 = 0.4. Subtract G = 0.2 - 0.4, clamped to
  // 0. Blend factor R = 0.6 * 0.25 + 0.2 * 0.75 = 0.3. Destination colour R = 0.6 * 0.2 = 0.12.
  // The mask case keeps the destination's green, 0.4.
  const Case cases[] = {
      {"add one one", D3D12_BLEND_ONE, D3D12_BLEND_ONE, D3D12_BLEND_OP_ADD, 15, {0.8f, 0.6f, 1.0f}},
      {"alpha blend", D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_OP_ADD, 15, {0.4f, 0.3f, 0.5f}},
      {"subtract", D3D12_BLEND_ONE, D3D12_BLEND_ONE, D3D12_BLEND_OP_SUBTRACT, 15, {0.4f, 0.0f, 0.0f}},
      {"reverse subtract", D3D12_BLEND_ONE, D3D12_BLEND_ONE, D3D12_BLEND_OP_REV_SUBTRACT, 15, {0.0f, 0.2f, 0.2f}},
      {"min", D3D12_BLEND_ONE, D3D12_BLEND_ONE, D3D12_BLEND_OP_MIN, 15, {0.2f, 0.2f, 0.4f}},
      {"max", D3D12_BLEND_ONE, D3D12_BLEND_ONE, D3D12_BLEND_OP_MAX, 15, {0.6f, 0.4f, 0.6f}},
      {"blend factor", D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR, D3D12_BLEND_OP_ADD, 15,
       {0.3f, 0.35f, 0.55f}},
      {"destination colour", D3D12_BLEND_DEST_COLOR, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, 15, {0.12f, 0.08f, 0.24f}},
      {"write red and blue only", D3D12_BLEND_ONE, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD,
       D3D12_COLOR_WRITE_ENABLE_RED | D3D12_COLOR_WRITE_ENABLE_BLUE, {0.6f, 0.4f, 0.4f}},
  };
  // Only the blend-factor case reads this, but setting it for every case does no harm.
  const float factor[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  for (const Case& c : cases) {
    auto desc = PipelineDesc(root.Get(), ps.Get());
    auto& rt = desc.BlendState.RenderTarget[0];
    rt.BlendEnable = TRUE;
    rt.SrcBlend = c.src;
    rt.DestBlend = c.dst;
    rt.BlendOp = c.op;
    // 15 enables all four channels. The mask case leaves green and alpha unwritten.
    rt.RenderTargetWriteMask = c.mask;
    auto pso = CreatePipeline(desc);
    ASSERT_TRUE(pso) << c.name;
    // Each case starts from the same destination colour.
    context_.list->ClearRenderTargetView(rtv_, destination, 0, nullptr);
    context_.list->OMSetBlendFactor(factor);
    BeginDraw(root.Get(), pso.Get());
    context_.list->SetGraphicsRoot32BitConstants(0, 4, source, 0);
    DrawFullScreen();
    // Lets the loop keep recording the next case on the same list.
    auto pixels = ReadTargetAndResume();
    // expected * 255 + 0.5, truncated, rounds to the nearest byte: 0.3 gives 77.
    ExpectColour(D3d12Context::PixelAt(pixels, kSize, 5, 5), static_cast<uint8_t>(c.expected[0] * 255 + 0.5f),
                 static_cast<uint8_t>(c.expected[1] * 255 + 0.5f), static_cast<uint8_t>(c.expected[2] * 255 + 0.5f),
                 c.name);
  }
}

}  // namespace
