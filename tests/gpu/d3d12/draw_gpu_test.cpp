// Guest draws through the renderer on lavapipe: fixed-function, vertex
// programs and register combiners, with plain, swizzled, compressed,
// palettised, cube and volume textures, every primitive type and point
// sprites. Expected pixels are worked out here from the guest data.

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/d3d12/renderer_perf.h"
#include "gpu/d3d12/write_versions.h"
#include "tests/gpu/d3d12/draw_fixture.h"

namespace draw_test {
namespace {

uint32_t At(const std::vector<uint32_t>& pixels, uint32_t x, uint32_t y) { return pixels[y * kWidth + x]; }

// 4x4 A8R8G8B8 texels, distinct per texel.
uint32_t Texel(uint32_t x, uint32_t y) { return 0xFF000000 | (x * 60) << 16 | (y * 60) << 8 | 0x30; }

TEST_F(DrawTest, FixedFunctionDiffuseQuad) {
  gpu::D3D12Backend& r = Start();
  Quad(100, 50, 300, 250, 0xFF20C040);
  r.Draw(state, 6, 0, 4, nullptr);
  const std::vector<uint32_t> pixels = ReadColour();
  ASSERT_EQ(pixels.size(), kWidth * kHeight);
  EXPECT_EQ(At(pixels, 150, 100), 0xFF20C040u);
  EXPECT_EQ(At(pixels, 295, 245), 0xFF20C040u);
  EXPECT_EQ(At(pixels, 95, 100), 0u);  // guest memory was zero
  EXPECT_EQ(At(pixels, 305, 100), 0u);
}

TEST_F(DrawTest, SwizzledTextureSampledPerTexel) {
  gpu::D3D12Backend& r = Start();
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      kernel::WriteGuestU32(Virtual(kTextureData) + 4 * Swizzle(x, y, 4, 4), Texel(x, y));
  WriteHeader(kTextureHeader, gpu::kResourceTexture, kTextureData, TextureFormat(0x06, 2, 2), 0);
  ModulateTexture(0, kTextureHeader);
  Quad(0, 0, kWidth, kHeight);
  r.Draw(state, 6, 0, 4, nullptr);
  const std::vector<uint32_t> pixels = ReadColour();
  ASSERT_EQ(pixels.size(), kWidth * kHeight);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      EXPECT_EQ(At(pixels, 80 + 160 * x, 60 + 120 * y), Texel(x, y)) << x << "," << y;
}

TEST_F(DrawTest, GuestWritesReuploadTexturesAndFreedMemoryRetiresThem) {
  gpu::D3D12Backend& r = Start();
  const uint32_t texels = Virtual(kTextureData);
  const auto fill = [&](uint32_t colour) {
    for (uint32_t i = 0; i < 16; ++i) kernel::WriteGuestU32(texels + 4 * i, colour);
  };
  const auto draw = [&] {
    r.Draw(state, 6, 0, 4, nullptr);
    const std::vector<uint32_t> pixels = ReadColour();
    return pixels.empty() ? 0u : At(pixels, 320, 240);
  };
  fill(0xFF102030);
  WriteHeader(kTextureHeader, gpu::kResourceTexture, kTextureData, TextureFormat(0x06, 2, 2), 0);
  ModulateTexture(0, kTextureHeader);
  Quad(0, 0, kWidth, kHeight);
  EXPECT_EQ(draw(), 0xFF102030u);
  const uint64_t uploads = gpu::RendererCounters().tex_uploads;
  EXPECT_EQ(draw(), 0xFF102030u);
  EXPECT_EQ(gpu::RendererCounters().tex_uploads, uploads);  // unchanged memory is not sent again

  // A CPU write the title stamps is seen within the frame; an unstamped one
  // from the next frame on, when the contents are hashed again.
  fill(0xFF405060);
  gpu::MarkRangeWritten(texels, 64);
  EXPECT_EQ(draw(), 0xFF405060u);
  fill(0xFF708090);
  r.Present(gpu::SurfaceDesc{});
  EXPECT_EQ(draw(), 0xFF708090u);
  EXPECT_EQ(gpu::RendererCounters().tex_uploads, uploads + 2);

  // Freed memory retires the host texture: a range that ends where the
  // texture starts leaves it, one that touches its last byte does not.
  EXPECT_EQ(r.TextureCount(), 1u);
  r.InvalidateRange(texels - 0x1000, 0x1000);
  EXPECT_EQ(r.TextureCount(), 1u);
  r.InvalidateRange(texels + 63, 1);
  EXPECT_EQ(r.TextureCount(), 0u);
  // The next draw makes it again from what memory now holds.
  fill(0xFFA0B0C0);
  EXPECT_EQ(draw(), 0xFFA0B0C0u);
  EXPECT_EQ(r.TextureCount(), 1u);

  // A palettised texture goes when its palette's memory is freed.
  for (uint32_t i = 0; i < 256; ++i) kernel::WriteGuestU32(Virtual(kPaletteData) + 4 * i, 0xFF00FF00);
  WriteHeader(kTextureHeader + 0x40, gpu::kResourceTexture, kTextureData + 0x10000, TextureFormat(0x0B, 2, 2), 0);
  WriteHeader(kPaletteHeader, gpu::kResourcePalette, kPaletteData, 0, 0);
  ModulateTexture(0, kTextureHeader + 0x40);
  state.palettes[0] = kPaletteHeader;
  EXPECT_EQ(draw(), 0xFF00FF00u);
  EXPECT_EQ(r.TextureCount(), 2u);
  r.InvalidateRange(Virtual(kPaletteData) + 1020, 4);
  EXPECT_EQ(r.TextureCount(), 1u);
}

TEST_F(DrawTest, VertexProgramAndRegisterCombiners) {
  gpu::D3D12Backend& r = Start();
  UsePassThroughProgram({{0, 0, 0, 1, 0xFF0000FF},
                         {320, 0, 0, 1, 0xFF0000FF},
                         {0, 240, 0, 1, 0xFF0000FF},
                         {320, 240, 0, 1, 0xFF0000FF}});
  r.Draw(state, 6, 0, 4, nullptr);
  std::vector<uint32_t> pixels = ReadColour();
  ASSERT_EQ(pixels.size(), kWidth * kHeight);
  EXPECT_EQ(At(pixels, 100, 100), 0xFF0000FFu);
  EXPECT_EQ(At(pixels, 400, 100), 0u);

  // Register combiners: r0 = pc[0] x 1, the final output r0.
  auto combiners = std::make_shared<gpu::PixelShader>();
  combiners->handle = 0x2001;
  combiners->def.combiner_count = 1;
  combiners->def.rgb_inputs[0] = 0x01200000;
  combiners->def.rgb_outputs[0] = 0xC0;
  combiners->def.alpha_inputs[0] = 0x11200000;
  combiners->def.alpha_outputs[0] = 0xC0;
  state.pixel_shader = combiners;
  state.method_shadow[0xA60 / 4] = 0xFF00FF00;
  r.Draw(state, 6, 0, 4, nullptr);
  pixels = ReadColour();
  EXPECT_EQ(At(pixels, 100, 100), 0xFF00FF00u);
}


// Stage 0 samples texture 0 with these coordinates (3 floats) at every vertex.
void TexturedQuadWithCoordinates(DrawTest& t, const float uvw[3]) {
  struct V {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v, w;
  };
  std::vector<V> quad;
  for (float y : {0.0f, float(kHeight)})
    for (float x : {0.0f, float(kWidth)}) quad.push_back({x, y, 0, 1, 0xFFFFFFFF, uvw[0], uvw[1], uvw[2]});
  t.WriteVertices(quad, sizeof(V));
  t.state.vertex_shader_handle = 0x144 | 1u << 16;  // one set of three coordinates
}

TEST_F(DrawTest, CompressedTexturesDecodePerBlock) {
  gpu::D3D12Backend& r = Start();
  // 8x8 texels: four 4x4 blocks in row order, each of one colour (c0, all indices 0).
  const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFE0};  // red, green, blue, yellow
  const uint32_t expected[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  struct Case {
    uint32_t code;
    uint32_t block_bytes;
  };
  for (const Case c : {Case{0x0C, 8}, Case{0x0E, 16}, Case{0x0F, 16}}) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> blocks(4 * c.block_bytes, 0);
    for (uint32_t b = 0; b < 4; ++b) {
      uint8_t* block = blocks.data() + b * c.block_bytes;
      if (c.code == 0x0E) std::memset(block, 0xFF, 8);     // explicit alpha 15
      if (c.code == 0x0F) block[0] = block[1] = 0xFF;      // alpha endpoints 255
      uint8_t* colour = block + (c.block_bytes - 8);
      colour[0] = uint8_t(colours[b]);
      colour[1] = uint8_t(colours[b] >> 8);
    }
    const uint32_t header = kTextureHeader + 0x40 * (c.code - 0x0C);
    const uint32_t data = kTextureData + 0x10000 * (c.code - 0x0C);
    kernel::CopyToGuest(Virtual(data), blocks.data(), blocks.size());
    WriteHeader(header, gpu::kResourceTexture, data, TextureFormat(c.code, 3, 3), 0);
    ModulateTexture(0, header);
    Quad(0, 0, kWidth, kHeight);
    r.Draw(state, 6, 0, 4, nullptr);
    const std::vector<uint32_t> pixels = ReadColour();
    ASSERT_EQ(pixels.size(), kWidth * kHeight);
    EXPECT_EQ(At(pixels, 160, 120), expected[0]);
    EXPECT_EQ(At(pixels, 480, 120), expected[1]);
    EXPECT_EQ(At(pixels, 160, 360), expected[2]);
    EXPECT_EQ(At(pixels, 480, 360), expected[3]);
  }
}

TEST_F(DrawTest, PalettisedTextureLooksUpItsPalette) {
  gpu::D3D12Backend& r = Start();
  // 4x4 indices: texel (x, y) holds index x + 4y; palette entry i = colour of i.
  const auto colour = [](uint32_t i) { return 0xFF000000 | (i * 16) << 16 | (255 - i * 16) << 8 | 0x40; };
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) kernel::WriteGuest<uint8_t>(Virtual(kTextureData) + Swizzle(x, y, 4, 4), uint8_t(x + 4 * y));
  for (uint32_t i = 0; i < 256; ++i) kernel::WriteGuestU32(Virtual(kPaletteData) + 4 * i, colour(i));
  WriteHeader(kTextureHeader, gpu::kResourceTexture, kTextureData, TextureFormat(0x0B, 2, 2), 0);
  WriteHeader(kPaletteHeader, gpu::kResourcePalette, kPaletteData, 0, 0);
  ModulateTexture(0, kTextureHeader);
  state.palettes[0] = kPaletteHeader;
  Quad(0, 0, kWidth, kHeight);
  r.Draw(state, 6, 0, 4, nullptr);
  const std::vector<uint32_t> pixels = ReadColour();
  ASSERT_EQ(pixels.size(), kWidth * kHeight);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(At(pixels, 80 + 160 * x, 60 + 120 * y), colour(x + 4 * y)) << x << "," << y;
}

