/*
 * Exercises gpu::Threaded, which records device calls into command batches on the calling thread
 * and replays them on a render thread into the RecordingBackend returned by UseThreaded. Tests
 * look at a batch while it is still recording through RecordingBatch, and at what reached the
 * inner backend after Drain. The cases cover state diffs limited by the dirty mask, the points
 * where batches are submitted, fences as batch ids, and read-back of surfaces the GPU wrote. They
 * also cover vertex data copied into batches, the scratch ring and header snapshots. The last case
 * checks that queued batches still replay after the Threaded object is destroyed.
 */
#include "gpu/frontend/threaded.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gpu/frontend/frontend_fixture.h"

namespace {

using namespace gpu;

std::vector<uint8_t> Codes(const CommandBatch& batch) {
  std::vector<uint8_t> codes;
  for (const RecordedCommand& c : batch.commands) codes.push_back(c.code);
  return codes;
}

size_t CountOp(const std::vector<std::string>& ops, const std::string& op) {
  return static_cast<size_t>(std::count(ops.begin(), ops.end(), op));
}

class ThreadedTest : public frontend_test::FrontendTest {
 protected:
  void SetUp() override {
    FrontendTest::SetUp();
    inner = UseThreaded();
  }

  // A vertex buffer of `count` 12-byte vertices whose bytes count up.
  uint32_t VertexBuffer(uint32_t count) {
    // Byte i of the data holds i modulo 256, so a captured byte shows which offset it came from.
    const uint32_t vb = Resource(kResourceVertexBuffer, count * 12);
    const uint32_t data = kernel::ReadGuestU32(vb + 4);
    for (uint32_t i = 0; i < count * 12; ++i) kernel::WriteGuest<uint8_t>(data + i, static_cast<uint8_t>(i));
    return vb;
  }

  const RecordedCall* LastDraw() {
    // The calls are kept in a member, so the returned pointer stays valid until the next LastDraw
    // or assignment to calls.
    calls = inner->Calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->op == "Draw") return &*it;
    }
    return nullptr;
  }

  RecordingBackend* inner = nullptr;
  std::vector<RecordedCall> calls;
};

TEST_F(ThreadedTest, OnlyChangedStateIsRecorded) {
  DeviceState& state = GlobalDeviceState();
  state.render_states[120] = 1;
  // The first draw records a state diff for the changed render state; the identical second draw
  // records only itself.
  Threaded().Draw(state, 4, 0, 3, nullptr);
  Threaded().Draw(state, 4, 0, 3, nullptr);
  EXPECT_EQ(Codes(Threaded().RecordingBatch()), (std::vector<uint8_t>{kCmdStateDiff, kCmdDraw, kCmdDraw}));

  // With the dirty mask in force an unmarked register write is not seen; a
  // marked one is, and reaches the render side.
  state.method_shadow[0x300 / 4] = 5;
  Threaded().Draw(state, 4, 0, 3, nullptr);
  EXPECT_EQ(Threaded().RecordingBatch().commands.back().code, kCmdDraw);
  EXPECT_EQ(Threaded().RecordingBatch().commands.size(), 4u);
  WriteShadow(state, GlobalDirtyMask(), 0x304, 6);
  state.render_states[140] = 11;
  state.transforms[256][0] = 2.0f;
  Threaded().Draw(state, 4, 0, 3, nullptr);
  EXPECT_EQ(Threaded().RecordingBatch().commands[4].code, kCmdStateDiff);
  Drain();
  const RecordedCall* draw = LastDraw();
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->method(0x304), 6u);
  // 0x300 and 0x304 both shift to 12 under >> 6, so they share a dirty chunk. Marking 0x304 sends
  // 0x300's unmarked value along with it.
  EXPECT_EQ(draw->method(0x300), 5u);  // the chunk went over whole
}

