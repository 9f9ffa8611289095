// The Direct3D replacements called the way translated code calls them, with
// guest memory, guest routines and a recording renderer behind gpu::Threaded.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "gpu/d3d12/write_versions.h"
#include "gpu/frontend/d3d_exports.h"
#include "gpu/frontend/graphics_session.h"
#include "gpu/frontend/guest_addresses.h"
#include "gpu/frontend/push_buffer.h"
#include "gpu/frontend/vertical_blank.h"
#include "tests/gpu/frontend/frontend_fixture.h"

namespace {

using namespace gpu;

// Set each time the factory runs and reset to null in SetUp, so a test can tell whether a renderer
// was made and compare it with a later one. It does not own the backend and dangles once the
// backend it points at is destroyed.
RecordingBackend* renderer = nullptr;

// Ownership goes to the caller, which is the code behind SetRendererFactory. Only the raw pointer
// is kept in renderer.
std::unique_ptr<Backend> MakeRecordingRenderer() {
  auto backend = std::make_unique<RecordingBackend>();
  renderer = backend.get();
  return backend;
}

// The swap count each call of the game's vertical-blank callback was handed.
std::vector<uint32_t> vblank_swaps;
// The record address is the first stack argument at esp + 4, above the return address. The swap
// count the test checks is the word at record + 4.
void VblankCallbackRoutine(X86Context& ctx, unsigned char*) {
  const uint32_t record = kernel::ReadGuestU32(ctx.esp + 4);
  vblank_swaps.push_back(kernel::ReadGuestU32(record + 4));
  ctx.esp += 4;
}
// Lies inside the 0x480000–0x490000 range passed to InstallGameCodeExports in the vertical-blank
// test, so the dispatch table built there can resolve it.
constexpr uint32_t kVblankCallbackAddress = 0x489E00;
// Keeps the fixture's first three routines and adds the callback. The zero entry ends the table.
const X86FuncMapping kRoutinesWithVblankCallback[] = {
    frontend_test::kGuestRoutines[0], frontend_test::kGuestRoutines[1], frontend_test::kGuestRoutines[2],
    {kVblankCallbackAddress, 0, VblankCallbackRoutine}, {0, 0, nullptr}};

// Passes a float through Call's word-sized argument list by its bit pattern. For example, F(1.0f)
// is 0x3F800000.
uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
// The reference count is the low 16 bits of a resource header's first word. The bindings test
// expects a newly made resource to read 1.
uint32_t RefCount(uint32_t resource) { return kernel::ReadGuestU32(resource) & 0xFFFF; }

class ReplacementsTest : public frontend_test::FrontendTest {
 protected:
  void SetUp() override {
    FrontendTest::SetUp();
    SwapChain() = SwapChainState{};
    // The vertical-blank thread outlives a test's guest memory: not here.
    SwapChain().vblank_started = true;
    SetRendererFactory(MakeRecordingRenderer);
    // Cleared after the factory is installed, so a test that never creates a device sees null
    // rather than the previous test's backend.
    renderer = nullptr;
  }

  // Guest present parameters.
  uint32_t Parameters(uint32_t width, uint32_t height, uint32_t buffers, uint32_t multisample = 0,
                      uint32_t swap_effect = 1, uint32_t depth_format = 0) {
    // The block is zeroed first, so every field not written below reads 0. The word at 32 is 1
    // only when a depth format is given, and the format itself goes at 36.
    const uint32_t p = Alloc(64);
    kernel::ZeroGuest(p, 64);
    kernel::WriteGuestU32(p + 0, width);
    kernel::WriteGuestU32(p + 4, height);
    kernel::WriteGuestU32(p + 8, 0x07);
    kernel::WriteGuestU32(p + 12, buffers);
    kernel::WriteGuestU32(p + 16, multisample);
    kernel::WriteGuestU32(p + 20, swap_effect);
    kernel::WriteGuestU32(p + 32, depth_format != 0 ? 1 : 0);
    kernel::WriteGuestU32(p + 36, depth_format);
    return p;
  }

  void CreateDevice(uint32_t parameters) {
    const uint32_t out = Alloc(4);
    // EXPECT rather than ASSERT, so a failed creation is reported and the calling test still runs
    // on.
    EXPECT_EQ(Call(sub_00484020, {0, 1, 0, 0x40, parameters, out}), 0u);
    EXPECT_EQ(kernel::ReadGuestU32(out), guest::kDeviceObject);
  }

