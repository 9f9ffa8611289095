/*
 * Drives the push buffer front end: guest words of method packets are written at the walk position
 * and walked, or run from a command buffer, and the tests check the register file, immediate
 * vertex state, constant cursor and what a RecordingBackend receives. Method builds a packet
 * header with the word count from bit 18 and bit 30 marking a packet whose words all go to one
 * method. SetUp gives each test a fresh push buffer and clears the global immediate-vertex and
 * constant-cursor state, which otherwise would carry over between tests.
 */
#include "gpu/frontend/push_buffer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/guest_addresses.h"
#include "tests/gpu/frontend/frontend_fixture.h"

namespace {

using namespace gpu;

uint32_t Method(uint32_t method, uint32_t count, bool same = false) {
  return (count << 18) | method | (same ? 0x40000000u : 0u);
}
uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

class PushBufferTest : public frontend_test::FrontendTest {
 protected:
  void SetUp() override {
    FrontendTest::SetUp();
    base = ResetPushBuffer();
    ASSERT_NE(base, 0u);
    ImmediateVertices() = {};
    ConstantCursor() = {};
  }

  // Writes words at the walk position and walks to their end.
  void Walk(std::initializer_list<uint32_t> words) {
    // Writing starts at walked_to, so successive Walk calls append after what was already
    // processed.
    uint32_t at = PushBuffer().walked_to;
    for (uint32_t w : words) {
      kernel::WriteGuestU32(at, w);
      at += 4;
    }
    WalkPushBuffer(at);
  }

  // A command buffer of the game's own in fresh memory; returns its end.
  uint32_t Commands(const std::vector<uint32_t>& words, uint32_t* begin) {
    *begin = Alloc(static_cast<uint32_t>(words.size() * 4));
    kernel::CopyToGuest(*begin, words.data(), words.size() * 4);
    return *begin + static_cast<uint32_t>(words.size() * 4);
  }

  RecordingBackend* UseRecording() {
    auto backend = std::make_unique<RecordingBackend>();
    RecordingBackend* raw = backend.get();
    ActiveBackend() = std::move(backend);
    return raw;
  }

  uint32_t base = 0;
};

TEST_F(PushBufferTest, IncreasingAndNonIncreasingPackets) {
  Walk({Method(0x1A00, 2), F(1.5f), F(2.5f)});
  EXPECT_EQ(ImmediateVertices().attributes[0][0], 1.5f);
  EXPECT_EQ(ImmediateVertices().attributes[0][1], 2.5f);
  Walk({Method(0x1A00, 2, true), F(3.0f), F(4.0f)});
  // With bit 30 set both words go to 0x1A00, so the later 4.0 wins and the second component keeps
  // 2.5.
  EXPECT_EQ(ImmediateVertices().attributes[0][0], 4.0f);
  EXPECT_EQ(ImmediateVertices().attributes[0][1], 2.5f);
}

TEST_F(PushBufferTest, NonMethodHeadersEndTheWalk) {
  // Jump, call and return forms: the rest is dropped, the walk still ends at put.
  for (uint32_t header : {0x00000001u, 0x20000000u, 0x80000000u | 0x1A00u, 0x00020000u}) {
    ImmediateVertices() = {};
    Walk({header, Method(0x1A00, 1), F(9.0f)});
    EXPECT_EQ(ImmediateVertices().attributes[0][0], 0.0f) << std::hex << header;
  }
  const uint32_t put = PushBuffer().walked_to;
  // Four walks of three words each end at base + 48: the walk reaches put even when a header stops
  // the processing.
  EXPECT_EQ(put, base + 4 * 3 * 4);
}

TEST_F(PushBufferTest, PutsOutsideTheWalkAreIgnored) {
  Walk({Method(0x1A00, 1), F(1.0f)});
  const uint32_t walked = PushBuffer().walked_to;
  // A put behind the walk and one beyond base + push_size both leave walked_to unchanged.
  WalkPushBuffer(walked - 8);
  EXPECT_EQ(PushBuffer().walked_to, walked);
  WalkPushBuffer(base + PushBuffer().push_size + 4);
  EXPECT_EQ(PushBuffer().walked_to, walked);
}

TEST_F(PushBufferTest, PacketLongerThanPutStopsTheWalk) {
  // The header claims 0x7FF words but put stops after one, so the packet is not applied, though
  // walked_to still moves to put.
  kernel::WriteGuestU32(base, Method(0x1A00, 0x7FF));
  kernel::WriteGuestU32(base + 4, F(5.0f));
  WalkPushBuffer(base + 8);
  EXPECT_EQ(ImmediateVertices().attributes[0][0], 0.0f);
  EXPECT_EQ(PushBuffer().walked_to, base + 8);
}

TEST_F(PushBufferTest, ConstantLoadsFillRegistersUpTo191) {
  // 0x1EA4 sets the constant cursor to 190; the twelve floats then fill three registers, 190, 191
  // and 192.
  std::vector<uint32_t> words = {Method(0x1EA4, 1), 190, Method(0x0B80, 12)};
  for (int i = 0; i < 12; ++i) words.push_back(F(static_cast<float>(i + 1)));
  uint32_t at = base;
  for (uint32_t w : words) {
    kernel::WriteGuestU32(at, w);
    at += 4;
  }
  WalkPushBuffer(at);
  const DeviceState& state = GlobalDeviceState();
  EXPECT_EQ(state.vertex_constants[190][0], 1.0f);
  EXPECT_EQ(state.vertex_constants[191][3], 8.0f);
  // The cursor advances past 192 even though only registers up to 191 receive values, ending at
  // 193.
  EXPECT_EQ(ConstantCursor().index, 193u);
}

TEST_F(PushBufferTest, VisibilityTestsReachTheBackend) {
  RecordingBackend* backend = UseRecording();
  Walk({Method(0x17C8, 1), 1, Method(0x17D0, 1), 0x00123450});
  const std::vector<RecordedCall> calls = backend->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "BeginVisibilityTest");
  EXPECT_EQ(calls[1].op, "EndVisibilityTest");
  // The end argument comes through with bit 31 added.
  EXPECT_EQ(calls[1].args[0], 0x80123450u);
}

