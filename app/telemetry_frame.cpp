/*
 * Builds one PerfFrameRecord per presented frame from four sources: the time since the previous
 * call, the title's phase sample, the per-frame accumulators the gated calls filled, and the
 * renderer's own figures. The accumulators are drained without a lock. Only the frame-wide peaks
 * and the record list are touched under frame_mutex, where every 30th record also samples host and
 * guest memory peaks. The guest memory provider is kept here as an atomic pointer.
 */
#include <algorithm>
#include <atomic>

#include "app/telemetry.h"
#include "app/telemetry_state.h"

namespace {

constexpr double kNsPerMs = 1'000'000.0;
constexpr size_t kMemorySampleEvery = 30;

std::atomic<PerfGuestMemoryProvider> guest_memory_provider{nullptr};

// exchange(0) reads and clears in one step, so an add that races with it lands in this frame or
// the next and is never lost. For example, 2,500,000 ns gives 2.5 ms.
double TakeMs(PerfCounter& counter) { return static_cast<double>(counter.exchange(0)) / kNsPerMs; }

// Early frames paced at about 30 per second that the provider calls the title
// menu are the intro videos.
uint8_t AdjustedPhase(uint8_t provider_phase, double t_s, double render_ms) {
  // For example, provider phase 0 at 10 s with 33 ms between frames gives kFmv. The same at 25 s,
  // or at 10 s with 16 ms, gives kTitleMenu, and any non-zero provider phase passes through
  // unchanged.
  if (provider_phase != 0) return provider_phase;
  if (t_s < 21.0 && render_ms >= 25.0 && render_ms <= 45.0) return static_cast<uint8_t>(GamePhase::kFmv);
  return static_cast<uint8_t>(GamePhase::kTitleMenu);
}

// Under the frame lock; guest memory's own lock nests inside it.
void SampleMemoryPeaks(PerfFrameGuarded& f) {
  platform::ProcessMemoryCounters host;
  // Host peaks change only when the query succeeds. With no guest provider, the guest peaks stay
  // as they are.
  if (platform::QueryProcessMemory(&host)) {
    f.host_ws_peak = std::max(f.host_ws_peak, host.peak_working_set_bytes);
    f.host_private_peak = std::max(f.host_private_peak, host.private_bytes);
  }
  const PerfGuestMemoryProvider provider = guest_memory_provider.load();
  if (provider == nullptr) return;
  const PerfGuestMemory guest = provider();
  f.guest_contig_peak_pages = std::max(f.guest_contig_peak_pages, guest.contiguous_pages);
  f.guest_virt_peak_pages = std::max(f.guest_virt_peak_pages, guest.committed_virtual_pages);
  f.guest_pool_peak_pages = std::max(f.guest_pool_peak_pages, guest.pool_pages);
}

}  // namespace

void PerfSetGuestMemoryProvider(PerfGuestMemoryProvider provider) { guest_memory_provider.store(provider); }

void PerfRecordFrame(const PerfFrameStats& stats) {
  PerfState& s = GetPerfState();
  if (!s.enabled.load(std::memory_order_acquire)) return;

  PerfFrameRecord r;
  int64_t now = PerfNowNs();
  // The first frame has no predecessor, so its render time is 0.
  r.render_ms = s.had_frame ? static_cast<double>(now - s.last_frame_ns) / kNsPerMs : 0.0;
  s.last_frame_ns = now;
  s.had_frame = true;

  uint8_t provider_phase = 0;
  if (PerfPhaseProvider provider = s.provider.load()) {
    PerfPhaseSample sample{};
    provider(sample);
    provider_phase = static_cast<uint8_t>(sample.phase & 0xFF);
    r.g_dt_ms = sample.g_dt_ms;
    r.g_elapsed_s = sample.g_elapsed_s;
    r.g_frame = sample.g_frame;
  }
  r.t_s = static_cast<double>(now - s.start_ns) / 1e9;

  PerfFrameAccumulators& a = s.per_frame;
  r.guest_ms = TakeMs(a.guest_interval_ns);
  r.guest_capture_ms = TakeMs(a.capture_ns);
  r.pace_ms = TakeMs(a.pace_ns);
  r.swap_phase1_ms = TakeMs(a.swap_phase1_ns);
  r.wait_gpu_ms = TakeMs(a.gpu_wait_ns);
  r.compile_ms = TakeMs(a.compile_ns);
  r.pso_ms = TakeMs(a.pso_ns);
  r.shaders = a.compiles.exchange(0);
  r.psos = a.psos.exchange(0);
  for (int i = 0; i < kPerfWaitReasons; ++i) r.wait_ms[i] = TakeMs(a.wait_ns[i]);
  r.glock_bg_ms = TakeMs(a.glock_bg_ns);
  r.disc_ms = TakeMs(a.disc_ns);
  r.z_write_ms = TakeMs(a.z_write_ns);
  r.z_read_ms = TakeMs(a.z_read_ns);
  r.contig_alloc_bytes = a.contig_bytes.exchange(0);

  r.draw_ms = stats.draw_ms;
  r.assemble_ms = stats.assemble_ms;
  r.bind_ms = stats.bind_ms;
  r.sig_ms = stats.sig_ms;
  r.texup_ms = stats.texup_ms;
  r.clear_ms = stats.clear_ms;
  r.copy_ms = stats.copy_ms;
  r.sync_ms = stats.sync_ms;
  r.present_ms = stats.present_ms;
  r.swap_call_ms = stats.swap_call_ms;
  r.fence_wait_ms = stats.fence_wait_ms;
  r.gpu_ms = stats.gpu_ms;
  r.draws = stats.draws;
  r.raw_draws = stats.raw_draws;
  r.vertices = stats.vertices;
  r.upload_bytes = stats.upload_bytes;

  r.phase = AdjustedPhase(provider_phase, r.t_s, r.render_ms);

  std::lock_guard lock(s.frame_mutex);
  PerfFrameGuarded& f = s.frame;
  f.window_width = stats.window_width;
  f.window_height = stats.window_height;
  f.render_scale = stats.render_scale;
  f.upload_ring_cap_max = std::max(f.upload_ring_cap_max, stats.upload_ring_bytes);
  f.upload_ring_peak_max = std::max(f.upload_ring_peak_max, stats.upload_ring_peak_bytes);
  f.textures_peak = std::max(f.textures_peak, stats.textures);
  f.targets_peak = std::max(f.targets_peak, stats.targets);
  f.upload_overflows += stats.upload_overflows;

  size_t n = f.records.size();
  // n counts the records before this one, so records 0, 30, 60 and so on sample memory. Frame
  // numbers are therefore positions in the list.
  if (n % kMemorySampleEvery == 0) SampleMemoryPeaks(f);
  r.frame = n;
  // The list grows by half when full, by at least one slot. A full list of 100 reserves 150, and
  // an empty one reserves 1.
  if (f.records.size() == f.records.capacity()) f.records.reserve(n + std::max<size_t>(n / 2, 1));
  f.records.push_back(r);
}