TEST_F(ThreadedTest, ShaderChangesTravelWithTheBatch) {
  DeviceState& state = GlobalDeviceState();
  auto shader = std::make_shared<VertexShader>();
  state.vertex_shader = shader;
  state.vertex_shader_handle = 0x11;
  Threaded().Draw(state, 4, 0, 3, nullptr);
  // Index 0 refers to the batch's own shader list. The batch holds the shader, so the replayed
  // draw still sees it after the device state drops it.
  EXPECT_EQ(Threaded().RecordingBatch().commands[0].vertex_shader_index, 0);
  state.vertex_shader.reset();
  Drain();
  ASSERT_NE(LastDraw(), nullptr);
  EXPECT_EQ(LastDraw()->vertex_shader, shader.get());
  EXPECT_EQ(LastDraw()->vertex_shader_handle, 0x11u);
}

TEST_F(ThreadedTest, DrawsSubmitAtSixtyFourCommandsClearsDoNot) {
  DeviceState& state = GlobalDeviceState();
  const uint64_t first = Threaded().CurrentBatchId();
  // Sixty-three clears leave the batch id alone. The draw that follows makes the batch submit.
  for (int i = 0; i < 63; ++i) Threaded().Clear(state, 0, nullptr, 3, 0, 1.0f, 0);
  EXPECT_EQ(Threaded().CurrentBatchId(), first);
  Threaded().Draw(state, 4, 0, 3, nullptr);
  EXPECT_EQ(Threaded().CurrentBatchId(), first + 1);
}

TEST_F(ThreadedTest, ClearCarriesItsRectangles) {
  const int32_t rects[8] = {0, 0, 10, 10, 20, 20, 30, 30};
  Threaded().Clear(GlobalDeviceState(), 2, rects, 0xF0, 0xFF00FF00, 0.5f, 7);
  Threaded().Clear(GlobalDeviceState(), 0, nullptr, 3, 0, 1.0f, 0);
  Drain();
  calls = inner->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "Clear");
  EXPECT_EQ(calls[0].args[1], 0xF0u);
  EXPECT_EQ(calls[0].args[2], 0xFF00FF00u);
  EXPECT_EQ(calls[0].args[3], 7u);
  EXPECT_EQ(calls[0].z, 0.5f);
  // Two rectangles of four int32 values are copied into the command as 32 bytes. A clear without
  // rectangles replays with empty data.
  ASSERT_EQ(calls[0].data.size(), sizeof rects);
  EXPECT_EQ(std::memcmp(calls[0].data.data(), rects, sizeof rects), 0);
  EXPECT_TRUE(calls[1].data.empty());
}

TEST_F(ThreadedTest, FencesAreBatchIds) {
  // A fence is the id of the batch now recording. Blocking on it submits that batch and waits, so
  // the id moves on by one.
  const uint32_t fence = Threaded().InsertFence();
  EXPECT_EQ(fence, Threaded().CurrentBatchId());
  EXPECT_TRUE(Threaded().IsFencePending(fence));
  Threaded().BlockOnFence(fence);
  EXPECT_FALSE(Threaded().IsFencePending(fence));
  EXPECT_EQ(Threaded().CurrentBatchId(), uint64_t{fence} + 1);
  const uint64_t before = GetTitleThreadStats().named_waits.load();
  // Neither fence 0 nor a fence already finished counts as a named wait.
  Threaded().BlockOnFence(0);
  Threaded().BlockOnFence(fence);
  EXPECT_EQ(GetTitleThreadStats().named_waits.load(), before);
}

TEST(BackendDefaultsTest, EveryFenceAndResourceIsFinished) {
  RecordingBackend backend;
  // The base Backend numbers fences from 1, reports nothing pending or busy, and its blocking
  // calls record no ops.
  EXPECT_EQ(backend.InsertFence(), 1u);
  EXPECT_EQ(backend.InsertFence(), 2u);
  EXPECT_EQ(backend.InsertFence(), 3u);
  EXPECT_FALSE(backend.IsFencePending(3));
  EXPECT_FALSE(backend.IsResourceBusy(0x1234));
  backend.BlockOnFence(3);
  backend.BlockOnResource(0x1234);
  EXPECT_EQ(backend.Ops(), std::vector<std::string>{});
}