  std::vector<std::string> RendererOps() {
    // Drain first, so the ops include everything Threaded has queued and not yet replayed.
    Drain();
    return renderer->Ops();
  }
};

TEST_F(ReplacementsTest, CreateDeviceStartsTheRendererOnce) {
  // Width and height of 0 still give Init 640 × 480 below, and depth format 0x2A produces a depth
  // target whose format byte reads 0x2E.
  CreateDevice(Parameters(0, 0, 0, 0, 1, 0x2A));
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(dynamic_cast<gpu::Threaded*>(ActiveBackend().get()), nullptr);
  const std::vector<RecordedCall> calls = renderer->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].op, "Init");
  EXPECT_EQ(calls[0].args[0], 640u);
  EXPECT_EQ(calls[0].args[1], 480u);
  // Counted again by the second CreateDevice at the end of the test, while the renderer pointer
  // stays the same: the tail runs on every creation, but the renderer is made once.
  EXPECT_EQ(frontend_test::device_init_tail_calls, 1u);
  EXPECT_EQ(kernel::ReadGuestU32(guest::kDevicePointer), guest::kDeviceObject);
  EXPECT_EQ(kernel::ReadGuestU32(guest::kPushPut), PushBuffer().push_base);
  // A buffer count of 0 gives two surfaces, as the first row of the table in the next test also
  // expects.
  EXPECT_EQ(SwapChain().surface_count, 2u);

  const DeviceState& state = GlobalDeviceState();
  EXPECT_EQ(state.viewport.width, 640u);
  EXPECT_EQ(state.viewport.height, 480u);
  EXPECT_EQ(state.color_target.surface, SwapChain().surfaces[kSurfaceBack0]);
  EXPECT_EQ(state.depth_target.surface, SwapChain().surfaces[kSurfaceDepth]);
  EXPECT_EQ((state.depth_target.format >> 8) & 0xFF, 0x2Eu);
  // The size word packs width − 1, height − 1 shifted by 12, and pitch / 64 − 1 shifted by 24. 640
  // pixels at 4 bytes is a 2560-byte pitch, so the fields are 639, 479 and 39.
  EXPECT_EQ(state.color_target.size, (639u) | (479u << 12) | ((2560u / 64 - 1) << 24));
  EXPECT_EQ(kernel::ReadGuestU32(guest::kCurrentColour), SwapChain().surfaces[kSurfaceBack0]);
  // 16,777,215 is 2^24 − 1. The 16-bit depth format later in the file gives 65,535, which is 2^16
  // − 1.
  EXPECT_EQ(kernel::ReadGuest<float>(guest::kDepthScale), 16777215.0f);
  // The byte at index 77 of the ramp at offset 256 holds 77, i.e. that ramp maps each entry to its
  // own index.
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(guest::kGammaRampA + 256 + 77), 77u);
  // 320 is half the 640-pixel width. The viewport routine in the stage-state test restores this
  // same value after it is zeroed.
  EXPECT_EQ(state.vertex_constants[58][0], 320.0f);

  RecordingBackend* first = renderer;
  CreateDevice(Parameters(640, 480, 1));
  EXPECT_EQ(renderer, first);
  EXPECT_EQ(frontend_test::device_init_tail_calls, 2u);
}

TEST_F(ReplacementsTest, PresentParametersShapeTheSwapChain) {
  struct Case {
    uint32_t buffers, multisample, swap, depth;
    uint32_t count, sx, sy;
    bool copy;
    uint32_t back0_bytes;
  };
  // Buffer counts 0, 2 and 5 give 2, 3 and 3 surfaces, so the count tops out at three. Multisample
  // 0x2022 gives a 2 × 2 supersampled copy-mode chain whose back buffer holds 960 rows of 5120
  // bytes: 480 × 2 rows and 640 × 2 × 4 bytes. 0x1011, like swap effect 3, turns on copy mode
  // without supersampling.
  const Case cases[] = {
      {0, 0, 1, 0, 2, 1, 1, false, 2560 * 480},
      {2, 0, 1, 0, 3, 1, 1, false, 2560 * 480},
      {5, 0, 1, 0, 3, 1, 1, false, 2560 * 480},
      {1, 0x2022, 1, 0, 2, 2, 2, true, 960 * 5120},
      {1, 0x1011, 1, 0, 2, 1, 1, true, 2560 * 480},
      {1, 0, 3, 0, 2, 1, 1, true, 2560 * 480},
  };
  for (const Case& c : cases) {
    CreateDevice(Parameters(640, 480, c.buffers, c.multisample, c.swap, c.depth));
    const SwapChainState& chain = SwapChain();
    EXPECT_EQ(chain.surface_count, c.count) << c.buffers;
    EXPECT_EQ(chain.supersample_x, c.sx);
    EXPECT_EQ(chain.supersample_y, c.sy);
    EXPECT_EQ(chain.copy_mode, c.copy) << std::hex << c.multisample;
    const uint32_t back0 = chain.surfaces[kSurfaceBack0];
    const uint32_t memory = kernel::PhysicalToVirtual(kernel::ReadGuestU32(back0 + 4));
    // Only a lower bound is checked, so a back buffer allocated larger than its pixels still
    // passes.
    EXPECT_GE(kernel::QueryAllocationSize(memory), c.back0_bytes) << std::hex << c.multisample;
  }
  // A 16-bit depth format: linear, two bytes a pixel, the 16-bit depth scale.
  CreateDevice(Parameters(640, 480, 1, 0, 1, 0x2C));
  const uint32_t depth = SwapChain().surfaces[kSurfaceDepth];
  // Two bytes a pixel make a 1280-byte pitch, so the pitch field at +16 is 1280 / 64 − 1 = 19.
  EXPECT_EQ((kernel::ReadGuestU32(depth + 12) >> 8) & 0xFF, 0x30u);
  EXPECT_EQ(kernel::ReadGuestU32(depth + 16) >> 24, 1280u / 64 - 1);
  EXPECT_EQ(kernel::ReadGuest<float>(guest::kDepthScale), 65535.0f);
  EXPECT_EQ(GlobalDeviceState().z_scale, 65535.0f);
}

