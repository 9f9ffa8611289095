/*
 * Exercises AssembleVerticesOnCpu, which turns a draw's device state, primitive, start vertex,
 * count and optional 16-bit guest indices into a DrawVertexInput of bindings, input-layout words
 * and index data. The fixture points stream 0 at a guest header whose data word is a physical
 * address, fills 16-byte vertices whose x equals their index, and reads x back through a binding's
 * data and stride, so each test can tell which guest vertex landed where. Cases cover direct
 * binding, rebased guest indices, gathered sparse vertices, generated index lists, CPU conversion,
 * stream override copies and refused draws.
 */
#include "gpu/d3d12/vertex_assembly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/d3d12/vertex_format.h"
#include "tests/support/guest_fixture.h"

namespace gpu {
namespace {

constexpr uint32_t kHeader = 0x80001000;
constexpr uint32_t kDataPhysical = 0x20000;
// The fixture writes vertices at this address while the header holds only kDataPhysical, so a
// binding that shows the written values means the assembler reached the data through the header's
// physical address.
constexpr uint32_t kData = 0x80000000 + kDataPhysical;

class VertexAssemblyTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // Stride 0 here still yields 16-byte bindings in the first test, the layout's stride; tests
    // that need another stride set it afterwards.
    state.streams[0] = {kHeader, 0};
    kernel::WriteGuestU32(kHeader + 4, kDataPhysical);
  }
  // Fixed-function position float x 3 + diffuse: 16-byte vertices; x = i.
  void WriteColouredVertices(uint32_t count) {
    state.vertex_shader_handle = 0x042;
    for (uint32_t i = 0; i < count; ++i) {
      const float xyz[3] = {static_cast<float>(i), 0.5f, 0.25f};
      kernel::CopyToGuest(kData + 16 * i, xyz, 12);
      // The colour word also carries the vertex index in its low byte.
      kernel::WriteGuestU32(kData + 16 * i + 12, 0xFF000000 | i);
    }
  }
  float PositionX(const VertexBinding& b, uint32_t v) {
    float x;
    // The widening to uint64_t keeps v times stride from wrapping in 32 bits for large vertex
    // numbers.
    std::memcpy(&x, b.data + uint64_t{v} * b.stride, 4);
    return x;
  }

  DeviceState state;
  DrawVertexInput input;
};

TEST_F(VertexAssemblyTest, NativeNonIndexedBindsGuestDataAtTheStartVertex) {
  WriteColouredVertices(10);
  // Start 4 with 3 vertices: the binding begins at guest vertex 4, so it spans 3 x 16 = 48 bytes
  // and its first x is 4.0.
  ASSERT_TRUE(AssembleVerticesOnCpu(state, kPrimTriangles, 4, 3, nullptr, input));
  EXPECT_TRUE(input.converted.empty());
  // Bits 0 and 3 are set, one per attribute the layout enables; the two input words checked below
  // are the matching slots 0 and 3.
  EXPECT_EQ(input.attribute_mask, 0x9);
  ASSERT_EQ(input.binding_count, 1u);
  EXPECT_EQ(input.bindings[0].stride, 16u);
  EXPECT_EQ(input.bindings[0].size, 48u);
  EXPECT_EQ(PositionX(input.bindings[0], 0), 4.0f);
  EXPECT_EQ(input.direct_vertex_count, 3u);
  EXPECT_EQ(input.index_count, 0u);
  EXPECT_EQ(input.topology_class, 2);
  EXPECT_EQ(input.input_words[0], 6u);                   // R32G32B32_FLOAT at 0
  EXPECT_EQ(input.input_words[3], 87u | 12u << 16);      // B8G8R8A8 at 12
}

TEST_F(VertexAssemblyTest, DenseIndexedUsesGuestIndicesWithNegativeBase) {
  WriteColouredVertices(20);
  const uint16_t indices[] = {12, 10, 11, 11, 10, 13};
  // Indices 10 to 13 span only four vertices, so the guest index data is used as is with
  // base_vertex -10 and a binding starting at vertex 10.
  ASSERT_TRUE(AssembleVerticesOnCpu(state, kPrimTriangles, 0, 6, indices, input));
  EXPECT_EQ(input.index_data, indices);
  EXPECT_TRUE(input.indices_16);
  EXPECT_EQ(input.index_count, 6u);
  EXPECT_EQ(input.base_vertex, -10);
  EXPECT_EQ(input.vertex_count, 4u);
  EXPECT_EQ(PositionX(input.bindings[0], 0), 10.0f);
}

TEST_F(VertexAssemblyTest, SparseIndicesGatherVerticesInIndexOrder) {
  WriteColouredVertices(60001);
  const uint16_t indices[] = {0, 1, 2, 3, 4, 60000};
  // Index 60000 next to 0 to 4 makes the span far larger than the six vertices used, so the
  // vertices are gathered in index order and drawn without indices; the sixth gathered vertex is
  // guest vertex 60000.
  ASSERT_TRUE(AssembleVerticesOnCpu(state, kPrimTriangles, 0, 6, indices, input));
  EXPECT_EQ(input.index_count, 0u);
  EXPECT_EQ(input.direct_vertex_count, 6u);
  EXPECT_EQ(input.vertex_count, 6u);
  EXPECT_EQ(PositionX(input.bindings[0], 5), 60000.0f);
}