TEST_F(ThreadedTest, PresentWaitsForThePreviousFrame) {
  const SurfaceDesc front{0, 0, 0, 0};
  Threaded().Present(front);
  // The first Present has no earlier frame to wait for; the second waits for frame 0.
  EXPECT_EQ(CountOp(inner->Ops(), "WaitFrame"), 0u);
  Threaded().Present(front);
  Drain();
  calls = inner->Calls();
  std::vector<std::string> ops = inner->Ops();
  EXPECT_EQ(CountOp(ops, "WaitFrame"), 1u);
  EXPECT_EQ(CountOp(ops, "Present"), 2u);
  EXPECT_EQ(CountOp(ops, "SetFrameCamera"), 2u);  // one camera per frame
  for (const RecordedCall& c : calls) {
    if (c.op == "WaitFrame") { EXPECT_EQ(c.args[0], 0u); }
  }
  EXPECT_EQ(Threaded().PresentCount(), 2u);
}

TEST_F(ThreadedTest, ReadBackOnlyForSurfacesTheGpuDrewInto) {
  DeviceState& state = GlobalDeviceState();
  // 0x1000 bytes of data; the size word packs 15 and 15 with 1 at bit 24.
  const uint32_t target = Resource(kResourceSurface, 0x1000, 0x1E00, 0x01000000 | (15 << 12) | 15);
  state.color_target = MakeSurfaceDesc(target);
  const uint32_t data = kernel::PhysicalToVirtual(state.color_target.data);
  const uint64_t batch = Threaded().CurrentBatchId();
  // Nothing has drawn into the surface yet, so the read-back neither records nor submits.
  Threaded().ReadBack(data, 0x1000);
  EXPECT_EQ(Threaded().CurrentBatchId(), batch);  // nothing recorded, nothing waited for

  Threaded().Clear(state, 0, nullptr, 0xF0, 0, 1.0f, 0);
  EXPECT_TRUE(Threaded().IsGpuWritten(data));
  // The read-back replays the pending clear and reaches the inner backend at once, without Drain.
  // It clears the GPU-written mark, so the next read-back does nothing.
  Threaded().ReadBack(data, 0x1000);
  EXPECT_FALSE(Threaded().IsGpuWritten(data));
  EXPECT_EQ(CountOp(inner->Ops(), "ReadBack"), 1u);  // already replayed
  Threaded().ReadBack(data, 0x1000);
  EXPECT_EQ(CountOp(inner->Ops(), "ReadBack"), 1u);
}

TEST_F(ThreadedTest, NooverwriteLockUsesAFinishedCopyOrReadsBack) {
  DeviceState& state = GlobalDeviceState();
  const uint32_t target = Resource(kResourceSurface, 0x1000, 0x1E00, 0x01000000 | (15 << 12) | 15);
  state.color_target = MakeSurfaceDesc(target);
  const uint32_t data = kernel::PhysicalToVirtual(state.color_target.data);

  // With a finished copy on the inner backend, the lock records kCmdArmCopy and reads nothing
  // back. Without one, the lock reads back once and ends with a batch holding only kCmdArmCopy.
  inner->finished_copy = true;
  Threaded().Draw(state, 4, 0, 3, nullptr);
  Threaded().LockSurface(data, 0x1000);
  EXPECT_EQ(Threaded().RecordingBatch().commands.back().code, kCmdArmCopy);
  EXPECT_EQ(CountOp(inner->Ops(), "ReadBack"), 0u);

  inner->finished_copy = false;
  Threaded().Draw(state, 4, 0, 3, nullptr);
  Threaded().LockSurface(data, 0x1000);
  EXPECT_EQ(CountOp(inner->Ops(), "ReadBack"), 1u);
  EXPECT_EQ(Codes(Threaded().RecordingBatch()), std::vector<uint8_t>{kCmdArmCopy});
  EXPECT_FALSE(Threaded().IsGpuWritten(data));
}