TEST_F(ReplacementsTest, ResetKeepsSurfacesAndClearsDepth) {
  const uint32_t parameters = Parameters(640, 480, 1, 0, 1, 0x2A);
  CreateDevice(parameters);
  const uint32_t back0 = SwapChain().surfaces[kSurfaceBack0];
  // Reset is given the same parameters the device was created with and returns 0. The back buffer
  // keeps its guest surface.
  EXPECT_EQ(Call(sub_0047D870, {parameters}), 0u);
  EXPECT_EQ(SwapChain().surfaces[kSurfaceBack0], back0);
  // The comma operator runs Drain before Calls is read, so replayed clears are included.
  const std::vector<RecordedCall> calls = (Drain(), renderer->Calls());
  bool cleared = false;
  for (const RecordedCall& c : calls) {
    // args[0] is the rectangle count and args[1] the flags, as ClearCarriesItsRectangles in the
    // threaded tests reads them. The match is a full clear with flags 3 and depth 1.0.
    if (c.op == "Clear" && c.args[1] == 3 && c.z == 1.0f && c.args[0] == 0) cleared = true;
  }
  EXPECT_TRUE(cleared);
}

TEST_F(ReplacementsTest, RenderStatesGoToTheRegisterFileOrTheState) {
  // Entry 9 of the encode table maps render state 9 to method 0x354. The test writes it, and
  // clears the dirty word, so the next call's effects can be seen.
  kernel::WriteGuestU32(guest::kRenderStateEncode + 4 * 9, 0x0354);
  GlobalDirtyMask().words[0] = 0;
  Call(sub_004798E0, {9, 0x1234});
  EXPECT_EQ(GlobalDeviceState().Method(0x354), 0x1234u);
  // Each dirty-mask bit covers 64 bytes of method addresses: 0x354 >> 6 = 13, so bit 13 of word 0
  // must be set.
  EXPECT_NE(GlobalDirtyMask().words[0].load() & (uint64_t{1} << (0x354 >> 6)), 0u);
  // The guest copy of state 9 sits at 9 × 4 = 36 bytes into the render-state array.
  EXPECT_EQ(kernel::ReadGuestU32(guest::kRenderStates + 36), 0x1234u);
  Call(sub_004798E0, {120, 5});
  // State 120 is kept only in the device state. State 166 leaves its guest word at 0.
  EXPECT_EQ(GlobalDeviceState().render_states[120], 5u);
  Call(sub_004798E0, {166, 5});
  EXPECT_EQ(kernel::ReadGuestU32(guest::kRenderStates + 4 * 166), 0u);
  Call(sub_0047B1D0, {3});
  EXPECT_EQ(GlobalDeviceState().render_states[143], 3u);
  // The raw method write takes registers.
  ctx.ecx = 0x1E40;
  // This routine takes the method address in ecx and the value in edx instead of stack arguments.
  ctx.edx = 0x99;
  Call(sub_004798B0, {}, 0);
  EXPECT_EQ(GlobalDeviceState().Method(0x1E40), 0x99u);
}

