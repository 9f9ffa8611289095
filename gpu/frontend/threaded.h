#pragma once

// The recording back end: title threads record every renderer call into
// batches; the render thread replays them into the owned renderer in order.
// A title thread waits only for the batch that holds the work it needs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gpu/frontend/backend.h"
#include "gpu/frontend/command_batch.h"

namespace gpu {

enum class WaitReason : uint8_t { kReadBack = 0, kResource = 1, kFence = 2, kFlush = 3, kCopy = 4, kNextFrame = 5 };

// Process-wide; the renderer's per-second report takes and resets each.
struct TitleThreadStats {
  std::atomic<uint64_t> record_ns{0};
  std::atomic<uint64_t> wait_ns{0};
  std::atomic<uint64_t> wait_ns_by_reason[6] = {};
  std::atomic<uint64_t> named_waits{0};
  std::atomic<uint64_t> lock_read_backs{0};
  std::atomic<uint64_t> nooverwrite_read_backs{0};
};
TitleThreadStats& GetTitleThreadStats();

// 1 MiB of guest memory for rectangle lists and header snapshots that a
// replay must find unchanged.
struct ScratchRing {
  uint32_t base = 0;
  uint64_t position = 0;
};

struct SnapshotEntry {
  uint32_t scratch_address = 0;
  uint64_t ring_position = 0;  // 0 = no snapshot yet
  uint8_t header[20] = {};
};

inline constexpr uint32_t kScratchRingSize = 0x100000;

// 64 direct-mapped entries in front of a map keyed by guest address, indexed
// by address bits 3 to 8. Map nodes never move and are never erased, so an
// entry's pointer stays valid; a frame touches the same few resources again
// and again and mostly skips the hash lookup.
template <typename Value>
struct AddressCache {
  struct Entry {
    uint32_t address = 0;
    Value* value = nullptr;
  };
  Entry entries[64];
};

template <typename Value>
Value& FindOrInsert(AddressCache<Value>& cache, std::unordered_map<uint32_t, Value>& map, uint32_t address) {
  typename AddressCache<Value>::Entry& entry = cache.entries[(address >> 3) & 63];
  if (entry.value == nullptr || entry.address != address) entry = {address, &map[address]};
  return *entry.value;
}

class Threaded final : public Backend {
 public:
  explicit Threaded(std::unique_ptr<Backend> inner);
  ~Threaded() override;

  bool Init(uint32_t width, uint32_t height) override;
  void Clear(const DeviceState& state, uint32_t rect_count, const void* rects, uint32_t flags, uint32_t colour,
             float z, uint32_t stencil) override;
  void Draw(const DeviceState& state, uint32_t primitive, uint32_t start_vertex, uint32_t vertex_count,
            const uint16_t* indices) override;
  void CopyRects(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count, uint32_t rects,
                 uint32_t points, float scale_x, float scale_y) override;
  void Present(const SurfaceDesc& front) override;
  void ReadBack(uint32_t data, uint32_t size) override;
  void LockSurface(uint32_t data, uint32_t size) override;
  void ForgetCopies(uint32_t address, uint32_t size) override;
  void InvalidateRange(uint32_t address, uint32_t size) override;
  void Flush() override;
  void EndSession() override;
  void SetGammaRamp(const uint8_t* ramp) override;
  void BeginVisibilityTest() override;
  void EndVisibilityTest(uint32_t report) override;
  uint32_t InsertFence() override;
  bool IsFencePending(uint32_t fence) override;
  void BlockOnFence(uint32_t fence) override;
  bool IsResourceBusy(uint32_t resource) override;
  void BlockOnResource(uint32_t resource) override;

  // For tests and diagnostics.
  uint64_t CurrentBatchId() const { return batch_->id; }
  const CommandBatch& RecordingBatch() const { return *batch_; }
  uint64_t CompletedId() const { return shared_->completed_id.load(); }
  uint64_t PresentCount() const { return present_count_; }
  uint32_t ScratchBase() const { return scratch_.base; }
  bool IsGpuWritten(uint32_t data) const { return gpu_written_.count(data) != 0; }
  uint32_t SnapshotResourceHeader(uint32_t header);
  // Guest address of n bytes of the scratch ring, 0 when it has none.
  uint32_t AllocateScratch(uint32_t n);
  uint64_t SubmitBatch();
  void WaitForBatch(uint64_t id, WaitReason reason, const char* text);

 private:
  // What the render thread shares with the recording side. Held by both, so
  // a render thread that outlives the destructor's wait still has it.
  struct Shared {
    std::unique_ptr<Backend> inner;
    std::mutex queue_mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<std::unique_ptr<CommandBatch>> queue;
    std::vector<std::unique_ptr<CommandBatch>> free_batches;
    std::atomic<uint64_t> completed_id{0};
    bool stop = false;
    bool exited = false;
    DeviceState replay_state;
  };

  static void RenderThreadMain(std::shared_ptr<Shared> shared);
  static void Replay(Shared& shared, CommandBatch& batch);

  void AcquireBatch();
  void RecordStateDiff(const DeviceState& state);
  void RecordFrameCameraOnce();
  void RequestReadBack(uint32_t data, uint32_t size, bool nooverwrite);
  RecordedCommand& Append(uint8_t code);
  uint32_t AppendPayload(const void* data, size_t length);
  void MarkUsed(uint32_t address);
  void NoteRingUse(uint64_t from, uint64_t to);
  void WaitForRing(uint64_t start, uint64_t end);
  // Submits the batch being recorded once it has used a quarter of the ring,
  // at the start of an operation, before it allocates anything.
  void EndLongRingBatch();

  std::shared_ptr<Shared> shared_;
  std::vector<std::pair<size_t, size_t>> diff_ranges_;
  std::unordered_map<uint32_t, SnapshotEntry> snapshots_;
  AddressCache<SnapshotEntry> snapshot_cache_;
  AddressCache<uint64_t> last_use_cache_;
  ScratchRing scratch_;
  // The ring positions [from, to) that a batch's commands read, oldest first.
  struct RingMark {
    uint64_t id;
    uint64_t from;
    uint64_t to;
  };
  static constexpr uint64_t kNoRingUse = ~uint64_t{0};
  std::deque<RingMark> ring_marks_;
  uint64_t batch_ring_start_ = kNoRingUse;  // ring position of the batch's first allocation
  std::unique_ptr<CommandBatch> batch_;
  std::unique_ptr<DeviceState> recorded_state_;
  std::unordered_map<uint32_t, uint64_t> last_use_;
  std::unordered_set<uint32_t> captured_buffers_;
  std::unordered_set<uint32_t> gpu_written_;
  std::unordered_set<uint64_t> logged_read_backs_;
  uint64_t last_batch_id_ = 0;
  uint64_t previous_present_batch_ = 0;
  uint64_t present_count_ = 0;
  uint32_t back_buffer_width_ = 640;
  uint32_t back_buffer_height_ = 480;
  bool camera_recorded_ = false;
  uint64_t last_present_ns_ = 0;
  bool last_present_valid_ = false;
  uint64_t record_ns_at_last_present_ = 0;
};

std::unique_ptr<Backend> MakeThreadedBackend(std::unique_ptr<Backend> inner);

}  // namespace gpu
