// The recording side of gpu::Threaded: title threads under DeviceMutex.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "gpu/d3d12/texture_format.h"
#include "gpu/d3d12/vertex_format.h"
#include "gpu/frontend/threaded.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "platform/thread/thread.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace gpu {
namespace {

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct RecordTimer {
  uint64_t start = NowNs();
  ~RecordTimer() { GetTitleThreadStats().record_ns.fetch_add(NowNs() - start); }
};

uint64_t SurfacePixels(uint32_t surface) {
  uint32_t width = 0;
  uint32_t height = 0;
  SurfaceSize(surface, width, height);
  return uint64_t{width} * height;
}

}  // namespace

TitleThreadStats& GetTitleThreadStats() {
  static TitleThreadStats stats;
  return stats;
}

// Fills the diff baseline and the scratch ring and opens the first batch before the render thread
// starts.
Threaded::Threaded(std::unique_ptr<Backend> inner) : shared_(std::make_shared<Shared>()) {
  shared_->inner = std::move(inner);
  const size_t transforms = offsetof(DeviceState, transforms);
  constexpr size_t kMatrix = sizeof(float) * 16;
  // Ranges compared on every diff besides the dirty-mask blocks; the transform ranges are slots 2
  // to 3, 16 to 19 and 256, which TransformSlot gives for guest transforms 0 to 6.
  diff_ranges_ = {
      {offsetof(DeviceState, render_states), offsetof(DeviceState, textures) - offsetof(DeviceState, render_states)},
      {offsetof(DeviceState, index_buffer), offsetof(DeviceState, vertex_shader) - offsetof(DeviceState, index_buffer)},
      {offsetof(DeviceState, vertex_constants),
       offsetof(DeviceState, color_target) - offsetof(DeviceState, vertex_constants)},
      {offsetof(DeviceState, scissor_count), offsetof(DeviceState, transforms) - offsetof(DeviceState, scissor_count)},
      {transforms + 2 * kMatrix, 2 * kMatrix},
      {transforms + 16 * kMatrix, 4 * kMatrix},
      {transforms + 256 * kMatrix, kMatrix},
      {offsetof(DeviceState, material), offsetof(DeviceState, stream_overrides) - offsetof(DeviceState, material)},
  };
  recorded_state_ = std::make_unique<DeviceState>();
  MethodDirtyMask unused;
  // Both copies start from the same reset state: a chunk is recorded only where the live state
  // differs from recorded_state_, and replay applies it onto replay_state.
  ResetDeviceState(*recorded_state_, unused);
  ResetDeviceState(shared_->replay_state, unused);
  // A base of 0 turns the ring off: AllocateScratch then returns 0 and snapshots fall back to
  // guest addresses.
  scratch_.base = kernel::AllocateSystemMemory(kScratchRingSize, 64);
  AcquireBatch();
  // The detached thread holds its own reference to Shared; the destructor waits for it only a
  // bounded time.
  std::thread([shared = shared_] {
    platform::UnpinCurrentThread();
    RenderThreadMain(shared);
  }).detach();
}

std::unique_ptr<Backend> MakeThreadedBackend(std::unique_ptr<Backend> inner) {
  return std::make_unique<Threaded>(std::move(inner));
}

// Reuses a batch the render thread has cleared and returned, or allocates one. Ids start at 1 and
// rise by one, so 0 means no batch.
void Threaded::AcquireBatch() {
  {
    std::lock_guard lock(shared_->queue_mutex);
    if (!shared_->free_batches.empty()) {
      batch_ = std::move(shared_->free_batches.back());
      shared_->free_batches.pop_back();
    }
  }
  if (!batch_) batch_ = std::make_unique<CommandBatch>();
  batch_->id = ++last_batch_id_;
  batch_ring_start_ = kNoRingUse;
}

RecordedCommand& Threaded::Append(uint8_t code) {
  RecordedCommand& command = batch_->commands.emplace_back();
  command.code = code;
  return command;
}

// Payloads start on 4-byte boundaries: with 5 bytes recorded, a 16-byte payload goes to offset 8
// and the vector grows to 24.
uint32_t Threaded::AppendPayload(const void* data, size_t length) {
  std::vector<uint8_t>& bytes = batch_->bytes;
  const size_t offset = (bytes.size() + 3) & ~size_t{3};
  bytes.resize(offset + length);
  if (length != 0) std::memcpy(bytes.data() + offset, data, length);
  return static_cast<uint32_t>(offset);
}