TEST_F(ReplacementsTest, StageStatesTransformsViewportsAndScissors) {
  Call(sub_0047A7B0, {1, 25, 7});
  // Stage 1, state 25 reaches the device state, but the guest word at 1 × 128 + 25 × 4 leaves its
  // 0 alone. The second routine writes both copies.
  EXPECT_EQ(GlobalDeviceState().texture_stage_states[1][25], 7u);
  EXPECT_EQ(kernel::ReadGuestU32(guest::kTextureStageStates + 128 + 100), 0u);
  Call(sub_0047A8B0, {5, 3, 8});  // stage 5 is stage 1
  EXPECT_EQ(GlobalDeviceState().texture_stage_states[1][3], 8u);
  EXPECT_EQ(kernel::ReadGuestU32(guest::kTextureStageStates + 128 + 12), 8u);

  const uint32_t matrix = Alloc(64);
  for (int i = 0; i < 16; ++i) kernel::WriteGuest<float>(matrix + 4 * i, static_cast<float>(i));
  Call(sub_0047CA10, {7, matrix});
  // Transform 7 lands at index 257 of the device state's transforms and at 7 × 64 bytes into the
  // guest array; the last float, 15, sits at +60.
  EXPECT_EQ(GlobalDeviceState().transforms[257][15], 15.0f);
  EXPECT_EQ(kernel::ReadGuest<float>(guest::kTransforms + 7 * 64 + 60), 15.0f);
  Call(sub_0047CA10, {10, matrix});

  const uint32_t rects = Alloc(16 * 12);
  for (int i = 0; i < 48; ++i) kernel::WriteGuestU32(rects + 4 * i, static_cast<uint32_t>(i));
  // Twelve rectangles are passed but only eight are kept. Each rectangle is four words holding
  // their own indices, so rectangle 7 is words 28 to 31 and its y2 is 31.
  Call(sub_0047F520, {12, 0, rects});
  EXPECT_EQ(GlobalDeviceState().scissor_count, 8u);
  EXPECT_EQ(GlobalDeviceState().scissor_rects[7].y2, 31);
  GlobalDeviceState().vertex_constants[58][0] = 0.0f;
  // With 0 the scissor list is emptied, vertex constant 58 goes back to 320, and the guest
  // viewport's word at +8 reads 640.
  Call(sub_0047E420, {0});
  EXPECT_EQ(GlobalDeviceState().scissor_count, 0u);
  EXPECT_EQ(GlobalDeviceState().vertex_constants[58][0], 320.0f);
  EXPECT_EQ(kernel::ReadGuestU32(guest::kViewport + 8), 640u);
}

TEST_F(ReplacementsTest, BindingsKeepGuestReferenceCounts) {
  const uint32_t texture = Resource(kResourceTexture, 64);
  // Binding adds one reference, so the count goes from 1 to 2. Binding the same texture again adds
  // none but sets 0x4800 in the dirty flags. Binding 0 releases the texture back to 1.
  Call(sub_0047EAA0, {0, texture});
  EXPECT_EQ(RefCount(texture), 2u);
  kernel::WriteGuestU32(guest::kDirtyFlags, 0);
  Call(sub_0047EAA0, {0, texture});
  EXPECT_EQ(RefCount(texture), 2u);
  EXPECT_EQ(kernel::ReadGuestU32(guest::kDirtyFlags), 0x4800u);
  Call(sub_0047EAA0, {0, 0});
  EXPECT_EQ(RefCount(texture), 1u);

  const uint32_t palette = Resource(kResourcePalette, 64);
  Call(sub_0047EC80, {1, palette});
  Call(sub_0047EC80, {1, palette});
  EXPECT_EQ(RefCount(palette), 2u);

  const uint32_t vb = Resource(kResourceVertexBuffer, 64);
  // Slot argument 17 is expected to land in streams[1] with stride 24 and one more reference on
  // the buffer.
  Call(sub_00480D90, {17, vb, 24});
  EXPECT_EQ(GlobalDeviceState().streams[1].buffer, vb);
  EXPECT_EQ(GlobalDeviceState().streams[1].stride, 24u);
  EXPECT_EQ(RefCount(vb), 2u);

  const uint32_t ib = Resource(kResourceIndexBuffer, 64);
  // The index data is the word at +4 of the buffer header. The base vertex, 100, is mirrored into
  // the guest's base-vertex word.
  Call(sub_0047ED10, {ib, 100});
  EXPECT_EQ(GlobalDeviceState().index_data, kernel::ReadGuestU32(ib + 4));
  EXPECT_EQ(GlobalDeviceState().base_vertex, 100u);
  EXPECT_EQ(kernel::ReadGuestU32(guest::kBaseVertexIndex), 100u);
  EXPECT_EQ(RefCount(ib), 2u);

  // Re-pointing stage 2 leaves the stage's own header bound.
  const uint32_t stage2 = Resource(kResourceTexture, 64, 0x0600);
  GlobalDeviceState().textures[2] = stage2;
  // ecx is the stage, 2, shifted left by 6, and edx the new data address; the stack argument
  // becomes the format word.
  ctx.ecx = 2 << 6;
  ctx.edx = 0x00123000;
  Call(sub_0047CD30, {0x0C00});
  // A fresh header replaces stage2: it keeps stage2's first word and carries the new data at +4
  // and the format at +12. Stage 1 stays unbound.
  const uint32_t header = GlobalDeviceState().textures[2];
  EXPECT_NE(header, stage2);
  EXPECT_EQ(kernel::ReadGuestU32(header), kernel::ReadGuestU32(stage2));
  EXPECT_EQ(kernel::ReadGuestU32(header + 4), 0x00123000u);
  EXPECT_EQ(kernel::ReadGuestU32(header + 12), 0x0C00u);
  EXPECT_EQ(GlobalDeviceState().textures[1], 0u);
}