TEST_F(VertexAssemblyTest, NonNativeTypesBuildIndexLists) {
  WriteColouredVertices(8);
  struct Case {
    uint32_t primitive, count;
    size_t indices;
    uint8_t topology;
  };
  const Case cases[] = {
      {kPrimTriangleFan, 5, 9, 2}, {kPrimLineLoop, 2, 2, 1}, {kPrimQuadStrip, 6, 12, 2}, {kPrimQuads, 8, 12, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primitive);
    ASSERT_TRUE(AssembleVerticesOnCpu(state, c.primitive, 0, c.count, nullptr, input));
    EXPECT_EQ(input.index_count, c.indices);
    EXPECT_EQ(input.topology_class, c.topology);
    EXPECT_FALSE(input.strip);
  }
}

TEST_F(VertexAssemblyTest, UnfetchableStrideConvertsEveryAttribute) {
  // Normalised shorts x 3 with a 6-byte stride cannot be bound directly.
  state.vertex_shader_handle = 1;
  state.vertex_shader = std::make_shared<VertexShader>();
  // Both vertices start 6 bytes apart, so vertex 1 begins at shorts[3]; each expands to four
  // floats, giving 8 in converted.
  state.vertex_shader->attributes[0] = {0, 0, 0x31};
  state.streams[0].stride = 6;
  const int16_t shorts[] = {-32768, 32767, 0, 16384, 0, -16384};
  kernel::CopyToGuest(kData, shorts, sizeof shorts);
  ASSERT_TRUE(AssembleVerticesOnCpu(state, kPrimLines, 0, 2, nullptr, input));
  ASSERT_EQ(input.converted.size(), 8u);
  EXPECT_EQ(input.converted[0], -1.0f);
  EXPECT_EQ(input.converted[1], 1.0f);
  // Index 3 is the w of vertex 0, which the input lacks and conversion fills with 1; index 4 is
  // 16384 / 32767, close to 0.5.
  EXPECT_EQ(input.converted[3], 1.0f);
  EXPECT_NEAR(input.converted[4], 0.5f, 1e-4);
  EXPECT_EQ(input.input_words[0], 2u);  // R32G32B32A32_FLOAT, binding 0, offset 0
  EXPECT_EQ(input.bindings[0].stride, 16u);
  // Converted vertices are repacked as 16-byte R32G32B32A32_FLOAT, whatever the guest stride was.
  EXPECT_EQ(input.class_word, 0u);
  EXPECT_EQ(input.index_count, 2u);  // converted draws always draw indexed
}

TEST_F(VertexAssemblyTest, StreamOverrideCopyIsPreferredWhenItCoversTheRange) {
  WriteColouredVertices(4);
  std::vector<uint8_t> copy(16 * 4);
  const float x = 99.0f;
  std::memcpy(copy.data() + 16, &x, 4);  // vertex 3 of a copy starting at 2
  // The copy's data starts at vertex 2, so vertex 3 sits 16 bytes in, where 99.0 was written.
  state.stream_overrides[0] = {reinterpret_cast<uintptr_t>(copy.data()), 2, 4};
  ASSERT_TRUE(AssembleVerticesOnCpu(state, kPrimPoints, 3, 1, nullptr, input));
  EXPECT_EQ(PositionX(input.bindings[0], 0), 99.0f);
  // A range the copy does not cover reads guest memory.
  ASSERT_TRUE(AssembleVerticesOnCpu(state, kPrimPoints, 1, 1, nullptr, input));
  EXPECT_EQ(PositionX(input.bindings[0], 0), 1.0f);
}

TEST_F(VertexAssemblyTest, NothingToDraw) {
  WriteColouredVertices(4);
  // Refused in turn: primitive 11, zero vertices, two vertices, too few for a triangle, and a
  // stream with no header.
  EXPECT_FALSE(AssembleVerticesOnCpu(state, 11, 0, 3, nullptr, input));
  EXPECT_FALSE(AssembleVerticesOnCpu(state, kPrimTriangles, 0, 0, nullptr, input));
  EXPECT_FALSE(AssembleVerticesOnCpu(state, kPrimTriangles, 0, 2, nullptr, input));
  state.streams[0].buffer = 0;
  EXPECT_FALSE(AssembleVerticesOnCpu(state, kPrimTriangles, 0, 3, nullptr, input));
}

TEST_F(VertexAssemblyTest, StreamDataOutsideCommittedGuestMemoryDropsTheDraw) {
  WriteColouredVertices(4);
  const uint16_t indices[3] = {0, 1, 5000};  // sparse: gathered vertex by vertex
  struct Case {
    const char* name;
    uint32_t data;  // what the stream header says
    uint32_t stride;
    const uint16_t* indices;
  };
  // Each case must be refused on its own path: a direct binding, one whose 48 bytes would end past
  // RAM with only 32 left, the gather path for sparse indices, and the conversion path for an
  // 18-byte stride.
  const Case cases[] = {
      {"not committed", 0x10000000, 0, nullptr},
      {"runs past the end of RAM", kernel::kRamSize - 32, 0, nullptr},
      {"gathered, not committed", 0x10000000, 0, indices},
      {"converted, not committed", 0x10000000, 18, nullptr},  // unaligned stride: converted on the CPU
  };
  for (const Case& c : cases) {
    kernel::WriteGuestU32(kHeader + 4, c.data);
    state.streams[0].stride = c.stride;
    EXPECT_FALSE(AssembleVerticesOnCpu(state, kPrimTriangles, 0, 3, c.indices, input)) << c.name;
  }
}

}  // namespace
}  // namespace gpu
