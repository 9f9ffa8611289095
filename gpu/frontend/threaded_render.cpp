// The render thread of gpu::Threaded, submission, and the operations with
// which a title thread waits for recorded work.

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "app/telemetry.h"
#include "gpu/frontend/threaded.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "platform/thread/thread.h"

namespace gpu {
namespace {

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Reads XBE_PERF once; its presence alone turns on the log lines below.
bool PerfFlag() {
  static const bool set = std::getenv("XBE_PERF") != nullptr;
  return set;
}

std::atomic<uint32_t> wait_lines{0};
std::atomic<uint32_t> missing_copy_lines{0};

}  // namespace

// Replays batches in queue order outside the lock. After stop it keeps going until the queue is
// empty, and only then sets exited.
void Threaded::RenderThreadMain(std::shared_ptr<Shared> shared) {
  platform::SetCurrentThreadName("render");
  PerfRegisterRenderThread();
  for (;;) {
    std::unique_ptr<CommandBatch> batch;
    {
      std::unique_lock lock(shared->queue_mutex);
      shared->work.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
      if (shared->queue.empty()) {
        shared->exited = true;
        shared->done.notify_all();
        return;
      }
      batch = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    Replay(*shared, *batch);
    // The batch is cleared here, not on reuse, so AcquireBatch can hand it out as is.
    batch->Clear();
    const uint64_t id = batch->id;
    {
      std::lock_guard lock(shared->queue_mutex);
      shared->free_batches.push_back(std::move(batch));
      // Stored under the mutex so a waiter's predicate cannot miss it; with batches run in id
      // order, it also means every lower id is done.
      shared->completed_id.store(id);
    }
    shared->done.notify_all();
  }
}

// Applies a batch's commands to the owned renderer against replay_state, which carries state
// across batches as recorded_state_ does when recording.
void Threaded::Replay(Shared& shared, CommandBatch& batch) {
  Backend& inner = *shared.inner;
  DeviceState& state = shared.replay_state;
  auto* state_bytes = reinterpret_cast<uint8_t*>(&state);
  const uint8_t* bytes = batch.bytes.data();
  auto payload = [&](const RecordedCommand& c) { return bytes + c.payload_offset; };
  auto as_float = [](uint32_t word) {
    float f;
    std::memcpy(&f, &word, 4);
    return f;
  };

  for (const RecordedCommand& c : batch.commands) {
    switch (c.code) {
      case kCmdStateDiff: {
        size_t at = c.payload_offset;
        const size_t end = at + c.payload_length;
        while (at + 8 <= end) {
          uint32_t header[2];
          std::memcpy(header, bytes + at, 8);
          std::memcpy(state_bytes + header[0], bytes + at + 8, header[1]);
          at += 8 + header[1];
        }
        if (c.vertex_shader_index >= 0) state.vertex_shader = batch.vertex_shaders[c.vertex_shader_index];
        if (c.pixel_shader_index >= 0) state.pixel_shader = batch.pixel_shaders[c.pixel_shader_index];
        break;
      }
      case kCmdDraw: {
        for (uint32_t i = 0; i < c.capture_count; ++i) {
          const StreamCapture& capture = batch.captures[c.first_capture + i];
          // The override points at the batch's own bytes, alive until the batch is cleared after
          // replay, and is reset right after the draw.
          state.stream_overrides[capture.stream] = {reinterpret_cast<uint64_t>(bytes + capture.offset),
                                                    capture.first_vertex, capture.vertex_count};
        }
        const auto* indices = c.args[3] ? reinterpret_cast<const uint16_t*>(payload(c)) : nullptr;
        inner.Draw(state, c.args[0], c.args[1], c.args[2], indices);
        for (uint32_t i = 0; i < c.capture_count; ++i) {
          state.stream_overrides[batch.captures[c.first_capture + i].stream] = {};
        }
        break;
      }
      case kCmdClear:
        // Argument order follows Clear's signature: args[3] is the stencil and args[4] holds the
        // bits of z.
        inner.Clear(state, c.args[0], c.payload_length != 0 ? payload(c) : nullptr, c.args[1], c.args[2],
                    as_float(c.args[4]), c.args[3]);
        break;
      case kCmdCopyRects:
        inner.CopyRects(c.surface0, c.surface1, c.args[0], c.args[1], c.args[2], as_float(c.args[4]),
                        as_float(c.args[5]));
        break;
      case kCmdPresent: inner.Present(c.surface0); break;
      case kCmdReadBack: inner.ReadBack(c.args[0], c.args[1]); break;
      case kCmdArmCopy: inner.ArmCopy(c.args[0]); break;
      case kCmdInvalidateRange: inner.InvalidateRange(c.args[0], c.args[1]); break;
      case kCmdFlush: inner.Flush(); break;
      case kCmdEndSession:
        inner.Flush();
        inner.EndSession();
        break;
      case kCmdSetGammaRamp: inner.SetGammaRamp(payload(c)); break;
      case kCmdBeginVisibilityTest: inner.BeginVisibilityTest(); break;
      case kCmdEndVisibilityTest: inner.EndVisibilityTest(c.args[0]); break;
      case kCmdSetFrameCamera: inner.SetFrameCamera(batch.cameras[c.args[0]]); break;
      default: break;
    }
  }
}

// Queues the recording batch, wakes the render thread and opens the next batch; returns the
// submitted id.
uint64_t Threaded::SubmitBatch() {
  const uint64_t id = batch_->id;
  {
    std::lock_guard lock(shared_->queue_mutex);
    shared_->queue.push_back(std::move(batch_));
  }
  shared_->work.notify_one();
  AcquireBatch();
  return id;
}

// Returns at once for id 0 or a finished id. An id at or past the recording batch submits that
// batch and waits for it instead, since nothing else would complete it.
void Threaded::WaitForBatch(uint64_t id, WaitReason reason, const char* text) {
  if (id == 0 || shared_->completed_id.load() >= id) return;
  if (id >= batch_->id) id = SubmitBatch();
  const uint64_t start = NowNs();
  {
    std::unique_lock lock(shared_->queue_mutex);
    shared_->done.wait(lock, [&] { return shared_->exited || shared_->completed_id.load() >= id; });
  }
  const uint64_t elapsed = NowNs() - start;
  TitleThreadStats& stats = GetTitleThreadStats();
  stats.wait_ns.fetch_add(elapsed);
  // The wait counts toward the total and its reason's slot; a text makes it a named wait, and with
  // XBE_PERF the first 32 of those are logged.
  stats.wait_ns_by_reason[static_cast<int>(reason)].fetch_add(elapsed);
  if (PerfTelemetryEnabled()) PerfAddRenderWait(static_cast<uint8_t>(reason), elapsed / 1e6, text != nullptr);
  if (text != nullptr) {
    stats.named_waits.fetch_add(1);
    if (PerfFlag() && wait_lines.fetch_add(1) < 32) {
      LogPrint(1, "render thread: the title waited %.2f ms for a %s", elapsed / 1e6, text);
    }
  }
}

void Threaded::RequestReadBack(uint32_t data, uint32_t size, bool nooverwrite) {
  // Only data marked GPU-written is read back, and the mark is consumed.
  if (gpu_written_.erase(data) == 0) return;
  TitleThreadStats& stats = GetTitleThreadStats();
  (nooverwrite ? stats.nooverwrite_read_backs : stats.lock_read_backs).fetch_add(1);
  // Each address and kind is logged once: the key packs the address with a bit for NOOVERWRITE.
  if (PerfFlag() && logged_read_backs_.insert(uint64_t{data} * 2 + (nooverwrite ? 1 : 0)).second) {
    LogPrint(1, "render thread: read-back of %08X for %s", data,
             nooverwrite ? "a NOOVERWRITE lock without a finished copy" : "a lock / BlockOnResource");
  }
  RecordedCommand& command = Append(kCmdReadBack);
  command.args[0] = data;
  command.args[1] = size;
  // The read-back is submitted with everything recorded before it and waited for, so the renderer
  // has done it when this returns.
  WaitForBatch(SubmitBatch(), WaitReason::kReadBack, "read-back");
}

void Threaded::ReadBack(uint32_t data, uint32_t size) { RequestReadBack(data, size, false); }

// A finished copy from the renderer satisfies the lock without waiting; for GPU-written data an
// ArmCopy command is recorded.
void Threaded::LockSurface(uint32_t data, uint32_t size) {
  const bool written = gpu_written_.erase(data) != 0;
  if (shared_->inner->TakeFinishedCopy(data, size)) {
    if (written) Append(kCmdArmCopy).args[0] = data;
    return;
  }
  if (!written) return;
  if (PerfFlag() && missing_copy_lines.fetch_add(1) < 16) {
    LogPrint(1, "render thread: no finished copy of %08X for a NOOVERWRITE lock, reading it back now", data);
  }
  // The mark was erased above; it is put back because RequestReadBack acts only on marked data.
  gpu_written_.insert(data);
  RequestReadBack(data, size, true);
  Append(kCmdArmCopy).args[0] = data;
}

void Threaded::InvalidateRange(uint32_t address, uint32_t size) {
  if (address == 0 || size == 0) return;
  // A 64-bit end keeps a range reaching the top of the address space from wrapping.
  const uint64_t end = uint64_t{address} + size;
  std::erase_if(gpu_written_, [&](uint32_t a) { return a >= address && a < end; });
  // Copies are forgotten at once on this thread; the invalidation itself runs in order on the
  // render thread, and the title waits for it.
  shared_->inner->ForgetCopies(address, size);
  RecordedCommand& command = Append(kCmdInvalidateRange);
  command.args[0] = address;
  command.args[1] = size;
  WaitForBatch(SubmitBatch(), WaitReason::kResource, nullptr);
}

void Threaded::Flush() {
  if (present_count_ != 0 && PerfTelemetryEnabled()) PerfCountMidFrameFlush();
  Append(kCmdFlush);
  WaitForBatch(SubmitBatch(), WaitReason::kFlush, "flush");
}

void Threaded::EndSession() {
  Append(kCmdEndSession);
  WaitForBatch(SubmitBatch(), WaitReason::kFlush, "flush");
}

// A fence is the recording batch's id truncated to 32 bits; it stays pending until that batch is
// replayed.
uint32_t Threaded::InsertFence() { return static_cast<uint32_t>(batch_->id); }

bool Threaded::IsFencePending(uint32_t fence) { return shared_->completed_id.load() < fence; }

void Threaded::BlockOnFence(uint32_t fence) { WaitForBatch(fence, WaitReason::kFence, "fence"); }

// The queries read the map itself: the cache is for the recording path's
// few hot resources, and a lock or busy test must not push one of them out.
bool Threaded::IsResourceBusy(uint32_t resource) {
  const auto last = last_use_.find(resource);
  return last != last_use_.end() && shared_->completed_id.load() < last->second;
}

// A vertex buffer the title blocks on joins captured_buffers_, so later draws copy what they read
// from it instead of marking it used.
void Threaded::BlockOnResource(uint32_t resource) {
  if (resource != 0 && kernel::IsGuestPageCommitted(resource) &&
      ResourceType(kernel::ReadGuestU32(resource)) == kResourceVertexBuffer) {
    captured_buffers_.insert(resource);
  }
  if (const auto last = last_use_.find(resource); last != last_use_.end())
    WaitForBatch(last->second, WaitReason::kResource, "resource");
}

// Submits the frame's batch, then waits for the previous present's batch and the renderer's
// previous frame.
void Threaded::Present(const SurfaceDesc& front) {
  const uint64_t start = NowNs();
  TitleThreadStats& stats = GetTitleThreadStats();
  // A frame with no qualifying draw still gets a camera; the flag is reset for the next frame.
  if (!camera_recorded_) RecordFrameCameraOnce();
  camera_recorded_ = false;
  RecordedCommand command;
  command.code = kCmdPresent;
  command.surface0 = front;
  command.surface0.surface = SnapshotResourceHeader(front.surface);
  batch_->commands.push_back(command);
  MarkUsed(front.surface);
  const uint64_t id = SubmitBatch();
  stats.record_ns.fetch_add(NowNs() - start);

  WaitForBatch(previous_present_batch_, WaitReason::kNextFrame, nullptr);
  const bool perf = PerfTelemetryEnabled();
  double wait_frame_ms = 0.0;
  if (present_count_ > 0) {
    const uint64_t before = NowNs();
    shared_->inner->WaitFrame(present_count_ - 1);
    if (perf) wait_frame_ms = (NowNs() - before) / 1e6;
  }
  if (perf) {
    const uint64_t now = NowNs();
    const uint64_t record = stats.record_ns.load();
    const double interval = last_present_valid_ ? (now - last_present_ns_) / 1e6 : 0.0;
    // If the renderer's report reset the counter since the last present, the whole current value
    // counts as grown.
    const uint64_t grown =
        record >= record_ns_at_last_present_ ? record - record_ns_at_last_present_ : record;
    PerfAddRenderFrame(interval, grown / 1e6, wait_frame_ms);
    last_present_ns_ = now;
    last_present_valid_ = true;
    record_ns_at_last_present_ = record;
  }
  ++present_count_;
  previous_present_batch_ = id;
}

// Sets stop under the mutex and waits up to 500 ms for the render thread to drain the queue and
// exit.
Threaded::~Threaded() {
  {
    std::lock_guard lock(shared_->queue_mutex);
    shared_->stop = true;
  }
  shared_->work.notify_all();
  std::unique_lock lock(shared_->queue_mutex);
  // A render thread that is still busy after this keeps the shared state and
  // the renderer alive through its own reference and ends on its own.
  shared_->done.wait_for(lock, std::chrono::milliseconds(500), [&] { return shared_->exited; });
}

}  // namespace gpu