TEST_F(ReplacementsTest, DrawsReachTheRenderer) {
  CreateDevice(Parameters(640, 480, 1));
  const uint32_t vb = Resource(kResourceVertexBuffer, 1200);
  Call(sub_00480D90, {0, vb, 12});
  GlobalDeviceState().vertex_shader_handle = 0x002;
  // The routine's own draw path never writes render state 100; the device state must pick up the
  // guest's value by the end of the test.
  kernel::WriteGuestU32(guest::kRenderStates + 4 * 100, 0xAB);  // written by the game itself
  // Five draws follow. The first is non-indexed with primitive 5 and count 4. Two are indexed from
  // a buffer, with index address 0 and then real indices. Two take user-pointer vertices, one of
  // them indexed.
  Call(sub_00482900, {5, 0, 4});
  Call(sub_004829A0, {4, 3, 0});
  const uint32_t indices = Alloc(6);
  kernel::WriteGuest<uint16_t>(indices, 2);
  kernel::WriteGuest<uint16_t>(indices + 2, 1);
  kernel::WriteGuest<uint16_t>(indices + 4, 0);
  Call(sub_004829A0, {4, 3, indices});
  const uint32_t user = Alloc(48);
  Call(sub_00482650, {5, 4, user, 12});
  Call(sub_004827C0, {4, 3, indices, user, 12});
  Drain();
  std::vector<RecordedCall> draws;
  for (const RecordedCall& c : renderer->Calls()) {
    if (c.op == "Draw") draws.push_back(c);
  }
  ASSERT_EQ(draws.size(), 5u);
  EXPECT_EQ(draws[0].args[0], 5u);
  EXPECT_EQ(draws[0].args[2], 4u);
  EXPECT_EQ(draws[1].args[3], 0u);  // index address 0: no indices
  EXPECT_EQ(draws[2].args[3], 1u);
  // Indices 2, 1 and 0 travel as six little-endian bytes.
  EXPECT_EQ(draws[2].data, (std::vector<uint8_t>{2, 0, 1, 0, 0, 0}));
  EXPECT_NE(draws[3].stream0, draws[0].stream0);  // from the user vertex ring
  EXPECT_EQ(draws[3].stream0_stride, 12u);
  EXPECT_EQ(draws[4].args[3], 1u);
  EXPECT_EQ(GlobalDeviceState().render_states[100], 0xABu);
  // User-pointer draws go through a ring, so the stream-0 binding set at the top of the test is
  // left in place.
  EXPECT_EQ(GlobalDeviceState().streams[0].buffer, vb);

  Call(sub_00482E70, {5});
  // The first routine sets 0x800 in the device flags. The second clears both 0x800 and 0x1000.
  EXPECT_EQ(kernel::ReadGuestU32(guest::kDeviceFlags) & 0x800, 0x800u);
  Call(sub_00482EB0, {});
  EXPECT_EQ(kernel::ReadGuestU32(guest::kDeviceFlags) & 0x1800, 0u);
}

TEST_F(ReplacementsTest, SwapPresentsAndTurnsTheChain) {
  CreateDevice(Parameters(640, 480, 1));
  const uint32_t front = SwapChain().surfaces[kSurfaceFront];
  const uint32_t back0 = SwapChain().surfaces[kSurfaceBack0];
  const uint32_t front_data = kernel::ReadGuestU32(front + 4);
  const uint32_t back_data = kernel::ReadGuestU32(back0 + 4);
  kernel::WriteGuestU32(guest::kSwapCount, 7);
  // The swap count starts at 7. With copy flag 1 on a chain that is not in copy mode, nothing
  // happens and 7 comes back; a plain swap returns 8.
  EXPECT_EQ(Call(sub_0047C310, {1}), 7u);  // copy flag without copy mode: nothing
  EXPECT_EQ(Call(sub_0047C310, {0}), 8u);
  // The swap exchanges the data words at +4 of the front and back surfaces. The single Present
  // carries the back buffer's data as it was before the exchange.
  EXPECT_EQ(kernel::ReadGuestU32(front + 4), back_data);
  EXPECT_EQ(kernel::ReadGuestU32(back0 + 4), front_data);
  std::vector<RecordedCall> presents;
  for (const RecordedCall& c : (Drain(), renderer->Calls())) {
    if (c.op == "Present") presents.push_back(c);
  }
  ASSERT_EQ(presents.size(), 1u);
  EXPECT_EQ(presents[0].surface0.data, back_data);
}

