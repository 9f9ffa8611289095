/*
 * Records performance figures into one process-wide PerfState that is never freed. Setters store
 * their value unconditionally, while every other call first asks Gate, which returns null while
 * telemetry is off, and then updates atomics. Durations arrive in milliseconds and are converted
 * once by PerfMsToNs. Most go both into per_frame accumulators, which PerfRecordFrame drains each
 * frame, and into running totals. Peaks and minima use compare-and-swap loops so any thread can
 * feed them without a lock, and adapter data, frame data and disc samples each take their own
 * mutex.
 */
#include "app/telemetry.h"

#include <cmath>
#include <new>

#include "base/clock.h"
#include "app/telemetry_state.h"

namespace {

// When compare_exchange_weak fails, it reloads the current value into seen, so the loop retests
// against the newest maximum. It ends once value is no longer larger or the store succeeds, and it
// also absorbs the weak form's spurious failures.
void RaiseMax(std::atomic<uint64_t>& max, uint64_t value) {
  uint64_t seen = max.load();
  while (value > seen && !max.compare_exchange_weak(seen, value)) {
  }
}

void RaiseMax(std::atomic<uint32_t>& max, uint32_t value) {
  uint32_t seen = max.load();
  while (value > seen && !max.compare_exchange_weak(seen, value)) {
  }
}

// This mirrors RaiseMax for minima and stops once value is not smaller than the stored one.
void LowerMin(std::atomic<uint32_t>& min, uint32_t value) {
  uint32_t seen = min.load();
  while (value < seen && !min.compare_exchange_weak(seen, value)) {
  }
}

// The state of a gated call, or null while telemetry is off.
PerfState* Gate() {
  PerfState& s = GetPerfState();
  return s.enabled.load(std::memory_order_acquire) ? &s : nullptr;
}

void RegisterThread(PerfThreadEntry& entry) {
  // exchange lets only the first caller per entry go on, so later or concurrent calls return at
  // once.
  if (entry.claimed.exchange(true)) return;
  platform::ThreadCpuClock clock = platform::CurrentThreadCpuClock();
  if (!clock.valid) {
    entry.claimed.store(false);  // nothing stored; a later call may try again
    return;
  }
  entry.cpu_at_start = platform::ThreadCpuTime100ns(clock);
  entry.clock = clock;
  // The release store comes after cpu_at_start and clock are written, so a reader that sees
  // registered with an acquire load also sees both fields.
  entry.registered.store(true, std::memory_order_release);
}

}  // namespace

PerfState& GetPerfState() {
  // Never destroyed: threads may feed it while the process ends.
  static PerfState* state = new PerfState();
  return *state;
}

int64_t PerfNowNs() {
  PerfState& s = GetPerfState();
  return s.clock != nullptr ? s.clock() : SteadyNowNs();
}

uint64_t PerfMsToNs(double ms) {
  double ns = ms * 1'000'000.0;
  // For example, 1.5 ms gives 1,500,000 ns, and negative ms gives 0. Fractions of a nanosecond are
  // truncated by the cast.
  if (!(ns > 0)) return 0;  // also NaN
  // As a double this constant rounds to 2^64, so anything this large is clamped instead of
  // reaching a cast whose result would be undefined.
  if (ns >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(ns);
}

void ResetPerfStateForTest() {
  PerfState& s = GetPerfState();
  // The state is rebuilt in place at the same address, so the pointer held by GetPerfState stays
  // valid while every field returns to its constructed default.
  s.~PerfState();
  new (&s) PerfState();
}

void SetPerfClockForTest(int64_t (*clock)()) { GetPerfState().clock = clock; }

const char* GamePhaseName(uint8_t code) {
  static constexpr const char* kNames[kGamePhaseCount] = {
      "title_menu", "fmv", "loading_transition", "gameplay_active", "paused"};
  // The table follows the GamePhase values, so 4 gives "paused" and 5 or more gives "unknown".
  return code < kGamePhaseCount ? kNames[code] : "unknown";
}

bool PerfTelemetryEnabled() { return GetPerfState().enabled.load(std::memory_order_acquire); }

void PerfSetPhaseProvider(PerfPhaseProvider provider) { GetPerfState().provider.store(provider); }

GamePhase PerfCurrentPhase() {
  PerfPhaseProvider provider = GetPerfState().provider.load();
  if (provider == nullptr) return GamePhase::kTitleMenu;
  PerfPhaseSample sample{};
  provider(sample);
  // Only the low byte is kept, with no range check. A byte of 7 becomes a GamePhase outside the
  // named values, which GamePhaseName reports as "unknown".
  return static_cast<GamePhase>(sample.phase & 0xFF);
}

void PerfSetShaderCacheEnabled(bool enabled) { GetPerfState().shader_cache_enabled.store(enabled); }

void PerfSetAdapterInfo(const char* name, uint32_t vendor_id, uint32_t device_id, bool unified_memory,
                        uint64_t upload_ring_bytes) {
  PerfState& s = GetPerfState();
  {
    std::lock_guard lock(s.adapter_mutex);
    s.adapter.name = name != nullptr ? name : "";
    s.adapter.vendor_id = vendor_id;
    s.adapter.device_id = device_id;
    s.adapter.unified_memory = unified_memory;
  }
  // Zero leaves the cap alone. Any other value only raises the same maximum that PerfRecordFrame
  // raises, under the same frame mutex.
  if (upload_ring_bytes != 0) {
    std::lock_guard lock(s.frame_mutex);
    if (upload_ring_bytes > s.frame.upload_ring_cap_max) s.frame.upload_ring_cap_max = upload_ring_bytes;
  }
}

void PerfSetBootPrewarm(double ms, uint32_t pipelines) {
  PerfState& s = GetPerfState();
  // ms > 0 is false for NaN too, so both negative and NaN durations store 0.
  s.boot_prewarm_ms.store(ms > 0 ? ms : 0.0);
  s.boot_prewarm_psos.store(pipelines);
}

void PerfCountMidFrameFlush() {
  if (PerfState* s = Gate()) s->totals.mid_frame_flushes.fetch_add(1);
}

void PerfCountCacheWrite(bool sync) {
  if (PerfState* s = Gate()) (sync ? s->totals.sync_cache_writes : s->totals.async_cache_writes).fetch_add(1);
}

void PerfNoteGpuSlabs(uint32_t slabs, uint64_t slab_bytes, uint64_t allocations) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  RaiseMax(s->totals.gpu_slab_count, slabs);
  RaiseMax(s->totals.gpu_slab_bytes, slab_bytes);
  RaiseMax(s->totals.gpu_slab_allocs, allocations);
}