// Address 0 means no resource; the stored batch id is what IsResourceBusy and BlockOnResource
// compare with completed_id.
void Threaded::MarkUsed(uint32_t address) {
  if (address != 0) FindOrInsert(last_use_cache_, last_use_, address) = batch_->id;
}

// Keeps one mark per batch by widening the newest one: [100, 200) joined by [300, 332) becomes
// [100, 332), gap included, which can only make WaitForRing wait more.
void Threaded::NoteRingUse(uint64_t from, uint64_t to) {
  if (!ring_marks_.empty() && ring_marks_.back().id == batch_->id) {
    RingMark& mark = ring_marks_.back();
    mark.from = std::min(mark.from, from);
    mark.to = std::max(mark.to, to);
  } else {
    ring_marks_.push_back({batch_->id, from, to});
  }
}

// A block written at ring positions [start, end) overwrites what positions
// [start - ring size, end - ring size) held: wait for the newest queued batch
// that reads any of them. Batches that read other parts of the ring, and the
// batch being recorded, are not waited for.
void Threaded::WaitForRing(uint64_t start, uint64_t end) {
  // Marks of replayed batches are dropped first, so only queued or recording batches can cause a
  // wait.
  const uint64_t completed = shared_->completed_id.load();
  while (!ring_marks_.empty() && ring_marks_.front().id <= completed) ring_marks_.pop_front();
  // Positions below the ring size are the ring's first pass and overwrite nothing.
  if (end <= kScratchRingSize) return;
  const uint64_t lost_from = start >= kScratchRingSize ? start - kScratchRingSize : 0;
  // With a 1 MiB ring, a block at [0x100000, 0x100040) loses positions [0, 0x40); a start still in
  // the first pass clamps lost_from to 0.
  const uint64_t lost_to = end - kScratchRingSize;
  uint64_t wait_id = 0;
  bool self = false;
  for (const RingMark& mark : ring_marks_) {
    if (mark.from >= lost_to || mark.to <= lost_from) continue;
    if (mark.id == batch_->id) {
      self = true;
    } else {
      wait_id = std::max(wait_id, mark.id);
    }
  }
  // Waiting for the newest overlapping batch covers the older ones, since batches finish in id
  // order.
  if (wait_id != 0) WaitForBatch(wait_id, WaitReason::kResource, nullptr);
  // Only a batch that has used the whole ring reads what it is about to
  // overwrite; recording ends such a batch before an operation starts
  // (EndLongRingBatch), so this is the last resort of a direct caller.
  if (self) WaitForBatch(batch_->id, WaitReason::kResource, nullptr);
}

// Example: a batch whose first block was at 0x10000 is submitted once the position passes 0x50000.
void Threaded::EndLongRingBatch() {
  if (batch_ring_start_ != kNoRingUse && scratch_.position - batch_ring_start_ > kScratchRingSize / 4) SubmitBatch();
}

// Rounds n up to 32 bytes and never splits a block at the ring end: at position 0xFFFF0, n = 0x40
// moves to [0x100000, 0x100040) at offset 0, skipping the 0x10 tail.
uint32_t Threaded::AllocateScratch(uint32_t n) {
  if (scratch_.base == 0 || n == 0 || n > kScratchRingSize) return 0;
  n = (n + 31) & ~31u;
  uint64_t offset = scratch_.position % kScratchRingSize;
  uint64_t end = scratch_.position + n;
  if (offset + n > kScratchRingSize) {
    end = (scratch_.position / kScratchRingSize + 1) * kScratchRingSize + n;
    offset = 0;
  }
  // The wait comes before the position moves, so no queued batch still reads the bytes handed out.
  WaitForRing(end - n, end);
  scratch_.position = end;
  if (batch_ring_start_ == kNoRingUse) batch_ring_start_ = end - n;
  NoteRingUse(end - n, end);
  return scratch_.base + static_cast<uint32_t>(offset);
}

