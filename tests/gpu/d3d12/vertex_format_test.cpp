/*
 * Checks the vertex format helpers one table at a time: FvfToLayout turning a fixed-function code
 * into per-attribute stream, offset and type plus a stride, AttributeClass mapping a type to a
 * DXGI format, input class and size, AttributeByteSize, ConvertAttribute expanding one attribute
 * to four floats, and BuildIndexList producing triangle or line indices and a topology class for
 * every primitive kind. The type codes in these tables are read as they stand; in the float cases
 * shown, the high nibble matches the component count, so 0x12 takes 4 bytes and 0x42 takes 16.
 */
#include "gpu/d3d12/vertex_format.h"

#include <directx/dxgiformat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace gpu {
namespace {

struct Expected {
  int attribute;
  uint32_t offset;
  uint32_t type;
};

TEST(VertexFormatTest, FvfLayouts) {
  struct Case {
    uint32_t fvf;
    std::vector<Expected> attributes;
    uint32_t stride;
  };
  const Case cases[] = {
      {0x142, {{0, 0, 0x32}, {3, 12, 0x40}, {9, 16, 0x22}}, 24},
      {0x00C, {{0, 0, 0x32}, {1, 12, 0x42}}, 28},
      {0x006, {{0, 0, 0x32}, {1, 12, 0x12}}, 16},
      {0x004 | 0x40 | 0x80, {{0, 0, 0x42}, {3, 16, 0x40}, {4, 20, 0x40}}, 24},
      {0x002 | 0x10 | 0x20, {{0, 0, 0x32}, {2, 12, 0x32}, {6, 24, 0x12}}, 28},
      // Six texture sets in the count field lay out four; sizes by their
      // 2-bit fields: 3 (one float), 1 (three), 2 (four), 0 (two).
      {0x602 | (3u << 16) | (1u << 18) | (2u << 20) | (0u << 22),
       {{0, 0, 0x32}, {9, 12, 0x12}, {10, 16, 0x32}, {11, 28, 0x42}, {12, 44, 0x22}},
       52},
      {0x00E, {}, 0},
  };
  // For the texture case, 1 float at 12 ends at 16, 3 floats end at 28, 4 end at 44 and 2 end at
  // 52, the stride.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fvf);
    VertexLayout layout;
    // A stale entry planted before the call shows that FvfToLayout marks every attribute it does
    // not lay out with stream 0xFFFFFFFF instead of leaving old values.
    layout.attributes[5] = VertexAttribute{3, 9, 9};
    FvfToLayout(c.fvf, layout);
    bool expected[16] = {};
    for (const Expected& e : c.attributes) {
      expected[e.attribute] = true;
      EXPECT_EQ(layout.attributes[e.attribute].stream, 0u) << e.attribute;
      EXPECT_EQ(layout.attributes[e.attribute].offset, e.offset) << e.attribute;
      EXPECT_EQ(layout.attributes[e.attribute].type, e.type) << e.attribute;
    }
    for (int i = 0; i < 16; ++i) {
      if (!expected[i]) {
        EXPECT_EQ(layout.attributes[i].stream, 0xFFFFFFFFu) << i;
      }
    }
    EXPECT_EQ(layout.strides[0], c.stride);
  }
}

