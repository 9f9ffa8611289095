#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/telemetry.h"
#include "platform/process_stats/process_stats.h"

// The one process-wide telemetry state, shared by the counters
// (app/telemetry*.cpp) and the report (app/perf_report*.cpp). Not for other
// subsystems: they use app/telemetry.h.

struct PerfFrameRecord {
  uint64_t frame = 0;
  double t_s = 0;
  uint8_t phase = 0;
  double render_ms = 0;
  double guest_ms = 0;
  double guest_capture_ms = 0;
  double pace_ms = 0;
  double swap_phase1_ms = 0;
  double wait_gpu_ms = 0;
  double draw_ms = 0;
  double assemble_ms = 0;
  double bind_ms = 0;
  double sig_ms = 0;
  double texup_ms = 0;
  double clear_ms = 0;
  double copy_ms = 0;
  double sync_ms = 0;
  double present_ms = 0;
  double swap_call_ms = 0;
  double fence_wait_ms = 0;
  double gpu_ms = 0;
  double compile_ms = 0;
  double pso_ms = 0;
  uint32_t shaders = 0;
  uint32_t psos = 0;
  double wait_ms[kPerfWaitReasons] = {};
  double glock_bg_ms = 0;
  double disc_ms = 0;
  double z_write_ms = 0;
  double z_read_ms = 0;
  uint32_t draws = 0;
  uint64_t upload_bytes = 0;
  uint64_t contig_alloc_bytes = 0;
  float g_dt_ms = 0;
  float g_elapsed_s = 0;
  uint32_t g_frame = 0;
  // Kept in the record only: the frames CSV and the summary have fixed members.
  uint32_t raw_draws = 0;
  uint64_t vertices = 0;
};

using PerfCounter = std::atomic<uint64_t>;

// Accumulators drained (exchanged with 0) by each PerfRecordFrame.
struct PerfFrameAccumulators {
  PerfCounter guest_interval_ns{0};  // replaced, not summed
  PerfCounter capture_ns{0};
  PerfCounter pace_ns{0};
  PerfCounter swap_phase1_ns{0};
  PerfCounter gpu_wait_ns{0};
  PerfCounter compile_ns{0};
  PerfCounter pso_ns{0};
  std::atomic<uint32_t> compiles{0};
  std::atomic<uint32_t> psos{0};
  PerfCounter wait_ns[kPerfWaitReasons] = {};
  PerfCounter glock_bg_ns{0};
  PerfCounter disc_ns{0};
  PerfCounter z_write_ns{0};
  PerfCounter z_read_ns{0};
  PerfCounter contig_bytes{0};
};

// Totals, counts and running extremes over the whole run.
struct PerfTotals {
  PerfCounter mid_frame_flushes{0};
  PerfCounter sync_cache_writes{0};
  PerfCounter async_cache_writes{0};
  std::atomic<uint32_t> gpu_slab_count{0};
  PerfCounter gpu_slab_bytes{0};
  PerfCounter gpu_slab_allocs{0};
  PerfCounter swap_phase1_ns{0};
  PerfCounter swap_phase1_count{0};
  PerfCounter gpu_wait_ns{0};
  PerfCounter glock_title_ns{0};
  PerfCounter glock_bg_ns{0};
  PerfCounter glock_bg_max_ns{0};
  PerfCounter wait_ns[kPerfWaitReasons] = {};
  PerfCounter render_waits{0};
  PerfCounter compile_ns{0};
  PerfCounter compile_count{0};
  PerfCounter shader_cache_hits{0};
  PerfCounter pso_ns{0};
  PerfCounter pso_count{0};
  PerfCounter pso_cache_hits{0};

  std::atomic<uint32_t> audio_depth_start{0};
  std::atomic<uint32_t> audio_depth_peak{0};
  std::atomic<uint32_t> audio_depth_final{0};
  std::atomic<uint32_t> audio_queued_min{UINT32_MAX};
  PerfCounter audio_blocks{0};
  PerfCounter audio_render_us{0};
  std::atomic<uint32_t> audio_render_us_max{0};
  PerfCounter audio_underruns{0};
  PerfCounter audio_glitches{0};
  std::atomic<uint32_t> active_voices_peak{0};
  PerfCounter stream_packets{0};
  PerfCounter stream_underruns{0};