void PerfSetSyncInterval(uint32_t interval, bool vsync_pacing) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  s->sync_interval_last.store(interval);
  s->vsync_pacing_active.store(vsync_pacing);
}

void PerfRegisterTitleThread() {
  if (PerfState* s = Gate()) RegisterThread(s->title_thread);
}

void PerfRegisterRenderThread() {
  if (PerfState* s = Gate()) RegisterThread(s->render_thread);
}

void PerfAddSwapPhase1(double ms) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  uint64_t ns = PerfMsToNs(ms);
  // The per-frame time feeds the frame record, while the total and its count let the report take
  // an average over the whole run.
  s->per_frame.swap_phase1_ns.fetch_add(ns);
  s->totals.swap_phase1_ns.fetch_add(ns);
  s->totals.swap_phase1_count.fetch_add(1);
}

void PerfAddPaceWait(double ms) {
  if (PerfState* s = Gate()) s->per_frame.pace_ns.fetch_add(PerfMsToNs(ms));
}

void PerfAddRenderFrame(double interval_ms, double capture_ms, double gpu_wait_ms) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  // This value is stored, not added, so when several calls land in one frame the last interval
  // wins. Capture and GPU-wait times accumulate instead.
  s->per_frame.guest_interval_ns.store(PerfMsToNs(interval_ms));
  s->per_frame.capture_ns.fetch_add(PerfMsToNs(capture_ms));
  uint64_t gpu_ns = PerfMsToNs(gpu_wait_ms);
  s->per_frame.gpu_wait_ns.fetch_add(gpu_ns);
  s->totals.gpu_wait_ns.fetch_add(gpu_ns);
}

void PerfAddD3dLockWait(double ms, bool on_title_thread) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  uint64_t ns = PerfMsToNs(ms);
  // Title-thread lock waits reach only the run total. Background waits also go to the frame record
  // and the maximum.
  if (on_title_thread) {
    s->totals.glock_title_ns.fetch_add(ns);
    return;
  }
  s->per_frame.glock_bg_ns.fetch_add(ns);
  s->totals.glock_bg_ns.fetch_add(ns);
  RaiseMax(s->totals.glock_bg_max_ns, ns);
}

void PerfAddRenderWait(uint8_t reason, double ms, bool counted) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  // A reason of kPerfWaitReasons or more drops its time but is still counted when counted is true.
  // For example, reason 9 with counted true adds one wait and no time.
  if (reason < kPerfWaitReasons) {
    uint64_t ns = PerfMsToNs(ms);
    s->per_frame.wait_ns[reason].fetch_add(ns);
    s->totals.wait_ns[reason].fetch_add(ns);
  }
  if (counted) s->totals.render_waits.fetch_add(1);
}

void PerfAddShaderCompile(double ms) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  uint64_t ns = PerfMsToNs(ms);
  s->per_frame.compile_ns.fetch_add(ns);
  s->per_frame.compiles.fetch_add(1);
  s->totals.compile_ns.fetch_add(ns);
  s->totals.compile_count.fetch_add(1);
}