TEST_F(ThreadedTest, InvalidateRangeForgetsAndWaits) {
  DeviceState& state = GlobalDeviceState();
  const uint32_t target = Resource(kResourceSurface, 0x1000, 0x1E00, 0x01000000 | (15 << 12) | 15);
  state.color_target = MakeSurfaceDesc(target);
  const uint32_t data = kernel::PhysicalToVirtual(state.color_target.data);
  Threaded().Clear(state, 0, nullptr, 0xF0, 0, 1.0f, 0);
  const uint64_t batch = Threaded().CurrentBatchId();
  // A length of 0 does nothing: no batch is submitted.
  Threaded().InvalidateRange(data, 0);
  EXPECT_EQ(Threaded().CurrentBatchId(), batch);
  Threaded().InvalidateRange(data, 0x1000);
  EXPECT_FALSE(Threaded().IsGpuWritten(data));
  const std::vector<std::string> ops = inner->Ops();
  ASSERT_EQ(ops.size(), 3u);  // ForgetCopies at once, then the replay
  EXPECT_EQ(ops[0], "ForgetCopies");
  EXPECT_EQ(ops[1], "Clear");
  EXPECT_EQ(ops[2], "InvalidateRange");
}

TEST_F(ThreadedTest, WaitedForVertexBuffersAreCopiedIntoTheBatch) {
  DeviceState& state = GlobalDeviceState();
  const uint32_t vb = VertexBuffer(16);
  state.vertex_shader_handle = 0x002;  // XYZ, 12 bytes
  state.streams[0] = {vb, 12};
  // The first draw leaves the buffer marked busy until BlockOnResource clears it. After that,
  // draws copy the three vertices from vertex 2 into the batch instead of marking it.
  Threaded().Draw(state, 4, 2, 3, nullptr);
  EXPECT_TRUE(Threaded().IsResourceBusy(vb));
  Threaded().BlockOnResource(vb);
  EXPECT_FALSE(Threaded().IsResourceBusy(vb));

  Threaded().Draw(state, 4, 2, 3, nullptr);
  EXPECT_FALSE(Threaded().IsResourceBusy(vb));  // copied, not marked
  // The game rewrites the buffer before the render thread gets to it.
  kernel::WriteGuest<uint8_t>(kernel::ReadGuestU32(vb + 4) + 24, 0xEE);
  Drain();
  const RecordedCall* draw = LastDraw();
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->args[4], 2u);
  EXPECT_EQ(draw->args[5], 3u);
  ASSERT_EQ(draw->data.size(), 36u);
  // The byte overwritten at offset 24 with 0xEE was copied before the write, so the replay sees
  // the original 24. The 36 bytes are vertices 2 to 4: 3 × 12, ending at 59.
  EXPECT_EQ(draw->data[0], 24u);
  EXPECT_EQ(draw->data[35], 59u);
}

TEST_F(ThreadedTest, IndexedCaptureCoversTheIndexRange) {
  DeviceState& state = GlobalDeviceState();
  const uint32_t vb = VertexBuffer(110);
  state.vertex_shader_handle = 0x002;
  state.streams[0] = {vb, 12};
  state.base_vertex = 100;
  Threaded().BlockOnResource(vb);
  const uint16_t indices[3] = {7, 3, 5};
  Threaded().Draw(state, 4, 0, 3, indices);
  Drain();
  const RecordedCall* draw = LastDraw();
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->args[3], 1u);
  // Indices 3 to 7 span five vertices starting at 100 + 3, so 60 bytes are captured. The first
  // byte is 103 × 12 = 1236 modulo 256 = 212.
  EXPECT_EQ(draw->args[4], 103u);
  EXPECT_EQ(draw->args[5], 5u);
  EXPECT_EQ(draw->data.size(), 60u);
  EXPECT_EQ(draw->data[0], static_cast<uint8_t>(103 * 12));
}

TEST_F(ThreadedTest, OversizedStreamIsMarkedNotCopied) {
  DeviceState& state = GlobalDeviceState();
  const uint32_t vb = Alloc(24);
  const uint32_t data = kernel::AllocateSystemMemory(0x90000, 16);
  kernel::WriteGuest(vb, GuestResourceHeader{0x00000001, data, 0, 0, 0, 0});
  state.vertex_shader_handle = 0x002;
  // A stride of 0x80001 over 0x90000 bytes of data is not copied. The buffer is marked busy
  // instead and the batch has no captures.
  state.streams[0] = {vb, 0x80001};
  Threaded().BlockOnResource(vb);
  Threaded().Draw(state, 4, 0, 1, nullptr);
  EXPECT_TRUE(Threaded().IsResourceBusy(vb));
  EXPECT_TRUE(Threaded().RecordingBatch().captures.empty());
}