  PerfCounter disc_reads{0};
  PerfCounter disc_bytes{0};
  PerfCounter disc_ns{0};
  PerfCounter disc_max_ns{0};
  PerfCounter disc_cache_hits{0};
  PerfCounter disc_cache_misses{0};
  PerfCounter disc_os_reads{0};
  PerfCounter z_writes{0};
  PerfCounter z_write_bytes{0};
  PerfCounter z_write_ns{0};
  PerfCounter z_write_max_ns{0};
  PerfCounter z_reads{0};
  PerfCounter z_read_bytes{0};
  PerfCounter z_read_ns{0};
  PerfCounter z_read_max_ns{0};
  PerfCounter hdd_other_ops{0};
  PerfCounter contig_allocs{0};
  PerfCounter contig_bytes{0};
  PerfCounter virt_allocs{0};
  PerfCounter virt_bytes{0};
};

// A thread whose CPU time the report shows (title and render thread).
struct PerfThreadEntry {
  std::atomic<bool> claimed{false};
  std::atomic<bool> registered{false};
  platform::ThreadCpuClock clock;  // written once before `registered`
  uint64_t cpu_at_start = 0;
};

// Figures guarded by the frame lock.
struct PerfFrameGuarded {
  std::vector<PerfFrameRecord> records;
  uint64_t upload_ring_cap_max = 0;
  uint64_t upload_ring_peak_max = 0;
  uint64_t upload_overflows = 0;
  uint32_t textures_peak = 0;
  uint32_t targets_peak = 0;
  uint32_t window_width = 0;
  uint32_t window_height = 0;
  float render_scale = 1.0f;
  uint64_t host_ws_peak = 0;
  uint64_t host_private_peak = 0;
  uint32_t guest_contig_peak_pages = 0;
  uint32_t guest_virt_peak_pages = 0;
  uint32_t guest_pool_peak_pages = 0;
};

struct PerfAdapterInfo {
  std::string name;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  bool unified_memory = false;
};

inline constexpr size_t kPerfReservedFrames = 16384;
inline constexpr size_t kPerfMaxDiscSamples = 65536;

struct PerfState {
  std::atomic<bool> enabled{false};
  std::atomic<PerfPhaseProvider> provider{nullptr};

  // Written by InitPerfTelemetry before the enabled flag is set.
  std::string path;
  std::string csv_path;
  int64_t start_ns = 0;
  uint64_t process_cpu_start = 0;
  uint32_t logical_cpus = 1;
  platform::ProcessMemoryCounters host_memory_start;

  // Render thread only (PerfRecordFrame).
  int64_t last_frame_ns = 0;
  bool had_frame = false;

  PerfThreadEntry title_thread;
  PerfThreadEntry render_thread;

  std::atomic<bool> shader_cache_enabled{false};
  std::atomic<uint32_t> sync_interval_last{0};
  std::atomic<bool> vsync_pacing_active{false};
  std::atomic<double> boot_prewarm_ms{0.0};
  std::atomic<uint32_t> boot_prewarm_psos{0};

  std::mutex adapter_mutex;
  PerfAdapterInfo adapter;  // guarded by adapter_mutex

  std::mutex frame_mutex;
  PerfFrameGuarded frame;  // guarded by frame_mutex

  std::mutex sample_mutex;
  std::vector<double> disc_samples_us;  // guarded by sample_mutex

  PerfFrameAccumulators per_frame;
  PerfTotals totals;

  // The report runs once per process (app/perf_report.cpp).
  std::once_flag report_once;

  // Monotonic clock; tests replace it to make frame times exact.
  int64_t (*clock)() = nullptr;
};

PerfState& GetPerfState();

// Monotonic nanoseconds through the state's clock.
int64_t PerfNowNs();

// Milliseconds to whole nanoseconds; negative and NaN give 0.
uint64_t PerfMsToNs(double ms);

// Path resolution of InitPerfTelemetry, apart from the process environment:
// `env_value` is XBE_PERF_LOG (null when unset), `args` the split command line
// with the program first.
std::string PerfLogPathFrom(const char* env_value, const std::vector<std::string>& args);

// The frames CSV beside the summary: the extension replaced by ".frames.csv".
std::string PerfFramesCsvPath(const std::string& path);

// Switches telemetry on for `path` (non-empty), as InitPerfTelemetry does
// once it has found a path.
void StartPerfTelemetry(const std::string& path);

// Test hooks: a fresh state (no other thread may use it meanwhile) and a
// replacement clock (null restores the steady clock).
void ResetPerfStateForTest();
void SetPerfClockForTest(int64_t (*clock)());