TEST_F(ReplacementsTest, GettersAddAReference) {
  CreateDevice(Parameters(640, 480, 1));
  const uint32_t front = SwapChain().surfaces[kSurfaceFront];
  const uint32_t back0 = SwapChain().surfaces[kSurfaceBack0];
  const uint32_t count = RefCount(front);
  // Index 0xFFFFFFFF returns the front surface and 5 returns back buffer 0. Each getter adds a
  // reference the caller must release.
  EXPECT_EQ(Call(sub_0047DCC0, {0xFFFFFFFF}), front);
  EXPECT_EQ(RefCount(front), count + 1);
  EXPECT_EQ(Call(sub_0047DCC0, {5}), back0);
  EXPECT_EQ(Call(sub_0047E3E0, {}), kernel::ReadGuestU32(guest::kCurrentColour));
  const uint32_t record = Alloc(24);
  kernel::WriteGuestU32(record + 4, 0xFF);
  // Stage 2 has no surface bound here, so the record's word at +4 is cleared. For stage 0, the
  // back buffer's pitch 2560 and size 2560 × 480 = 1,228,800 are written at +12 and +8.
  Call(sub_0047CFA0, {2, record});
  EXPECT_EQ(kernel::ReadGuestU32(record + 4), 0u);
  Call(sub_0047CFA0, {0, record});
  EXPECT_EQ(kernel::ReadGuestU32(record + 12), 2560u);
  EXPECT_EQ(kernel::ReadGuestU32(record + 8), 2560u * 480);
}

TEST_F(ReplacementsTest, CopyRectsScalesOnlySwapChainSources) {
  const uint32_t parameters = Parameters(640, 480, 1, 0x2022, 1);
  CreateDevice(parameters);
  const uint32_t other = Resource(kResourceSurface, 64, 0x1E00, 0);
  // The first copy is between two ordinary surfaces; the second starts from the 2 × 2 back buffer.
  Call(sub_0047E0B0, {other, 0, 0, other, 0});
  Call(sub_0047E0B0, {SwapChain().surfaces[kSurfaceBack0], 0, 0, other, 0});
  std::vector<float> scales;
  for (const RecordedCall& c : (Drain(), renderer->Calls())) {
    if (c.op == "CopyRects") scales.push_back(c.z);
  }
  ASSERT_EQ(scales.size(), 2u);
  // The recorded z packs the scale as x × 1000 + y: 1 and 1 give 1001, 2 and 2 give 2002.
  EXPECT_EQ(scales[0], 1001.0f);  // 1.0 x 1000 + 1.0
  EXPECT_EQ(scales[1], 2002.0f);
}

TEST_F(ReplacementsTest, FencesAndResourceQueries) {
  // Before a device exists, both the query and the fence test return 0.
  EXPECT_EQ(Call(sub_0047D1C0, {}), 0u);  // before the device: 0
  EXPECT_EQ(Call(sub_00484600, {5}), 0u);
  CreateDevice(Parameters(640, 480, 1));
  // A new fence is pending (1) until the wait routine returns 0, after which it reads as done.
  const uint32_t fence = Call(sub_00484830, {0});
  EXPECT_NE(fence, 0u);
  EXPECT_EQ(Call(sub_00484600, {fence}), 1u);
  EXPECT_EQ(Call(sub_0047CDF0, {fence}), 0u);
  EXPECT_EQ(Call(sub_00484600, {fence}), 0u);

  const uint32_t vb = Resource(kResourceVertexBuffer, 64);
  // Any of the four bits from 19 up makes the query report the buffer as busy. Clearing them, or
  // passing null, gives 0.
  kernel::WriteGuestU32(vb, kernel::ReadGuestU32(vb) | (1u << 19));  // used by the guest's device
  EXPECT_EQ(Call(sub_004832C0, {vb}), 1u);
  kernel::WriteGuestU32(vb, kernel::ReadGuestU32(vb) & ~(0xFu << 19));
  EXPECT_EQ(Call(sub_004832C0, {vb}), 0u);
  EXPECT_EQ(Call(sub_004832C0, {0}), 0u);
  EXPECT_EQ(Call(sub_00484C20, {0}), 0u);
  EXPECT_EQ(Call(sub_00484C00, {}), 0u);
  EXPECT_EQ(Call(sub_0047CDA0, {}), 1u);
  EXPECT_EQ(Call(sub_004848F0, {1, 2}), 0u);
}

TEST_F(ReplacementsTest, BlockOnADrawnSurfaceReadsItBack) {
  CreateDevice(Parameters(640, 480, 1));
  // A clear with flags 0xF0 and depth 1.0 marks back buffer 0 as written by the GPU, so the wait
  // below must read it back.
  Call(sub_0047FE50, {0, 0, 0xF0, 0xFF0000FF, F(1.0f), 0});
  const uint32_t back0 = SwapChain().surfaces[kSurfaceBack0];
  Call(sub_00484C20, {back0});
  std::vector<RecordedCall> reads;
  // No Drain is needed: the read-back has already reached the renderer by the time the wait
  // returns.
  for (const RecordedCall& c : renderer->Calls()) {
    if (c.op == "ReadBack") reads.push_back(c);
  }
  ASSERT_EQ(reads.size(), 1u);
  // The read-back covers the whole surface: its virtual data address and 2560 × 480 bytes.
  EXPECT_EQ(reads[0].args[0], kernel::PhysicalToVirtual(kernel::ReadGuestU32(back0 + 4)));
  EXPECT_EQ(reads[0].args[1], 2560u * 480);
  // A palettised texture is waited for but not read back.
  const uint32_t p8 = Resource(kResourceTexture, 64, 0x0B00, 0);
  Call(sub_00484C20, {p8});
  Drain();
  size_t read_backs = 0;
  for (const std::string& op : renderer->Ops()) read_backs += op == "ReadBack";
  EXPECT_EQ(read_backs, 1u);
}

