/*
 * Builds the end-of-run performance report. It gathers the settings and upscaler state, copies the
 * shared PerfState into a PerfReportInput, and hands that input to the formatters that produce the
 * frames CSV and the summary file. WritePerfReport is the only entry point: std::call_once limits
 * writing to once per process, and nothing happens while telemetry is disabled.
 */
#include "app/perf_report.h"

#include <cstdio>
#include <filesystem>

#include "app/frame_pacing.h"
#include "base/log.h"
#include "app/perf_report_format.h"
#include "app/settings.h"
#include "app/telemetry_state.h"
#include "builder/compile_jobs.h"
#include "gpu/d3d12/upscaler_status.h"
#include "kernel/guest_memory.h"

namespace {

uint64_t ThreadCpuSinceRegistration(const PerfThreadEntry& entry) {
  // An unregistered thread reports 0, and so does a clock reading that has not passed the start
  // value, so the subtraction never wraps.
  if (!entry.registered.load(std::memory_order_acquire)) return 0;
  uint64_t now = platform::ThreadCpuTime100ns(entry.clock);
  return now > entry.cpu_at_start ? now - entry.cpu_at_start : 0;
}

// Copies of everything the report shows, each lock taken alone.
void TakeSnapshot(PerfState& s, PerfReportInput& in) {
  double wall = static_cast<double>(PerfNowNs() - s.start_ns) / 1e9;
  // Keeps wall_s above zero: a report taken at the very start still shows 0.001 s.
  in.wall_s = wall > 0 ? wall : 0.001;

  uint64_t cpu_now = platform::ProcessCpuTime100ns();
  in.process_cpu = cpu_now > s.process_cpu_start ? cpu_now - s.process_cpu_start : 0;
  in.title_cpu = ThreadCpuSinceRegistration(s.title_thread);
  in.render_cpu = ThreadCpuSinceRegistration(s.render_thread);
  in.logical_cpus = s.logical_cpus;

  // Host and guest memory are read before frame_mutex is taken, so the lock covers only the peak
  // updates and the copying.
  platform::ProcessMemoryCounters now;
  bool have_memory = platform::QueryProcessMemory(&now);
  kernel::MemoryStatistics guest = kernel::QueryMemoryStatistics();
  {
    std::lock_guard lock(s.frame_mutex);
    PerfFrameGuarded& f = s.frame;
    // The peaks are raised with this last reading, so the reported peaks are never below the
    // current values.
    if (have_memory) {
      f.host_ws_peak = std::max(f.host_ws_peak, now.peak_working_set_bytes);
      f.host_private_peak = std::max(f.host_private_peak, now.private_bytes);
    }
    f.guest_contig_peak_pages = std::max(f.guest_contig_peak_pages, guest.contiguous_pages);
    f.guest_virt_peak_pages = std::max(f.guest_virt_peak_pages, guest.committed_virtual_pages);
    f.guest_pool_peak_pages = std::max(f.guest_pool_peak_pages, guest.pool_pages);
    // The records are copied once into in.records and then cleared from the copy in in.frame, so
    // the input holds them only once.
    in.records = f.records;
    in.frame = f;
    in.frame.records.clear();
  }
  const platform::ProcessMemoryCounters& start = s.host_memory_start;
  in.host.ws_start = start.working_set_bytes;
  in.host.private_start = start.private_bytes;
  in.host.ws_peak = in.frame.host_ws_peak;
  in.host.private_peak = in.frame.host_private_peak;
  if (have_memory) {
    in.host.ws_final = now.working_set_bytes;
    in.host.private_final = now.private_bytes;
    // page_faults keeps its default when the current counters could not be read. A counter that is
    // below its start value gives 0.
    in.host.page_faults = now.page_faults > start.page_faults ? now.page_faults - start.page_faults : 0;
  }
  {
    std::lock_guard lock(s.sample_mutex);
    in.disc_samples_us = s.disc_samples_us;
  }
  {
    std::lock_guard lock(s.adapter_mutex);
    in.adapter = s.adapter;
  }
  // This is a pointer rather than a copy, so the formatters read the totals from the live state.
  in.totals = &s.totals;
  in.shader_cache_enabled = s.shader_cache_enabled.load();
  in.sync_interval_last = s.sync_interval_last.load();
  in.vsync_pacing_active = s.vsync_pacing_active.load();
  in.boot_prewarm_ms = s.boot_prewarm_ms.load();
  in.boot_prewarm_psos = s.boot_prewarm_psos.load();
  in.csv_path = s.csv_path;
}

void ReadSettingsAndServices(PerfReportInput& in) {
  const Settings& settings = GetSettings();
  in.fps_cap = settings.fps_cap;
  in.vsync = settings.vsync;
  in.present_mode = PresentModeName(settings.present_mode);
  in.display_refresh_hz = RefreshRateHz();
  in.compile_jobs_recommended = RecommendedCompileJobs();

  gpu::UpscalerStatus status = gpu::GetUpscalerStatus();
  PerfUpscalerFigures& u = in.upscaler;
  u.requested = static_cast<uint32_t>(settings.upscaler);
  u.dlss_preset = static_cast<uint32_t>(settings.dlss_preset);
  u.active = status.active;
  u.fallback = status.fallback;
  u.temporal_active = status.temporal_active;
  u.render_w = status.render_w;
  u.render_h = status.render_h;
  u.display_w = status.display_w;
  u.display_h = status.display_h;
  u.bb_w = status.bb_w;
  u.bb_h = status.bb_h;
  u.dlss_available = status.dlss_available;
  u.fsr3_available = status.fsr3_available;
  u.xess_available = status.xess_available;
  u.detail = status.detail;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (f == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
  std::fclose(f);
  return true;
}

void WriteReport(PerfState& s) {
  if (s.path.empty()) return;
  PerfReportInput in;
  // Settings and services are read before the snapshot; the two steps share no lock.
  ReadSettingsAndServices(in);
  TakeSnapshot(s, in);

  std::filesystem::path parent = std::filesystem::path(s.path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);  // the open below reports a failure
  }
  // The CSV write's result is ignored. Only a failed summary write is logged, and it returns
  // before the upscaler and summary log lines.
  WriteWholeFile(s.csv_path, FormatFramesCsv(in.records));
  if (!WriteWholeFile(s.path, FormatPerfSummary(in))) {
    LogPrint(kLogError, "perf: cannot open %s for writing", s.path.c_str());
    return;
  }

  const PerfUpscalerFigures& u = in.upscaler;
  uint32_t display_w = 0, display_h = 0;
  PerfDisplaySize(in, &display_w, &display_h);
  LogPrint(kLogInfo, "upscaler: requested=%s active=%s fallback=%s render=%ux%u -> display=%ux%u dlss_preset=%s",
           PerfUpscalerName(u.requested), PerfActiveUpscalerName(u), u.fallback ? "true" : "false",
           u.render_w, u.render_h, display_w, display_h, PerfDlssPresetName(u.dlss_preset));
  LogPrint(kLogInfo, "perf: wrote telemetry summary to %s (%zu frames, %.2fs)", s.path.c_str(), in.records.size(),
           in.wall_s);
}

}  // namespace

void WritePerfReport() {
  PerfState& s = GetPerfState();
  if (!s.enabled.load(std::memory_order_acquire)) return;
  // A second call waits for or skips the first. A call made while telemetry is off returns before
  // call_once, so a later call with telemetry on can still write.
  std::call_once(s.report_once, [&s] { WriteReport(s); });
}