// Returns the address of a ring copy of the header, so replay sees it as recorded; the original
// address when the ring is off or the header is unreadable.
uint32_t Threaded::SnapshotResourceHeader(uint32_t address) {
  if (address == 0 || scratch_.base == 0) return address;
  uint8_t buffer[20] = {};
  const uint32_t common = kernel::ReadGuestU32(address);
  const uint32_t type = ResourceType(common);
  // Vertex buffer, index buffer and palette headers are 12 bytes, the rest 20; the zero fill keeps
  // the 20-byte comparison exact for the short ones.
  const uint32_t length =
      (type == kResourceVertexBuffer || type == kResourceIndexBuffer || type == kResourcePalette) ? 12 : 20;
  if (!kernel::CopyFromGuest(buffer, address, length)) return address;
  SnapshotEntry& entry = FindOrInsert(snapshot_cache_, snapshots_, address);
  // An unchanged header reuses its block if written under half a ring, 0x80000 bytes, ago;
  // re-noting it lets WaitForRing protect it for this batch.
  if (entry.ring_position != 0 && std::memcmp(entry.header, buffer, sizeof buffer) == 0 &&
      scratch_.position - entry.ring_position < 0x80000) {
    // ring_position is the block's end, set below after AllocateScratch, so the block is the 32
    // bytes before it.
    NoteRingUse(entry.ring_position - 32, entry.ring_position);
    return entry.scratch_address;
  }
  const uint32_t at = AllocateScratch(32);
  if (at == 0) return address;
  kernel::CopyToGuest(at, buffer, sizeof buffer);
  entry.scratch_address = at;
  entry.ring_position = scratch_.position;
  std::memcpy(entry.header, buffer, sizeof buffer);
  return at;
}