TEST_F(ThreadedTest, ScratchRingWrapsAndWaitsForReaders) {
  const uint32_t base = Threaded().ScratchBase();
  ASSERT_NE(base, 0u);
  EXPECT_EQ(Threaded().AllocateScratch(32), base);
  const uint64_t reader = Threaded().SubmitBatch();
  // 32 + 0xFFFC0 ends the second block at ring offset 0xFFFE0.
  EXPECT_EQ(Threaded().AllocateScratch(0xFFFC0), base + 32);
  // 48 bytes at ring offset 0xFFFE0 grow to 64 and move to the start, over
  // the block of the submitted batch: that batch is replayed first.
  EXPECT_EQ(Threaded().AllocateScratch(48), base);
  // The wrapped block would overwrite what the submitted batch reads, so allocating it waits until
  // that batch has completed.
  EXPECT_GE(Threaded().CompletedId(), reader);
}

TEST_F(ThreadedTest, RingBlocksNoQueuedBatchReadsDoNotSubmitTheRecordingBatch) {
  // Nearly a full lap is allocated, then Drain replays every batch that read it. The next eight
  // small allocations wrap without submitting the recording batch.
  Threaded().AllocateScratch(kScratchRingSize - 64);
  Drain();
  // Past the first lap, over blocks only replayed batches read.
  const uint64_t before = Threaded().CurrentBatchId();
  for (int i = 0; i < 8; ++i) Threaded().AllocateScratch(32);
  EXPECT_EQ(Threaded().CurrentBatchId(), before);
}

TEST_F(ThreadedTest, StateDiffPayloadStaysInsideItsBatch) {
  DeviceState& state = GlobalDeviceState();
  Threaded().AllocateScratch(kScratchRingSize - 64);
  Drain();
  Threaded().AllocateScratch(32);
  for (int i = 0; i < 4; ++i) state.textures[i] = Resource(kResourceTexture, 64, 0x0600, 0);
  Threaded().Clear(state, 0, nullptr, 0xF0, 0, 1.0f, 0);
  const CommandBatch& batch = Threaded().RecordingBatch();
  bool diff = false;
  for (const RecordedCommand& c : batch.commands) {
    if (c.code != kCmdStateDiff) continue;
    diff = true;
    // Each diff's payload offset plus length must fit inside this batch's own bytes, even with the
    // ring close to wrapping.
    EXPECT_LE(uint64_t{c.payload_offset} + c.payload_length, batch.bytes.size());
  }
  EXPECT_TRUE(diff);
  Drain();
  // The replayed clear saw snapshots of the four textures.
  const std::vector<RecordedCall> replayed = inner->Calls();
  const auto clear_at = std::find_if(replayed.rbegin(), replayed.rend(), [](const RecordedCall& c) { return c.op == "Clear"; });
  ASSERT_NE(clear_at, replayed.rend());
  const RecordedCall& clear = *clear_at;
  for (int i = 0; i < 4; ++i) {
    // The replayed textures are snapshot addresses, so the data words at +4 are compared rather
    // than the addresses.
    EXPECT_EQ(kernel::ReadGuestU32(clear.textures[i] + 4), kernel::ReadGuestU32(state.textures[i] + 4));
  }
}

TEST_F(ThreadedTest, ABatchThatFillsAQuarterOfTheRingIsSubmittedBeforeTheNextOperation) {
  DeviceState& state = GlobalDeviceState();
  // Allocating more than a quarter of the ring leaves the recording batch holding that much. The
  // next Clear submits it first, so the new batch holds only the diff and the clear.
  Threaded().AllocateScratch(kScratchRingSize / 4 + 32);
  const uint64_t long_batch = Threaded().CurrentBatchId();
  state.textures[0] = Resource(kResourceTexture, 64, 0x0600, 0);
  Threaded().Clear(state, 0, nullptr, 0xF0, 0, 1.0f, 0);
  EXPECT_GT(Threaded().CurrentBatchId(), long_batch);
  const std::vector<uint8_t> codes = Codes(Threaded().RecordingBatch());
  EXPECT_EQ(codes, (std::vector<uint8_t>{kCmdStateDiff, kCmdClear}));
}