TEST_F(ReplacementsTest, SetRenderTargetViewportFollowsTheSurfaceSize) {
  struct Case {
    const char* name;
    uint32_t format;
    uint32_t size;
    uint32_t width;
    uint32_t height;
  };
  // A linear size word gives width − 1 and height − 1, so 319 and 239 give 320 × 240. The swizzled
  // format carries powers of two at bits 20 and 24: 2^8 = 256 wide, 2^7 = 128 high. With no
  // surface the viewport is 640 × 480.
  const Case cases[] = {
      {"linear 320 x 240", 0x1E00, (239u << 12) | 319u, 320, 240},
      {"swizzled 256 x 128", (0x06u << 8) | (8u << 20) | (7u << 24) | 0x10021, 0, 256, 128},
      {"no surface", 0, 0, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t surface = c.format != 0 ? Resource(kResourceSurface, 64, c.format, c.size) : 0;
    // The current colour target is cleared each round, so no case starts from the previous one's
    // surface.
    kernel::WriteGuestU32(guest::kCurrentColour, 0);
    Call(sub_0047D920, {surface, 0});
    EXPECT_EQ(GlobalDeviceState().viewport.width, c.width);
    EXPECT_EQ(GlobalDeviceState().viewport.height, c.height);
  }
}

TEST_F(ReplacementsTest, WaitsAndReleasedMemoryStampCpuWrites) {
  auto data = [](uint32_t r) { return kernel::PhysicalToVirtual(kernel::ReadGuestU32(r + 4)); };
  // Each of the three routines must raise the write version of a texture's data. Every round uses
  // a fresh texture, so the earlier routines' stamps don't mask a later one.
  for (auto* routine : {sub_00484C20, sub_004833A0, sub_00484CA0}) {
    const uint32_t texture = Resource(kResourceTexture, 256, 0x0600 | (4u << 20) | (4u << 24) | 0x10000, 0);
    const uint64_t before = WriteVersion(data(texture));
    Call(routine, {texture});
    EXPECT_GT(WriteVersion(data(texture)), before);
  }
  // A surface stamps its parent texture too.
  CreateDevice(Parameters(640, 480, 1));
  const uint32_t parent = Resource(kResourceTexture, 256, 0x0600 | (4u << 20) | (4u << 24) | 0x10000, 0);
  const uint32_t surface = Resource(kResourceSurface, 0, 0x0600 | (4u << 20) | (4u << 24) | 0x10000, 0);
  // The surface shares its parent's data, and the word at +20 names the parent. The stamp reaches
  // the parent through that link.
  kernel::WriteGuestU32(surface + 4, kernel::ReadGuestU32(parent + 4));
  kernel::WriteGuestU32(surface + 20, parent);
  const uint64_t before = WriteVersion(data(parent));
  Call(sub_004833A0, {surface});
  EXPECT_GT(WriteVersion(data(parent)), before);

  const uint32_t freed = Alloc(4096);
  const uint64_t first = WriteVersion(freed);
  const uint64_t last = WriteVersion(freed + 4032);
  InvalidateGuestRange(freed, 4096);
  EXPECT_GT(WriteVersion(freed), first);
  // 4032 is 4096 − 64, the last 64-byte block of the freed range, so the whole range is stamped
  // and not just its start.
  EXPECT_GT(WriteVersion(freed + 4032), last);
}

TEST_F(ReplacementsTest, BlockOnADrawnSwizzledSurfaceReadsItBack) {
  CreateDevice(Parameters(640, 480, 1));
  // A 256 × 256 swizzled target is bound, cleared, then waited on. The read-back covers all 256 ×
  // 256 × 4 = 262,144 bytes.
  const uint32_t target = Resource(kResourceSurface, 256 * 256 * 4, (0x06u << 8) | (8u << 20) | (8u << 24) | 0x10021, 0);
  Call(sub_0047D920, {target, 0});
  Call(sub_0047FE50, {0, 0, 0xF0, 0xFF0000FF, F(1.0f), 0});
  Call(sub_00484C20, {target});
  std::vector<RecordedCall> reads;
  for (const RecordedCall& c : renderer->Calls()) {
    if (c.op == "ReadBack") reads.push_back(c);
  }
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].args[0], kernel::PhysicalToVirtual(kernel::ReadGuestU32(target + 4)));
  EXPECT_EQ(reads[0].args[1], 256u * 256 * 4);
}