void Threaded::RecordStateDiff(const DeviceState& state) {
  EndLongRingBatch();
  // Every ring allocation of the diff happens before its first chunk, so the
  // chunks and their StateDiff command always land in one batch.
  uint32_t texture_words[4];
  uint32_t palette_words[4];
  StreamBinding streams[16];
  SurfaceDesc targets[2] = {state.color_target, state.depth_target};
  // Any of these allocations may go through WaitForBatch, which can submit batch_ and open a new
  // one; the chunks then go to whichever batch is current.
  for (int i = 0; i < 4; ++i) texture_words[i] = SnapshotResourceHeader(state.textures[i]);
  for (int i = 0; i < 4; ++i) palette_words[i] = SnapshotResourceHeader(state.palettes[i]);
  for (int i = 0; i < 16; ++i) streams[i] = {SnapshotResourceHeader(state.streams[i].buffer), state.streams[i].stride};
  for (SurfaceDesc& target : targets) target.surface = SnapshotResourceHeader(target.surface);

  std::vector<uint8_t>& bytes = batch_->bytes;
  const size_t start = bytes.size();
  DeviceState& recorded = *recorded_state_;
  auto* live = reinterpret_cast<const uint8_t*>(&state);
  auto* copy = reinterpret_cast<uint8_t*>(&recorded);

  // Each chunk updates the recorded copy and appends an 8-byte header of state offset and length,
  // then the bytes.
  auto chunk = [&](size_t offset, size_t length, const void* value) {
    std::memcpy(copy + offset, value, length);
    const uint32_t header[2] = {static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
    const size_t at = bytes.size();
    bytes.resize(at + 8 + length);
    std::memcpy(bytes.data() + at, header, 8);
    std::memcpy(bytes.data() + at + 8, value, length);
  };
  auto compare = [&](size_t offset, size_t length) {
    if (std::memcmp(live + offset, copy + offset, length) != 0) chunk(offset, length, live + offset);
  };

  MethodDirtyMask& mask = GlobalDirtyMask();
  // The dirty mask is used only for the global state while valid: each of its 128 bits covers a
  // 64-byte block of the first 8192 bytes, and exchange clears the words as read.
  if (&state == &GlobalDeviceState() && mask.valid.load()) {
    for (int w = 0; w < 2; ++w) {
      uint64_t bits = mask.words[w].exchange(0);
      while (bits != 0) {
        const int k = __builtin_ctzll(bits);
        bits &= bits - 1;
        // Bit k of word w is the block at 64 * (64w + k): word 1, bit 3 is offset 4288.
        compare(64 * (64 * static_cast<size_t>(w) + static_cast<size_t>(k)), 64);
      }
    }
  } else {
    for (size_t k = 0; k < 128; ++k) compare(64 * k, 64);
  }
  for (const auto& [offset, length] : diff_ranges_) {
    // Ranges are compared in 64-byte pieces, the last one shorter: a 150-byte range gives 64, 64
    // and 22.
    for (size_t at = 0; at < length; at += 64) compare(offset + at, std::min<size_t>(64, length - at));
  }

  // Texture and palette words are compared as snapshot addresses, so a resource re-snapshotted at
  // a new ring address yields a chunk.
  auto snapshot_words = [&](const uint32_t (&words)[4], uint32_t (&recorded_words)[4]) {
    if (std::memcmp(words, recorded_words, sizeof words) != 0) {
      chunk(reinterpret_cast<const uint8_t*>(&recorded_words) - copy, sizeof words, words);
    }
  };
  snapshot_words(texture_words, recorded.textures);
  snapshot_words(palette_words, recorded.palettes);

  if (std::memcmp(streams, recorded.streams, sizeof streams) != 0) {
    chunk(offsetof(DeviceState, streams), sizeof streams, streams);
  }
  const size_t target_members[2] = {offsetof(DeviceState, color_target), offsetof(DeviceState, depth_target)};
  for (int i = 0; i < 2; ++i) {
    if (std::memcmp(&targets[i], copy + target_members[i], sizeof targets[i]) != 0) {
      chunk(target_members[i], sizeof targets[i], &targets[i]);
    }
  }

  // Shader pointers travel in side vectors rather than the byte diff; -1 means unchanged.
  int32_t vertex_index = -1;
  int32_t pixel_index = -1;
  if (state.vertex_shader != recorded.vertex_shader) {
    recorded.vertex_shader = state.vertex_shader;
    vertex_index = static_cast<int32_t>(batch_->vertex_shaders.size());
    batch_->vertex_shaders.push_back(state.vertex_shader);
  }
  if (state.pixel_shader != recorded.pixel_shader) {
    recorded.pixel_shader = state.pixel_shader;
    pixel_index = static_cast<int32_t>(batch_->pixel_shaders.size());
    batch_->pixel_shaders.push_back(state.pixel_shader);
  }
  if (bytes.size() == start && vertex_index < 0 && pixel_index < 0) return;
  RecordedCommand& command = Append(kCmdStateDiff);
  command.payload_offset = static_cast<uint32_t>(start);
  command.payload_length = static_cast<uint32_t>(bytes.size() - start);
  command.vertex_shader_index = vertex_index;
  command.pixel_shader_index = pixel_index;
}

// At most one camera per frame; Present clears camera_recorded_ and records one itself when no
// draw did.
void Threaded::RecordFrameCameraOnce() {
  if (camera_recorded_) return;
  camera_recorded_ = true;
  FrameCameraInfo camera;
  GetFrameCameraInfo(&camera);
  batch_->cameras.push_back(std::move(camera));
  Append(kCmdSetFrameCamera).args[0] = static_cast<uint32_t>(batch_->cameras.size() - 1);
}

bool Threaded::Init(uint32_t width, uint32_t height) {
  back_buffer_width_ = width;
  back_buffer_height_ = height;
  return shared_->inner->Init(width, height);
}

void Threaded::Clear(const DeviceState& state, uint32_t rect_count, const void* rects, uint32_t flags,
                     uint32_t colour, float z, uint32_t stencil) {
  RecordTimer timer;
  RecordStateDiff(state);
  uint32_t offset = 0;
  uint32_t length = 0;
  if (rect_count > 0 && rects != nullptr) {
    // Rectangles are 16 bytes each and go into the payload; z is stored bit for bit in args[4].
    length = rect_count * 16;
    offset = AppendPayload(rects, length);
  }
  RecordedCommand& command = Append(kCmdClear);
  command.args[0] = rect_count;
  command.args[1] = flags;
  command.args[2] = colour;
  command.args[3] = stencil;
  std::memcpy(&command.args[4], &z, 4);
  command.payload_offset = offset;
  command.payload_length = length;
  MarkUsed(state.color_target.surface);
  MarkUsed(state.depth_target.surface);
  // When any of flag bits 0xF0 is set and a colour target is bound, its data is marked GPU-written
  // so a later lock reads it back.
  if ((flags & 0xF0) != 0 && state.color_target.surface != 0) {
    gpu_written_.insert(kernel::PhysicalToVirtual(state.color_target.data));
  }
}

void Threaded::Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t vertex_count,
                    const uint16_t* indices) {
  RecordTimer timer;
  const bool fixed_rhw = !(state.vertex_shader_handle & 1) && (state.vertex_shader_handle & 0xF) == 4;
  // The camera is taken at the first draw of the frame passing all these tests, among them both
  // targets bound and a colour target with the back buffer's pixel count.
  if (!camera_recorded_ && state.color_target.surface != 0 && state.depth_target.surface != 0 && primitive != 8 &&
      !fixed_rhw && (vertex_count > 6 || state.render_states[143] != 0 || primitive == 1) &&
      SurfacePixels(state.color_target.surface) == uint64_t{back_buffer_width_} * back_buffer_height_) {
    RecordFrameCameraOnce();
  }
  RecordStateDiff(state);

  uint32_t index_offset = 0;
  uint32_t smallest = 0;
  uint32_t largest = 0;
  // Indices are copied into the payload; their smallest and largest values set the vertex range
  // below.
  if (indices != nullptr && vertex_count > 0) {
    index_offset = AppendPayload(indices, size_t{vertex_count} * 2);
    auto [lo, hi] = std::minmax_element(indices, indices + vertex_count);
    smallest = *lo;
    largest = *hi;
  }

  // Streams the layout reads.
  VertexLayout layout;
  // Bit 0 of the handle selects the shader's own layout; otherwise the handle is converted as an
  // FVF.
  if (state.vertex_shader_handle & 1) {
    if (state.vertex_shader) {
      std::copy(std::begin(state.vertex_shader->attributes), std::end(state.vertex_shader->attributes),
                layout.attributes);
      std::copy(std::begin(state.vertex_shader->strides), std::end(state.vertex_shader->strides), layout.strides);
    }
  } else {
    FvfToLayout(state.vertex_shader_handle, layout);
  }
  const uint32_t* layout_strides = layout.strides;
  bool in_use[16] = {};
  for (const VertexAttribute& a : layout.attributes) {
    // A stream counts as read when some attribute names it with a type other than 0x00 or 0x02.
    if (a.stream < 16 && a.type != 0x00 && a.type != 0x02) in_use[a.stream] = true;
  }

  bool capturing = false;
  // Only primitives 1 to 10 with vertices capture, and only when some read stream is bound to a
  // buffer in captured_buffers_.
  if (vertex_count > 0 && primitive >= 1 && primitive <= 10) {
    for (int s = 0; s < 16; ++s) {
      if (in_use[s] && state.streams[s].buffer != 0 && captured_buffers_.count(state.streams[s].buffer)) {
        capturing = true;
      }
    }
  }
  uint64_t first = start_vertex;
  uint64_t count = vertex_count;
  if (indices != nullptr) {
    // Indexed draws start at smallest + base_vertex: indices {7, 3, 5} with base_vertex 100 give
    // first 103 and count 5.
    first = uint64_t{smallest} + state.base_vertex;
    count = uint64_t{largest} - smallest + 1;
  }

  const uint32_t first_capture = static_cast<uint32_t>(batch_->captures.size());
  for (int s = 0; s < 16; ++s) {
    const uint32_t header = state.streams[s].buffer;
    if (!in_use[s] || header == 0) continue;
    bool captured = false;
    if (capturing && captured_buffers_.count(header) && kernel::IsGuestPageCommitted(header) &&
        ResourceType(kernel::ReadGuestU32(header)) == kResourceVertexBuffer) {
      // A zero stride in the binding falls back to the layout's stride for that stream.
      const uint64_t stride = state.streams[s].stride != 0 ? state.streams[s].stride : layout_strides[s];
      const uint64_t byte_count = stride * count;
      const uint32_t data = kernel::PhysicalToVirtual(kernel::ReadGuestU32(header + 4));
      const uint64_t from = uint64_t{data} + stride * first;
      // Captures are limited to 0x80000 bytes of committed memory below 4 GiB; otherwise the
      // stream is only marked used.
      if (stride != 0 && byte_count >= 1 && byte_count <= 0x80000 && data != 0 && from + byte_count <= 0x100000000ull &&
          kernel::IsGuestRangeCommitted(static_cast<uint32_t>(from), byte_count)) {
        const uint8_t* source = kernel::GuestRange(static_cast<uint32_t>(from), byte_count);
        const uint32_t offset = AppendPayload(source, byte_count);
        // Replay points the stream's override at these payload bytes for this draw only.
        batch_->captures.push_back(
            {static_cast<uint8_t>(s), offset, static_cast<uint32_t>(first), static_cast<uint32_t>(count)});
        captured = true;
      }
    }
    // A captured stream is not marked used, so blocking on its buffer does not wait for this draw.
    if (!captured) MarkUsed(header);
  }

  RecordedCommand& command = Append(kCmdDraw);
  command.args[0] = primitive;
  command.args[1] = start_vertex;
  command.args[2] = vertex_count;
  command.args[3] = indices != nullptr ? 1 : 0;
  command.payload_offset = index_offset;
  command.first_capture = first_capture;
  command.capture_count = static_cast<uint32_t>(batch_->captures.size()) - first_capture;

  for (uint32_t t : state.textures) MarkUsed(t);
  for (uint32_t p : state.palettes) MarkUsed(p);
  MarkUsed(state.color_target.surface);
  MarkUsed(state.depth_target.surface);
  if (state.color_target.surface != 0) gpu_written_.insert(kernel::PhysicalToVirtual(state.color_target.data));

  // Batches are submitted after 64 commands or 2 MiB of payload, so Draw hands work over
  // mid-frame.
  if (batch_->commands.size() >= 64 || batch_->bytes.size() >= 0x200000) SubmitBatch();
}