TEST_F(ThreadedTest, HeaderSnapshotsAreReusedUntilTheHeaderChanges) {
  const uint32_t texture = Resource(kResourceTexture, 64, 0x0600, 0);
  // The snapshot is a copy at another address. It is reused while the header is unchanged, and
  // changing the word at +12 gives a new one while the old keeps 0x0600.
  const uint32_t first = Threaded().SnapshotResourceHeader(texture);
  EXPECT_NE(first, texture);
  EXPECT_EQ(Threaded().SnapshotResourceHeader(texture), first);
  kernel::WriteGuestU32(texture + 12, 0x0700);
  const uint32_t second = Threaded().SnapshotResourceHeader(texture);
  EXPECT_NE(second, first);
  EXPECT_EQ(kernel::ReadGuestU32(second + 12), 0x0700u);
  EXPECT_EQ(kernel::ReadGuestU32(first + 12), 0x0600u);
  // Far enough on, the snapshot is made afresh.
  Threaded().AllocateScratch(0x80000);
  // After 0x80000 more bytes of scratch, the old snapshot is not reused.
  EXPECT_NE(Threaded().SnapshotResourceHeader(texture), second);
}

TEST_F(ThreadedTest, HeadersSharingACacheSlotKeepTheirOwnSnapshotsAndLastUse) {
  // 512 bytes apart: one slot of the 64-entry caches in front of the maps.
  const uint32_t a = Resource(kResourceTexture, 448, 0x0600, 0);
  // Both textures take 448-byte allocations, and the test asserts the headers land 512 bytes
  // apart.
  const uint32_t b = Resource(kResourceTexture, 448, 0x0700, 0);
  ASSERT_EQ(b - a, 512u);
  const uint32_t snapshot_a = Threaded().SnapshotResourceHeader(a);
  const uint32_t snapshot_b = Threaded().SnapshotResourceHeader(b);
  EXPECT_NE(snapshot_a, snapshot_b);
  EXPECT_EQ(Threaded().SnapshotResourceHeader(a), snapshot_a);
  EXPECT_EQ(Threaded().SnapshotResourceHeader(b), snapshot_b);
  EXPECT_EQ(kernel::ReadGuestU32(snapshot_a + 12), 0x0600u);

  DeviceState& state = GlobalDeviceState();
  state.vertex_shader_handle = 0x002;
  const uint32_t vb_a = Resource(kResourceVertexBuffer, 448);
  const uint32_t vb_b = Resource(kResourceVertexBuffer, 448);
  ASSERT_EQ(vb_b - vb_a, 512u);
  state.streams[0] = {vb_a, 12};
  Threaded().Draw(state, 4, 0, 3, nullptr);
  Drain();
  state.streams[0] = {vb_b, 12};
  Threaded().Draw(state, 4, 0, 3, nullptr);
  // Only the second buffer is busy: it was drawn after the Drain that completed the first buffer's
  // draw. vb_b + 1024 was never drawn from and must not read as busy.
  EXPECT_FALSE(Threaded().IsResourceBusy(vb_a));
  EXPECT_TRUE(Threaded().IsResourceBusy(vb_b));
  EXPECT_FALSE(Threaded().IsResourceBusy(vb_b + 1024));  // never used
}

TEST_F(ThreadedTest, FixedFunctionFormatsGiveTheStreamTheirVertexSize) {
  // Position XYZB2 (20 bytes), diffuse and one set of three coordinates.
  DeviceState& state = GlobalDeviceState();
  const uint32_t vb = VertexBuffer(16);
  state.vertex_shader_handle = 0x008 | 0x040 | 0x100 | (1u << 16);
  // Stride 0 makes the draw take the vertex size from the fixed-function format. The first
  // captured byte is 36, the offset of vertex 1 in a buffer whose bytes count up.
  state.streams[0] = {vb, 0};
  Threaded().BlockOnResource(vb);
  Threaded().Draw(state, 4, 1, 2, nullptr);
  const CommandBatch& batch = Threaded().RecordingBatch();
  ASSERT_EQ(batch.captures.size(), 1u);
  const StreamCapture& capture = batch.captures[0];
  EXPECT_EQ(capture.first_vertex, 1u);
  EXPECT_EQ(capture.vertex_count, 2u);
  EXPECT_EQ(batch.bytes.size(), capture.offset + 2u * 36);
  EXPECT_EQ(batch.bytes[capture.offset], 36u);
}