TEST(VertexFormatTest, AttributeClassTable) {
  struct Case {
    uint32_t type;
    uint8_t format, input_class, size;
  };
  // Types with format 0 also come back with class and size 0, so a zero format is how an
  // unsupported type is recognised.
  const Case cases[] = {
      {0x11, DXGI_FORMAT_R16_SNORM, 0, 2},          {0x16, DXGI_FORMAT_R32_UINT, 4, 4},
      {0x31, DXGI_FORMAT_R16G16B16A16_SNORM, 1, 8}, {0x34, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 4},
      {0x35, DXGI_FORMAT_R16G16B16A16_SINT, 3, 8},  {0x40, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 4},
      {0x42, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16}, {0x45, DXGI_FORMAT_R16G16B16A16_SINT, 2, 8},
      {0x72, DXGI_FORMAT_R32G32B32_FLOAT, 5, 12},   {0x10, 0, 0, 0},
      {0x26, 0, 0, 0},                               {0x02, 0, 0, 0},
      {0x73, 0, 0, 0},                               {0x1FF, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const AttributeFormat f = AttributeClass(c.type);
    EXPECT_EQ(f.format, c.format) << std::hex << c.type;
    EXPECT_EQ(f.input_class, c.input_class) << std::hex << c.type;
    EXPECT_EQ(f.size, c.size) << std::hex << c.type;
  }
  EXPECT_EQ(AttributeByteSize(0x40), 4u);
  EXPECT_EQ(AttributeByteSize(0x16), 4u);
  // The class table gives the bound format's size, which can exceed the bytes a vertex holds: 0x35
  // binds as 8-byte R16G16B16A16_SINT yet AttributeByteSize reports 6, and 0x34 binds as 4 bytes
  // but reports 3.
  EXPECT_EQ(AttributeByteSize(0x35), 6u);
  EXPECT_EQ(AttributeByteSize(0x34), 3u);
  EXPECT_EQ(AttributeByteSize(0x32), 12u);
}

TEST(VertexFormatTest, ConvertsEachKind) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> bytes;
    float expected[4];
  };
  auto shorts = [](std::initializer_list<int16_t> v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  auto floats = [](std::initializer_list<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    std::memcpy(b.data(), std::data(v), b.size());
    return b;
  };
  auto word = [](uint32_t w) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &w, 4);
    return b;
  };
  const Case cases[] = {
      {0x40, {0x00, 0x80, 0xFF, 0x33}, {1.0f, 128 / 255.0f, 0.0f, 0x33 / 255.0f}},
      {0x11, shorts({-32768}), {-1.0f, 0, 0, 1}},
      {0x21, shorts({32767, -16384}), {1.0f, -16384 / 32767.0f, 0, 1}},
      {0x32, floats({1.5f, -2.0f, 3.0f}), {1.5f, -2.0f, 3.0f, 1}},
      {0x42, floats({1, 2, 3, 4}), {1, 2, 3, 4}},
      {0x24, {255, 51}, {1.0f, 0.2f, 0, 1}},
      {0x35, shorts({-5, 7, 300}), {-5, 7, 300, 1}},
      {0x72, floats({1, 2, 3}), {1, 2, 0, 3}},
      {0x16, word(0x00000400), {-1.0f, 0, 0, 1}},
      {0x16, word(0x3FF | (0x3FFu << 11) | (0x1FFu << 22)), {1.0f, 1.0f, 1.0f, 1}},
      {0x16, word(0x7FF | (0x200u << 22)), {-1 / 1023.0f, 0, -1.0f, 1}},
      {0x23, {1, 2, 3, 4}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    // The 9s reveal any component conversion does not write, and padding to 16 bytes keeps reads
    // of short inputs inside the buffer.
    float out[4] = {9, 9, 9, 9};
    std::vector<uint8_t> padded = c.bytes;
    padded.resize(16, 0);
    ConvertAttribute(c.type, padded.data(), out);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << std::hex << c.type << " " << i;
  }
}

TEST(VertexFormatTest, IndexListsForEveryPrimitive) {
  struct Case {
    uint32_t primitive;
    uint32_t count;
    std::vector<uint32_t> expected;
    uint8_t topology;
  };
  const Case cases[] = {
      {kPrimPoints, 3, {0, 1, 2}, 0},
      {kPrimLines, 5, {0, 1, 2, 3}, 1},
      {kPrimLineStrip, 3, {0, 1, 1, 2}, 1},
      {kPrimLineLoop, 2, {0, 1}, 1},
      {kPrimLineLoop, 3, {0, 1, 1, 2, 2, 0}, 1},
      {kPrimTriangles, 7, {0, 1, 2, 3, 4, 5}, 2},
      {kPrimTriangleStrip, 5, {0, 1, 2, 2, 1, 3, 2, 3, 4}, 2},
      {kPrimTriangleFan, 5, {0, 1, 2, 0, 2, 3, 0, 3, 4}, 2},
      {kPrimPolygon, 4, {0, 1, 2, 0, 2, 3}, 2},
      {kPrimQuads, 9, {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}, 2},
      {kPrimQuadStrip, 6, {0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4}, 2},
      {kPrimTriangles, 2, {}, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> out;
    EXPECT_EQ(BuildIndexList(c.primitive, c.count, nullptr, 0, out), c.topology) << c.primitive;
    EXPECT_EQ(out, c.expected) << c.primitive << " x " << c.count;
  }
  // Guest indices relative to the first vertex of the range.
  const uint16_t indices[4] = {10, 11, 12, 13};
  std::vector<uint32_t> out;
  BuildIndexList(kPrimTriangleFan, 4, indices, -10, out);
  // The base of -10 rebases indices 10 to 13 to 0 to 3 before the fan of four becomes two
  // triangles.
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

}  // namespace
}  // namespace gpu