TEST_F(PushBufferTest, ImmediateModeDrawsWithADerivedShader) {
  RecordingBackend* backend = UseRecording();
  auto run = [&] {
    Walk({Method(0x17FC, 1), 5});
    for (int v = 0; v < 3; ++v) {
      // Each vertex gives a colour word through 0x194C, then three position floats through 0x1500,
      // which completes the vertex.
      Walk({Method(0x194C, 1), 0xFF000000u | static_cast<uint32_t>(v), Method(0x1500, 3), F(v * 1.0f), F(2.0f),
            F(3.0f)});
    }
    Walk({Method(0x17FC, 1), 0});
  };
  run();
  std::vector<RecordedCall> calls = backend->Calls();
  ASSERT_EQ(calls.size(), 1u);
  const RecordedCall& draw = calls[0];
  EXPECT_EQ(draw.args[0], 5u);
  EXPECT_EQ(draw.args[2], 3u);
  // Each packed vertex is a float4 position with w filled as 1, then attribute 3 as four floats,
  // 32 bytes in all.
  EXPECT_EQ(draw.stream0_stride, 32u);
  ASSERT_NE(draw.vertex_shader, nullptr);
  EXPECT_EQ(draw.vertex_shader->attributes[0].offset, 0u);
  EXPECT_EQ(draw.vertex_shader->attributes[3].offset, 16u);
  EXPECT_EQ(draw.vertex_shader->attributes[3].type, 0x42u);
  EXPECT_EQ(draw.vertex_shader->attributes[1].stream, 0xFFFFFFFFu);
  EXPECT_EQ(draw.vertex_shader->strides[0], 32u);
  // Packed per vertex: the position, then attribute 3.
  const uint32_t data = kernel::PhysicalToVirtual(kernel::ReadGuestU32(draw.stream0 + 4));
  float packed[24];
  kernel::CopyFromGuest(packed, data, sizeof packed);
  EXPECT_EQ(packed[8], 1.0f);    // vertex 1 x
  EXPECT_EQ(packed[11], 1.0f);   // w
  // Vertex 1's colour word is 0xFF000001, so byte 0 becomes 1 / 255 and byte 3 becomes 1.0.
  EXPECT_EQ(packed[12], 1.0f / 255.0f);  // vertex 1 attribute 3, byte 0
  EXPECT_EQ(packed[15], 1.0f);   // byte 3 = 0xFF
  // The state outside the draw is the game's again.
  EXPECT_EQ(GlobalDeviceState().vertex_shader, nullptr);
  EXPECT_EQ(GlobalDeviceState().vertex_shader_handle, 0u);
  const VertexShader* derived = draw.vertex_shader;
  run();
  calls = backend->Calls();
  ASSERT_EQ(calls.size(), 2u);
  // A second identical run reuses the same derived shader object instead of deriving a new one.
  EXPECT_EQ(calls[1].vertex_shader, derived);
}

TEST_F(PushBufferTest, EndWithoutBeginDrawsNothing) {
  RecordingBackend* backend = UseRecording();
  Walk({Method(0x17FC, 1), 0});
  EXPECT_TRUE(backend->Calls().empty());
}