TEST_F(ThreadedTest, CameraIsRecordedByTheFirstQualifyingDraw) {
  DeviceState& state = GlobalDeviceState();
  const uint32_t size = (479u << 12) | 639u;
  state.color_target = {Resource(kResourceSurface, 0, 0x1E00, size), 0, 0x1E00, size};
  state.depth_target = {Resource(kResourceSurface, 0, 0x2E00, size), 0, 0x2E00, size};
  // A pre-transformed draw records no camera. Of the two later draws, only the first records one;
  // Present then replays exactly one SetFrameCamera.
  state.vertex_shader_handle = 0x004;  // pre-transformed: no camera
  Threaded().Draw(state, 4, 0, 9, nullptr);
  state.vertex_shader_handle = 0x002;
  Threaded().Draw(state, 4, 0, 9, nullptr);
  Threaded().Draw(state, 4, 0, 9, nullptr);
  const std::vector<uint8_t> codes = Codes(Threaded().RecordingBatch());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kCmdSetFrameCamera), 1);
  Threaded().Present({});
  Drain();
  EXPECT_EQ(CountOp(inner->Ops(), "SetFrameCamera"), 1u);
}

// Counts clears in a process-wide counter that outlives the back end; the
// first clear waits until the test lets it go.
std::atomic<int> clears_seen{0};
// The mutex guards released, and release_changed wakes the blocked Clear once released is set.
std::mutex release_mutex;
std::condition_variable release_changed;
bool released = false;

class BlockingBackend final : public Backend {
 public:
  // Init always succeeds. Clear blocks on release_changed until released is true, then counts
  // itself. Every other operation does nothing.
  bool Init(uint32_t, uint32_t) override { return true; }
  void Clear(const DeviceState&, uint32_t, const void*, uint32_t, uint32_t, float, uint32_t) override {
    std::unique_lock lock(release_mutex);
    release_changed.wait(lock, [] { return released; });
    clears_seen.fetch_add(1);
  }
  void Draw(const DeviceState&, uint32_t, uint32_t, uint32_t, const uint16_t*) override {}
  void CopyRects(const SurfaceDesc&, const SurfaceDesc&, uint32_t, uint32_t, uint32_t, float, float) override {}
  void Present(const SurfaceDesc&) override {}
  void ReadBack(uint32_t, uint32_t) override {}
  void LockSurface(uint32_t, uint32_t) override {}
  void Flush() override {}
  void SetGammaRamp(const uint8_t*) override {}
};

TEST_F(ThreadedTest, AfterStopQueuedBatchesAreStillReplayed) {
  ActiveBackend() = MakeThreadedBackend(std::make_unique<BlockingBackend>());
  DeviceState& state = GlobalDeviceState();
  // Each Clear goes into its own submitted batch, so two batches are queued while the render
  // thread is stuck in the first.
  Threaded().Clear(state, 0, nullptr, 3, 0, 1.0f, 0);
  Threaded().SubmitBatch();
  Threaded().Clear(state, 0, nullptr, 3, 0, 1.0f, 0);
  Threaded().SubmitBatch();
  // The destructor gives up on the blocked render thread; the thread keeps
  // what it uses alive and finishes the queue afterwards.
  ActiveBackend().reset();
  {
    std::lock_guard lock(release_mutex);
    released = true;
  }
  release_changed.notify_all();
  // Polls for up to 2000 × 5 ms = 10 s for both queued clears to be replayed.
  for (int i = 0; i < 2000 && clears_seen.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(clears_seen.load(), 2);
}

}  // namespace