TEST_F(DrawTest, CubeAndVolumeTexturesSampleTheirFaceAndSlice) {
  gpu::D3D12Backend& r = Start();
  const uint32_t faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  // Faces of a 4x4 A8R8G8B8 cube are 64 bytes, each starting 128-byte aligned.
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t i = 0; i < 16; ++i) kernel::WriteGuestU32(Virtual(kTextureData) + 128 * f + 4 * i, faces[f]);
  WriteHeader(kTextureHeader, gpu::kResourceTexture, kTextureData, TextureFormat(0x06, 2, 2, 1, true), 0);
  ModulateTexture(0, kTextureHeader);
  const float plus_x[3] = {1.0f, 0.1f, 0.1f}, minus_y[3] = {0.1f, -1.0f, 0.1f};
  TexturedQuadWithCoordinates(*this, plus_x);
  r.Draw(state, 6, 0, 4, nullptr);
  EXPECT_EQ(At(ReadColour(), 320, 240), faces[0]);
  TexturedQuadWithCoordinates(*this, minus_y);
  r.Draw(state, 6, 0, 4, nullptr);
  EXPECT_EQ(At(ReadColour(), 320, 240), faces[3]);

  // A 4x4x4 volume, each slice of one colour; w picks slice 2.
  const uint32_t volume = kTextureHeader + 0x40, volume_data = kTextureData + 0x10000;
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        // Volume swizzle: x, y and z bits in turn.
        uint32_t offset = 0, bit = 0;
        for (uint32_t m = 1; m < 4; m <<= 1) {
          offset |= ((x & m) ? 1u : 0u) << bit++;
          offset |= ((y & m) ? 1u : 0u) << bit++;
          offset |= ((z & m) ? 1u : 0u) << bit++;
        }
        kernel::WriteGuestU32(Virtual(volume_data) + 4 * offset, faces[z]);
      }
  WriteHeader(volume, gpu::kResourceTexture, volume_data, TextureFormat(0x06, 2, 2, 1, false, 2), 0);
  ModulateTexture(0, volume);
  const float slice2[3] = {0.5f, 0.5f, 2.5f / 4};
  TexturedQuadWithCoordinates(*this, slice2);
  r.Draw(state, 6, 0, 4, nullptr);
  EXPECT_EQ(At(ReadColour(), 320, 240), faces[2]);
}