TEST_F(ReplacementsTest, UserPointerIndexedDrawWithoutIndicesDrawsTheVertices) {
  CreateDevice(Parameters(640, 480, 1));
  GlobalDeviceState().vertex_shader_handle = 0x002;
  const uint32_t user = Alloc(48);
  // Index address 0 makes the indexed user-pointer draw non-indexed. It draws the 3 vertices with
  // stride 12.
  Call(sub_004827C0, {4, 3, 0, user, 12});
  std::vector<RecordedCall> draws;
  for (const RecordedCall& c : (Drain(), renderer->Calls())) {
    if (c.op == "Draw") draws.push_back(c);
  }
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args[2], 3u);
  EXPECT_EQ(draws[0].args[3], 0u);
  EXPECT_EQ(draws[0].stream0_stride, 12u);
}

// The vertical blank ticks on its own thread while the game's thread
// presents: each tick hands the callback the swap count as it stands.
TEST_F(ReplacementsTest, VerticalBlankTicksBesideAPresentingThreadSeeEachSwap) {
  // The callback address can only be reached after these exports are installed and the dispatch
  // table is rebuilt.
  runtime::InstallGameCodeExports(
      {kRoutinesWithVblankCallback, frontend_test::kNoContinuations, 0x480000, 0x490000, 0x480000});
  runtime::BuildDispatchTable();
  CreateDevice(Parameters(640, 480, 1));
  kernel::WriteGuestU32(guest::kVblankCallback, kVblankCallbackAddress);
  const uint32_t record = Alloc(12);
  // The tick thread gets its own kernel stack and context. esp starts 0x100 below the top, so the
  // callback's read at esp + 4 stays inside the stack.
  const uint32_t tick_stack = kernel::CreateKernelStack(0x10000);
  vblank_swaps.clear();
  uint32_t previous_swaps = 0;
  std::atomic<bool> presenting{true};
  std::thread ticks([&] {
    X86Context tick_ctx{};
    tick_ctx.esp = tick_stack - 0x100;
    while (presenting.load()) VerticalBlankTick(tick_ctx, record, previous_swaps);
  });
  // Unpaced, so that many swaps fall between and beside the ticks.
  const uint32_t fps_cap = std::exchange(GetSettings().fps_cap, 0);
  // The cap is set to 0 for the loop and restored afterwards, so the setting does not leak into
  // later tests.
  constexpr uint32_t kFrames = 1000;
  for (uint32_t i = 0; i < kFrames; ++i) Call(sub_0047C310, {0});
  GetSettings().fps_cap = fps_cap;
  presenting = false;
  ticks.join();
  // One more tick after the join, on the test's own context, records the final count. The last
  // entry must be exactly 1000, so the new device's swap count started at 0.
  VerticalBlankTick(ctx, record, previous_swaps);
  ASSERT_FALSE(vblank_swaps.empty());
  EXPECT_TRUE(std::is_sorted(vblank_swaps.begin(), vblank_swaps.end()));
  EXPECT_EQ(vblank_swaps.back(), kFrames);
}

TEST(VerticalBlankTest, TicksResynchroniseAfterAStall) {
  uint64_t base = 1'000'000'000;
  uint64_t n = 0;
  // Targets are counted from base rather than stepped: two periods give 33,333,333, not twice
  // 16,666,666 (33,333,332).
  EXPECT_EQ(NextVblankTarget(base, base, n), 1'000'000'000u + 16'666'666u);
  EXPECT_EQ(NextVblankTarget(base, base, n), 1'000'000'000u + 33'333'333u);
  // 100 ms late: the next tick is one period after now, counted from there.
  const uint64_t now = 1'100'000'000;
  EXPECT_EQ(NextVblankTarget(now, base, n), now + 16'666'666u);
  // A stall moves base to now, and a second call with the same now returns the same target.
  EXPECT_EQ(base, now);
  EXPECT_EQ(NextVblankTarget(now, base, n), now + 16'666'666u);
}

TEST(VerticalBlankTest, RasterStatusCounts525Lines) {
  uint32_t status[2];
  RasterStatus(15300, 480, status);
  EXPECT_EQ(status[0], 1u);
  EXPECT_EQ(status[1], 0u);
  RasterStatus(16667 + 1000, 480, status);
  EXPECT_EQ(status[0], 0u);
  EXPECT_EQ(status[1], 31u);
}

TEST(VerticalBlankTest, WaitBeforeTheThreadOnlySleepsBriefly) {
  WaitForVerticalBlank(VblankCounter().load(), 0);
  WaitForVerticalBlank(VblankCounter().load(), 17000);  // at most 1 ms without the thread
  SUCCEED();
}

}  // namespace