void Threaded::CopyRects(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count, uint32_t rects,
                         uint32_t points, float scale_x, float scale_y) {
  RecordTimer timer;
  EndLongRingBatch();
  auto copy_list = [&](uint32_t address, uint32_t record_bytes) -> uint32_t {
    if (count == 0 || address == 0) return 0;
    const uint64_t length = uint64_t{count} * record_bytes;
    if (!kernel::IsGuestRange(address, length)) return 0;
    // A list this long would push the ring over the blocks of its own batch.
    if (length > kScratchRingSize / 8) return address;
    const uint32_t block = AllocateScratch(static_cast<uint32_t>(length));
    // Without a ring the replay reads the game's own list.
    if (block == 0) return address;
    kernel::CopyToGuest(block, kernel::GuestRange(address, length), length);
    return block;
  };
  const uint32_t rect_copy = copy_list(rects, 16);
  const uint32_t point_copy = copy_list(points, 8);
  RecordedCommand command;
  command.code = kCmdCopyRects;
  command.args[0] = count;
  command.args[1] = rect_copy;
  command.args[2] = point_copy;
  std::memcpy(&command.args[4], &scale_x, 4);
  std::memcpy(&command.args[5], &scale_y, 4);
  command.surface0 = source;
  // The command carries snapshot headers, while MarkUsed below takes the guest addresses that
  // last_use_ is keyed by.
  command.surface0.surface = SnapshotResourceHeader(source.surface);
  command.surface1 = destination;
  command.surface1.surface = SnapshotResourceHeader(destination.surface);
  batch_->commands.push_back(command);
  MarkUsed(source.surface);
  MarkUsed(destination.surface);
  if (destination.surface != 0) gpu_written_.insert(kernel::PhysicalToVirtual(destination.data));
}

void Threaded::SetGammaRamp(const uint8_t* ramp) {
  const uint32_t offset = AppendPayload(ramp, 768);
  RecordedCommand& command = Append(kCmdSetGammaRamp);
  command.payload_offset = offset;
  command.payload_length = 768;
}

void Threaded::BeginVisibilityTest() { Append(kCmdBeginVisibilityTest); }

void Threaded::EndVisibilityTest(uint32_t report) { Append(kCmdEndVisibilityTest).args[0] = report; }

void Threaded::ForgetCopies(uint32_t address, uint32_t size) { shared_->inner->ForgetCopies(address, size); }

}  // namespace gpu