TEST_F(DrawTest, EveryPrimitiveTypeCoversItsShape) {
  gpu::D3D12Backend& r = Start();
  struct V {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
  };
  const auto vertex = [](float x, float y) { return V{x, y, 0, 1, 0xFF8040C0, 0, 0}; };
  // A 200x200 square at (100, 100) in the vertex order each type needs.
  const float l = 100, t = 100, rr = 300, b = 300;
  struct Case {
    uint32_t primitive;
    std::vector<V> vertices;
    uint32_t x, y;  // a pixel the shape covers
  };
  const Case cases[] = {
      {5, {vertex(l, t), vertex(rr, t), vertex(l, b), vertex(rr, t), vertex(rr, b), vertex(l, b)}, 250, 250},
      {6, {vertex(l, t), vertex(rr, t), vertex(l, b), vertex(rr, b)}, 250, 250},
      {7, {vertex(l, t), vertex(rr, t), vertex(rr, b), vertex(l, b)}, 150, 250},
      {8, {vertex(l, t), vertex(rr, t), vertex(rr, b), vertex(l, b)}, 150, 250},
      {9, {vertex(l, t), vertex(rr, t), vertex(l, b), vertex(rr, b)}, 250, 150},
      {10, {vertex(l, t), vertex(rr, t), vertex(rr, b), vertex(l, b)}, 250, 250},
      {2, {vertex(l, 200.5f), vertex(rr, 200.5f)}, 200, 200},
      {3, {vertex(l, 200.5f), vertex(rr, 200.5f), vertex(rr, 250.5f)}, 200, 200},
      {4, {vertex(l, 200.5f), vertex(rr, 200.5f), vertex(rr, 250.5f)}, 200, 200},
      {1, {vertex(200.5f, 200.5f)}, 200, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primitive);
    WriteVertices(c.vertices, sizeof(V));
    state.vertex_shader_handle = 0x144;
    r.Clear(state, 0, nullptr, 0xF0, 0, 1.0f, 0);
    r.Draw(state, c.primitive, 0, static_cast<uint32_t>(c.vertices.size()), nullptr);
    const std::vector<uint32_t> pixels = ReadColour();
    ASSERT_EQ(pixels.size(), kWidth * kHeight);
    // Lines and points are one host pixel wide: look at the neighbouring rows too.
    bool covered = false;
    for (uint32_t y = c.y - 1; y <= c.y + 1; ++y) covered |= At(pixels, c.x, y) == 0xFF8040C0u;
    EXPECT_TRUE(covered);
    EXPECT_EQ(At(pixels, 50, 50), 0u);
  }
}

TEST_F(DrawTest, PointSpritesDrawStageThreeOnStageZero) {
  gpu::D3D12Backend& r = Start();
  for (uint32_t i = 0; i < 16; ++i) kernel::WriteGuestU32(Virtual(kTextureData) + 4 * i, 0xFF30A050);
  WriteHeader(kTextureHeader, gpu::kResourceTexture, kTextureData, TextureFormat(0x06, 2, 2), 0);
  ModulateTexture(3, kTextureHeader);  // only stage 3 has the texture
  UsePassThroughProgram({{200.5f, 200.5f, 0, 1, 0xFFFFFFFF}});
  state.render_states[118] = 1;  // point sprites
  r.Draw(state, 1, 0, 1, nullptr);
  const std::vector<uint32_t> pixels = ReadColour();
  ASSERT_EQ(pixels.size(), kWidth * kHeight);
  bool covered = false;
  for (uint32_t y = 199; y <= 201; ++y)
    for (uint32_t x = 199; x <= 201; ++x) covered |= At(pixels, x, y) == 0xFF30A050u;
  EXPECT_TRUE(covered);
  EXPECT_EQ(At(pixels, 50, 50), 0u);
}

}  // namespace
}  // namespace draw_test