void PerfCountShaderCacheHit() {
  if (PerfState* s = Gate()) s->totals.shader_cache_hits.fetch_add(1);
}

void PerfAddPsoCreate(double ms) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  uint64_t ns = PerfMsToNs(ms);
  s->per_frame.pso_ns.fetch_add(ns);
  s->per_frame.psos.fetch_add(1);
  s->totals.pso_ns.fetch_add(ns);
  s->totals.pso_count.fetch_add(1);
}

void PerfCountPsoCacheHit() {
  if (PerfState* s = Gate()) s->totals.pso_cache_hits.fetch_add(1);
}

void PerfAddAudioBlock(uint32_t render_us, uint32_t queued_buffers, uint32_t queue_depth, bool starved,
                       uint32_t glitches) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  PerfTotals& t = s->totals;
  uint32_t zero = 0;
  // The depth is stored only while the start still reads 0. A first block that reports depth 0
  // therefore leaves the start open for the next block.
  t.audio_depth_start.compare_exchange_strong(zero, queue_depth);
  RaiseMax(t.audio_depth_peak, queue_depth);
  t.audio_depth_final.store(queue_depth);
  LowerMin(t.audio_queued_min, queued_buffers);
  t.audio_blocks.fetch_add(1);
  t.audio_render_us.fetch_add(render_us);
  RaiseMax(t.audio_render_us_max, render_us);
  if (starved) t.audio_underruns.fetch_add(1);
  if (glitches != 0) t.audio_glitches.fetch_add(glitches);
}

void PerfNoteActiveVoices(uint32_t voices) {
  if (PerfState* s = Gate()) RaiseMax(s->totals.active_voices_peak, voices);
}

void PerfCountStreamPacket() {
  if (PerfState* s = Gate()) s->totals.stream_packets.fetch_add(1);
}

void PerfCountStreamUnderrun() {
  if (PerfState* s = Gate()) s->totals.stream_underruns.fetch_add(1);
}

void PerfAddDiscRead(uint32_t bytes, double ms) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  uint64_t ns = PerfMsToNs(ms);
  s->totals.disc_reads.fetch_add(1);
  s->totals.disc_bytes.fetch_add(bytes);
  s->totals.disc_ns.fetch_add(ns);
  RaiseMax(s->totals.disc_max_ns, ns);
  s->per_frame.disc_ns.fetch_add(ns);
  double us = ms * 1000.0;
  std::lock_guard lock(s->sample_mutex);
  // Sampling stops at kPerfMaxDiscSamples while the counters above keep running. A negative or NaN
  // duration is sampled as 0.
  if (s->disc_samples_us.size() < kPerfMaxDiscSamples) s->disc_samples_us.push_back(us > 0 ? us : 0.0);
}

void PerfCountDiscCacheHit() {
  if (PerfState* s = Gate()) s->totals.disc_cache_hits.fetch_add(1);
}

void PerfCountDiscCacheMiss() {
  if (PerfState* s = Gate()) s->totals.disc_cache_misses.fetch_add(1);
}

void PerfAddDiscOsRead(uint32_t bytes, double ms) {
  if (PerfState* s = Gate()) s->totals.disc_os_reads.fetch_add(1);
}

void PerfAddZDriveIo(bool write, uint32_t bytes, double ms) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  uint64_t ns = PerfMsToNs(ms);
  PerfTotals& t = s->totals;
  if (write) {
    t.z_writes.fetch_add(1);
    t.z_write_bytes.fetch_add(bytes);
    t.z_write_ns.fetch_add(ns);
    RaiseMax(t.z_write_max_ns, ns);
    s->per_frame.z_write_ns.fetch_add(ns);
  } else {
    t.z_reads.fetch_add(1);
    t.z_read_bytes.fetch_add(bytes);
    t.z_read_ns.fetch_add(ns);
    RaiseMax(t.z_read_max_ns, ns);
    s->per_frame.z_read_ns.fetch_add(ns);
  }
}

void PerfCountHddOtherOp() {
  if (PerfState* s = Gate()) s->totals.hdd_other_ops.fetch_add(1);
}

void PerfAddContigAlloc(uint32_t bytes) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  s->totals.contig_allocs.fetch_add(1);
  s->totals.contig_bytes.fetch_add(bytes);
  // Only the byte count is tracked per frame, and PerfRecordFrame drains it into
  // contig_alloc_bytes.
  s->per_frame.contig_bytes.fetch_add(bytes);
}

void PerfAddVirtualAlloc(uint32_t bytes) {
  PerfState* s = Gate();
  if (s == nullptr) return;
  s->totals.virt_allocs.fetch_add(1);
  s->totals.virt_bytes.fetch_add(bytes);
}