TEST_F(PushBufferTest, PushedInlinePrimitiveBecomesAUserDraw) {
  RecordingBackend* backend = UseRecording();
  GlobalDeviceState().vertex_shader_handle = 0x002;  // XYZ: 12 bytes
  // With bit 30 set, all twelve floats go to 0x1818 as inline vertex data; at 12 bytes per XYZ
  // vertex that is four vertices.
  std::vector<uint32_t> words = {Method(0x17FC, 1), 5, Method(0x1818, 12, true)};
  for (uint32_t i = 0; i < 12; ++i) words.push_back(F(static_cast<float>(i)));
  words.insert(words.end(), {Method(0x17FC, 1), 0, Method(0x0300, 1), 0x77});
  uint32_t begin = 0;
  const uint32_t end = Commands(words, &begin);
  RunPushedCommands(begin, end);
  const std::vector<RecordedCall> calls = backend->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], 5u);
  EXPECT_EQ(calls[0].args[2], 4u);
  EXPECT_EQ(calls[0].stream0_stride, 12u);
  const uint32_t data = kernel::PhysicalToVirtual(kernel::ReadGuestU32(calls[0].stream0 + 4));
  // The last float, 11.0, sits at byte 44 of the 48 copied.
  EXPECT_EQ(kernel::ReadGuest<float>(data + 44), 11.0f);
  // Other methods go into the register file.
  EXPECT_EQ(GlobalDeviceState().Method(0x300), 0x77u);
  // The stream set up for the inline draw is cleared afterwards.
  EXPECT_EQ(GlobalDeviceState().streams[0].buffer, 0u);
}

TEST_F(PushBufferTest, MalformedCommandBuffersAreRefusedOrCutShort) {
  RecordingBackend* backend = UseRecording();
  uint32_t begin = 0;
  // A packet claiming more words than the buffer holds.
  uint32_t end = Commands({Method(0x0300, 0x7FF), 1, 2}, &begin);
  RunPushedCommands(begin, end);
  EXPECT_EQ(GlobalDeviceState().Method(0x300), 0u);
  // A jump in the middle ends the run.
  end = Commands({Method(0x0300, 1), 5, 0x00000001, Method(0x0304, 1), 6}, &begin);
  RunPushedCommands(begin, end);
  EXPECT_EQ(GlobalDeviceState().Method(0x300), 5u);
  EXPECT_EQ(GlobalDeviceState().Method(0x304), 0u);
  // Memory that is not committed, a reversed range, and the whole space.
  RunPushedCommands(0x10000000, 0x10001000);
  RunPushedCommands(end, begin);
  RunPushedCommands(0x1000, 0xFFFFFFF0);
  // Past the last method offset nothing is stored.
  end = Commands({Method(0x1FFC, 3), 1, 2, 3}, &begin);
  RunPushedCommands(begin, end);
  // Only the word for 0x1FFC is stored; the next two would fall at 0x2000 and beyond.
  EXPECT_EQ(GlobalDeviceState().Method(0x1FFC), 1u);
  EXPECT_TRUE(backend->Calls().empty());
}

TEST_F(PushBufferTest, RunPushBufferReadsTheResource) {
  uint32_t begin = 0;
  const uint32_t end = Commands({Method(0x0308, 1), 9, 0}, &begin);
  const uint32_t resource = Alloc(24);
  // The resource's word at +4 gives the start of the commands and the word at +12 their length in
  // bytes.
  kernel::WriteGuestU32(resource + 4, begin);
  kernel::WriteGuestU32(resource + 12, end - begin);
  EXPECT_EQ(Call(sub_0048E2E0, {resource, 0}), 0u);
  EXPECT_EQ(GlobalDeviceState().Method(0x308), 9u);
  EXPECT_EQ(Call(sub_0048E2E0, {0x10000000, 1}), 0u);  // not guest memory: nothing
}

TEST_F(PushBufferTest, BeginAndEndPushRunTheGamesCommands) {
  // Asking for 4 words returns the push base and publishes it as the game's put pointer.
  const uint32_t at = Call(sub_00484690, {4});
  EXPECT_EQ(at, PushBuffer().push_base);
  EXPECT_EQ(kernel::ReadGuestU32(guest::kPushPut), at);
  kernel::WriteGuestU32(at, Method(0x030C, 1));
  kernel::WriteGuestU32(at + 4, 4);
  // Ending the push at at + 8 runs the method packet just written and returns that end.
  EXPECT_EQ(Call(sub_004846B0, {at + 8}), at + 8);
  EXPECT_EQ(GlobalDeviceState().Method(0x30C), 4u);
  EXPECT_EQ(PushBuffer().push_start, 0u);
  // A huge count keeps the buffer it has.
  const uint32_t size = PushBuffer().push_size;
  // A request of 0x40000000 words keeps the current buffer size.
  Call(sub_00484690, {0x40000000});
  EXPECT_EQ(PushBuffer().push_size, size);
}

TEST_F(PushBufferTest, UserVertexRingFencesItsHalves) {
  auto inner = std::make_unique<RecordingBackend>();
  ActiveBackend() = std::move(inner);
  std::vector<uint8_t> vertices(0x100000, 1);
  // Fill to 3.5 MB, then a 1 MB draw starts again at 0.
  for (int i = 0; i < 3; ++i) DrawUserVertices(4, 0x10000, vertices.data(), 16, nullptr);
  DrawUserVertices(4, 0x8000, vertices.data(), 16, nullptr);
  const uint32_t before = ActiveBackend()->fence_counter;
  DrawUserVertices(4, 0x10000, vertices.data(), 16, nullptr);
  // The wrap costs exactly one fence.
  EXPECT_EQ(ActiveBackend()->fence_counter, before + 1);
}

}  // namespace
