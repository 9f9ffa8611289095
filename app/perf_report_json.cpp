/*
 * Builds the JSON performance summary as text, line by line, from a PerfReportInput snapshot.
 * FormatPerfSummary splits the records into phase lists once. In one pass it also takes the
 * per-frame maxima and the fence-wait sum. It then writes the meta section, a phases object of six
 * blocks, seven more named sections and two top-spike arrays. Each section is a list of
 * preformatted "key": value strings from a *Lines helper, which WriteLines joins with commas and
 * indentation. The helpers read the shared atomic counters through in.totals, so that pointer must
 * be set before the call.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "app/perf_report_format.h"

namespace {

// Converts nanosecond totals to milliseconds: 2'500'000 ns gives 2.5 ms.
constexpr double kMsPerNs = 1.0 / 1'000'000.0;
constexpr double kMbPerByte = 1.0 / 1048576.0;
// 256 pages make one MB, so 512 guest pages are reported as 2.00 MB.
constexpr double kMbPerPage = 1.0 / 256.0;
// Longest spike array written per list; shorter lists are written whole.
constexpr size_t kTopSpikes = 15;

using Lines = std::vector<std::string>;

// Appends printf-style output of any length. The first vsnprintf, run on a copy of the list, only
// measures; the second writes into the grown string. The copy is needed because a va_list is
// consumed by use. A format error (negative n) or empty output leaves `out` untouched.
void AppendV(std::string& out, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return;
  size_t at = out.size();
  out.resize(at + static_cast<size_t>(n));
  // The size limit counts the terminator, which lands on the string's own terminating slot, so all
  // n characters fit.
  std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, args);
}

// Like PerfAppendf but into a fresh string; the attribute lets the compiler check each call's
// arguments against its format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  AppendV(out, format, args);
  va_end(args);
  return out;
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// Widens to the type %llu expects, so the formats stay correct whatever type uint64_t is on the
// platform.
unsigned long long Ull(uint64_t value) { return value; }

// Loads the atomic nanosecond counter once and converts it to milliseconds.
double Ms(const std::atomic<uint64_t>& ns) { return static_cast<double>(ns.load()) * kMsPerNs; }

double Mb(uint64_t bytes) { return static_cast<double>(bytes) * kMbPerByte; }

// `indent` spaces, each line, "," after all but the last.
void WriteLines(std::string& out, const Lines& lines, const char* indent) {
  for (size_t i = 0; i < lines.size(); ++i) {
    out += indent;
    out += lines[i];
    // Leaving out the comma after the last line keeps the object valid JSON; an empty list writes
    // nothing.
    if (i + 1 < lines.size()) out += ',';
    out += '\n';
  }
}

// Writes "name": { ... }, at two-space depth. The trailing comma is always written, which works
// because other entries follow every section.
void WriteSection(std::string& out, const char* name, const Lines& lines) {
  out += Format("  \"%s\": {\n", name);
  WriteLines(out, lines, "    ");
  out += "  },\n";
}

// Settings, window, adapter and run length. Externally supplied strings pass through
// PerfJsonEscape so a quote cannot end the JSON string early. total_presents counts every record,
// frame 0 included, whereas the phase blocks skip frame 0. cold_z_detected is true once more than
// 10 z writes were counted.
Lines MetaLines(const PerfReportInput& in) {
  const PerfTotals& t = *in.totals;
  return {
      Format("\"build\": \"Release\", \"fps_cap\": %u, \"vsync\": %s, \"present_mode\": \"%s\", "
             "\"render_scale\": %.3f",
             in.fps_cap, Bool(in.vsync), PerfJsonEscape(in.present_mode).c_str(),
             static_cast<double>(in.frame.render_scale)),
      Format("\"window\": [%u, %u], \"display_refresh_hz\": %u, \"shader_cache_enabled\": %s",
             in.frame.window_width, in.frame.window_height, in.display_refresh_hz, Bool(in.shader_cache_enabled)),
      Format("\"adapter_name\": \"%s\", \"adapter_vid\": \"%04X\", \"adapter_did\": \"%04X\", \"adapter_uma\": %s",
             PerfJsonEscape(in.adapter.name).c_str(), in.adapter.vendor_id, in.adapter.device_id,
             Bool(in.adapter.unified_memory)),
      Format("\"sync_interval_last\": %u, \"vsync_pacing_active\": %s, \"compile_jobs_recommended\": %u",
             in.sync_interval_last, Bool(in.vsync_pacing_active), in.compile_jobs_recommended),
      Format("\"logical_cpus\": %u, \"wall_duration_s\": %.3f, \"total_presents\": %zu", in.logical_cpus,
             in.wall_s, in.records.size()),
      Format("\"cold_z_detected\": %s, \"csv_path\": \"%s\"", Bool(t.z_writes.load() > 10),
             PerfJsonEscape(in.csv_path).c_str()),
  };
}

// CPU times are in 100-ns ticks, so wall seconds times 10'000'000 gives the same unit. Only the
// process share is divided by the logical CPU count. For example, 4e8 process ticks over 10 s on 4
// CPUs give 4e8*100/(1e8*4) = 100%, while one thread busy for all 10 s also gives 100% on its own.
Lines WorkloadLines(const PerfReportInput& in) {
  double wall_ticks = in.wall_s * 10'000'000.0;
  return {Format("\"process_cpu_pct_avg\": %.2f, \"title_thread_cpu_pct\": %.2f, \"render_thread_cpu_pct\": %.2f",
                 static_cast<double>(in.process_cpu) * 100.0 / (wall_ticks * in.logical_cpus),
                 static_cast<double>(in.title_cpu) * 100.0 / wall_ticks,
                 static_cast<double>(in.render_cpu) * 100.0 / wall_ticks)};
}

// fence_wait_sum is the per-frame fence_wait_ms summed over the overall list by FormatPerfSummary,
// already in milliseconds. wait_ns is indexed by wait kind, and each slot is written under the key
// beside it.
Lines StallLines(const PerfReportInput& in, double fence_wait_sum) {
  const PerfTotals& t = *in.totals;
  uint64_t swaps = t.swap_phase1_count.load();
  // Mean phase-one swap time per counted swap, 0 when none were counted so there is no division by
  // zero: 3'000'000 ns over 2 swaps gives 1.5 ms.
  double swap_avg = swaps > 0 ? Ms(t.swap_phase1_ns) / static_cast<double>(swaps) : 0.0;
  return {
      Format("\"render_waits_total\": %llu, \"lock_stalls\": %llu, \"mid_frame_flushes\": %llu",
             Ull(t.render_waits.load()), Ull(t.render_waits.load()), Ull(t.mid_frame_flushes.load())),
      Format("\"wait_readback_ms_total\": %.3f, \"wait_resource_ms_total\": %.3f", Ms(t.wait_ns[0]),
             Ms(t.wait_ns[1])),
      Format("\"wait_fence_ms_total\": %.3f, \"wait_flush_ms_total\": %.3f, \"wait_copy_ms_total\": %.3f",
             Ms(t.wait_ns[2]), Ms(t.wait_ns[3]), Ms(t.wait_ns[4])),
      Format("\"wait_next_frame_ms_total\": %.3f, \"wait_gpu_frame_ms_total\": %.3f", Ms(t.wait_ns[5]),
             Ms(t.gpu_wait_ns)),
      Format("\"render_fence_wait_ms_total\": %.3f, \"swap_phase1_ms_avg\": %.4f", fence_wait_sum, swap_avg),
      Format("\"d3d_glock_bg_wait_ms_total\": %.3f, \"d3d_glock_bg_wait_ms_max\": %.3f, "
             "\"d3d_glock_title_wait_ms_total\": %.3f",
             Ms(t.glock_bg_ns), Ms(t.glock_bg_max_ns), Ms(t.glock_title_ns)),
  };
}

// compile_max and pso_max are the largest single-frame compile and PSO times from the overall
// list; the totals and counts come from the shared counters.
Lines ShaderLines(const PerfReportInput& in, double compile_max, double pso_max) {
  const PerfTotals& t = *in.totals;
  return {
      Format("\"compile_count\": %llu, \"compile_ms_total\": %.3f, \"compile_ms_max_frame\": %.3f, "
             "\"shader_cache_hits\": %llu",
             Ull(t.compile_count.load()), Ms(t.compile_ns), compile_max, Ull(t.shader_cache_hits.load())),
      Format("\"pso_create_count\": %llu, \"pso_create_ms_total\": %.3f, \"pso_create_ms_max_frame\": %.3f, "
             "\"pso_cache_hits\": %llu",
             Ull(t.pso_count.load()), Ms(t.pso_ns), pso_max, Ull(t.pso_cache_hits.load())),
      Format("\"boot_prewarm_ms\": %.3f, \"boot_prewarm_psos\": %u, \"sync_present_cache_writes\": %llu, "
             "\"async_cache_writes\": %llu",
             in.boot_prewarm_ms, in.boot_prewarm_psos, Ull(t.sync_cache_writes.load()),
             Ull(t.async_cache_writes.load())),
  };
}

Lines AudioLines(const PerfReportInput& in) {
  const PerfTotals& t = *in.totals;
  uint64_t blocks = t.audio_blocks.load();
  uint64_t underruns = t.audio_underruns.load();
  uint64_t glitches = t.audio_glitches.load();
  // UINT32_MAX marks a minimum that was never lowered, and it is written as 0 below.
  uint32_t queued_min = t.audio_queued_min.load();
  // Blocks times 0.01 divided by wall seconds: 6000 blocks over 60 s give 1.0000. With no blocks
  // the ratio is 0.
  double av_sync = blocks > 0 ? static_cast<double>(blocks) * 0.01 / in.wall_s : 0.0;
  // Mean render microseconds per submitted block, 0 when no blocks were submitted.
  double render_avg = blocks > 0 ? static_cast<double>(t.audio_render_us.load()) / static_cast<double>(blocks) : 0.0;
  return {
      Format("\"xaudio2_underruns\": %llu, \"xaudio2_glitches\": %llu, \"underruns\": %llu, \"glitches\": %llu, "
             "\"av_sync_ratio\": %.4f",
             Ull(underruns), Ull(glitches), Ull(underruns), Ull(glitches), av_sync),
      Format("\"depth_ms_start\": %u, \"depth_ms_peak\": %u, \"depth_ms_final\": %u",
             t.audio_depth_start.load() * 10, t.audio_depth_peak.load() * 10, t.audio_depth_final.load() * 10),
      Format("\"queued_min\": %u, \"blocks_submitted\": %llu, \"render_us_avg\": %.2f, \"render_us_max\": %u",
             queued_min == UINT32_MAX ? 0u : queued_min, Ull(blocks), render_avg, t.audio_render_us_max.load()),
      Format("\"active_voices_peak\": %u, \"stream_packets_completed\": %llu, \"stream_underruns\": %llu",
             t.active_voices_peak.load(), Ull(t.stream_packets.load()), Ull(t.stream_underruns.load())),
  };
}

Lines IoLines(const PerfReportInput& in) {
  const PerfTotals& t = *in.totals;
  uint64_t reads = t.disc_reads.load();
  uint64_t hits = t.disc_cache_hits.load();
  uint64_t misses = t.disc_cache_misses.load();
  // Hit share of all cache lookups: 30 hits and 10 misses give 75.00; with no lookups it is 0.
  double hit_pct = hits + misses > 0 ? static_cast<double>(hits) * 100.0 / static_cast<double>(hits + misses) : 0.0;
  // disc_ns is divided by 1000 for microseconds, then by the read count: 6'000'000 ns over 4 reads
  // gives 1500.00 us.
  double io_avg = reads > 0 ? static_cast<double>(t.disc_ns.load()) / 1000.0 / static_cast<double>(reads) : 0.0;
  // PerfPercentile sorts its argument, so it gets a copy and the const input stays as it was.
  std::vector<double> samples = in.disc_samples_us;
  return {
      Format("\"disc_reads\": %llu, \"disc_bytes\": %llu, \"disc_read_ms_total\": %.3f, \"disc_read_ms_max\": %.3f",
             Ull(reads), Ull(t.disc_bytes.load()), Ms(t.disc_ns), Ms(t.disc_max_ns)),
      Format("\"disc_cache_hits\": %llu, \"disc_cache_misses\": %llu, \"disc_cache_hit_pct\": %.2f", Ull(hits),
             Ull(misses), hit_pct),
      Format("\"disc_os_reads\": %llu, \"io_avg_us\": %.2f, \"io_p99_us\": %.2f, \"io_max_us\": %.2f",
             Ull(t.disc_os_reads.load()), io_avg, PerfPercentile(samples, 0.99),
             static_cast<double>(t.disc_max_ns.load()) / 1000.0),
      Format("\"z_writes\": %llu, \"z_write_bytes\": %llu, \"z_write_ms_total\": %.3f, \"z_write_ms_max\": %.3f",
             Ull(t.z_writes.load()), Ull(t.z_write_bytes.load()), Ms(t.z_write_ns), Ms(t.z_write_max_ns)),
      Format("\"z_reads\": %llu, \"z_read_bytes\": %llu, \"z_read_ms_total\": %.3f, \"z_read_ms_max\": %.3f",
             Ull(t.z_reads.load()), Ull(t.z_read_bytes.load()), Ms(t.z_read_ns), Ms(t.z_read_max_ns)),
      Format("\"hdd_other_ops\": %llu", Ull(t.hdd_other_ops.load())),
  };
}

// contig_max_frame is the largest contig_alloc_bytes of a single frame in the overall list. Host
// figures come from in.host in bytes and guest peaks from in.frame in pages; both are shown in MB.
Lines MemoryLines(const PerfReportInput& in, uint64_t contig_max_frame) {
  const PerfTotals& t = *in.totals;
  const PerfHostMemoryFigures& h = in.host;
  const PerfFrameGuarded& f = in.frame;
  // Subtracts the converted values, so a shrinking working set gives a negative delta instead of
  // the wrap-around a uint64 subtraction would produce.
  double ws_delta = Mb(h.ws_final) - Mb(h.ws_start);
  return {
      Format("\"host_ws_start_mb\": %.2f, \"host_ws_peak_mb\": %.2f, \"host_ws_final_mb\": %.2f, "
             "\"host_ws_delta_mb\": %.2f",
             Mb(h.ws_start), Mb(h.ws_peak), Mb(h.ws_final), ws_delta),
      Format("\"host_private_start_mb\": %.2f, \"host_private_peak_mb\": %.2f, \"host_private_final_mb\": %.2f, "
             "\"page_faults\": %llu",
             Mb(h.private_start), Mb(h.private_peak), Mb(h.private_final), Ull(h.page_faults)),
      Format("\"working_set_peak_mb\": %.2f, \"commit_peak_mb\": %.2f", Mb(h.ws_peak), Mb(h.private_peak)),
      Format("\"guest_contig_peak_mb\": %.2f, \"guest_virt_peak_mb\": %.2f, \"guest_sys_peak_mb\": %.2f",
             f.guest_contig_peak_pages * kMbPerPage, f.guest_virt_peak_pages * kMbPerPage,
             f.guest_pool_peak_pages * kMbPerPage),
      Format("\"contig_allocs\": %llu, \"contig_alloc_mb_total\": %.2f, \"contig_alloc_max_frame_mb\": %.2f",
             Ull(t.contig_allocs.load()), Mb(t.contig_bytes.load()), Mb(contig_max_frame)),
      Format("\"virt_allocs\": %llu, \"virt_commit_mb_total\": %.2f", Ull(t.virt_allocs.load()),
             Mb(t.virt_bytes.load())),
      Format("\"gpu_slab_count\": %u, \"gpu_slab_mb\": %.2f, \"gpu_slab_allocs\": %llu", t.gpu_slab_count.load(),
             Mb(t.gpu_slab_bytes.load()), Ull(t.gpu_slab_allocs.load())),
      Format("\"upload_ring_mb\": %.2f, \"upload_ring_cap_mb\": %.2f, \"upload_overflows\": %llu",
             Mb(f.upload_ring_cap_max), Mb(f.upload_ring_cap_max), Ull(f.upload_overflows)),
      Format("\"d3d12_upload_ring_cap_mb\": %.2f, \"d3d12_upload_ring_peak_mb\": %.2f, "
             "\"d3d12_upload_overflows\": %llu",
             Mb(f.upload_ring_cap_max), Mb(f.upload_ring_peak_max), Ull(f.upload_overflows)),
      Format("\"d3d12_textures_peak\": %u, \"d3d12_targets_peak\": %u", f.textures_peak, f.targets_peak),
  };
}

// Names come from the fixed tables below. The display size comes from PerfDisplaySize, so it can
// differ from the display_w and display_h held in the figures.
Lines UpscalerLines(const PerfReportInput& in) {
  const PerfUpscalerFigures& u = in.upscaler;
  const char* requested = PerfUpscalerName(u.requested);
  const char* active = PerfActiveUpscalerName(u);
  uint32_t display_w = 0, display_h = 0;
  PerfDisplaySize(in, &display_w, &display_h);
  return {
      Format("\"requested\": \"%s\", \"active\": \"%s\", \"fallback\": %s, \"temporal_active\": %s", requested,
             active, Bool(u.fallback), Bool(u.temporal_active)),
      Format("\"dlss_preset\": \"%s\", \"render_w\": %u, \"render_h\": %u, \"display_w\": %u, \"display_h\": %u",
             PerfDlssPresetName(u.dlss_preset), u.render_w, u.render_h, display_w, display_h),
      Format("\"bb_w\": %u, \"bb_h\": %u, \"dlss_available\": %s, \"fsr3_available\": %s, \"xess_available\": %s",
             u.bb_w, u.bb_h, Bool(u.dlss_available), Bool(u.fsr3_available), Bool(u.xess_available)),
      Format("\"detail\": \"%s\"", PerfJsonEscape(u.detail).c_str()),
  };
}

// One spike record as a single-line object. render_host_ms and cause are derived from the same
// record through RenderHostMs and SpikeCause, and wait_res_ms is wait_ms[1].
std::string SpikeLine(const PerfFrameRecord& r) {
  return Format(
      "{ \"frame\": %llu, \"t_s\": %.3f, \"phase\": \"%s\", \"render_ms\": %.3f, \"guest_ms\": %.3f, "
      "\"render_host_ms\": %.3f, \"gpu_ms\": %.3f, \"compile_ms\": %.3f, \"pso_ms\": %.3f, \"shaders\": %u, "
      "\"psos\": %u, \"wait_res_ms\": %.3f, \"wait_gpu_ms\": %.3f, \"swap_call_ms\": %.3f, \"disc_ms\": %.3f, "
      "\"z_write_ms\": %.3f, \"g_dt_ms\": %.2f, \"cause\": \"%s\" }",
      Ull(r.frame), r.t_s, GamePhaseName(r.phase), r.render_ms, r.guest_ms, RenderHostMs(r), r.gpu_ms,
      r.compile_ms, r.pso_ms, r.shaders, r.psos, r.wait_ms[1], r.wait_gpu_ms, r.swap_call_ms, r.disc_ms,
      r.z_write_ms, static_cast<double>(r.g_dt_ms), SpikeCause(r));
}

}  // namespace

// Public wrapper over AppendV that starts and ends the argument list itself.
void PerfAppendf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendV(out, format, args);
  va_end(args);
}

// Keeps printable ASCII and puts a backslash before a quote or backslash. Every other byte is
// dropped rather than escaped, so a tab, a newline or the bytes of a multibyte UTF-8 character
// vanish from the output.
std::string PerfJsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const char* PerfUpscalerName(uint32_t index) {
  static constexpr const char* kNames[] = {"fsr1",     "nis",  "cas",  "bicubic", "integer",
                                           "bilinear", "dlss", "fsr3", "xess"};
  // An out-of-range index reads as index 0, so a bad value is reported as fsr1 instead of reading
  // past the table.
  return index < std::size(kNames) ? kNames[index] : kNames[0];
}

const char* PerfActiveUpscalerName(const PerfUpscalerFigures& upscaler) {
  // 8 is the last index of the nine-entry name table. An active value past it, such as 255, falls
  // back to the requested upscaler's name.
  constexpr uint32_t kLastUpscaler = 8;
  return PerfUpscalerName(upscaler.active <= kLastUpscaler ? upscaler.active : upscaler.requested);
}

const char* PerfDlssPresetName(uint32_t index) {
  static constexpr const char* kNames[] = {"auto", "E", "J", "K"};
  // Same fallback as the upscaler names: any index from 4 up is reported as auto.
  return index < std::size(kNames) ? kNames[index] : kNames[0];
}

// Each component falls back on its own. A display size of 0x1080 with a back buffer of 1920x1200
// gives 1920x1080.
void PerfDisplaySize(const PerfReportInput& in, uint32_t* w, uint32_t* h) {
  const PerfUpscalerFigures& u = in.upscaler;
  *w = u.display_w != 0 ? u.display_w : u.bb_w != 0 ? u.bb_w : in.frame.window_width;
  *h = u.display_h != 0 ? u.display_h : u.bb_h != 0 ? u.bb_h : in.frame.window_height;
}

// A phase with no frames becomes a compact object with frames 0, and ComputePhaseFigures is not
// called. comma is false only for the last block, so the enclosing phases object stays valid.
void WritePhaseBlock(std::string& out, const char* name, const PerfRecordList& list, bool comma) {
  const char* tail = comma ? "," : "";
  if (list.empty()) {
    out += Format("    \"%s\": { \"frames\": 0 }%s\n", name, tail);
    return;
  }
  PhaseFigures f = ComputePhaseFigures(list);
  Lines lines = {
      Format("\"frames\": %zu, \"duration_s\": %.3f, \"avg_fps\": %.2f", f.frames, f.duration_s, f.avg_fps),
      Format("\"mean_ms\": %.3f, \"p50_ms\": %.3f, \"p95_ms\": %.3f, \"p99_ms\": %.3f, \"p99_9_ms\": %.3f, "
             "\"max_ms\": %.3f",
             f.mean_ms, f.p50_ms, f.p95_ms, f.p99_ms, f.p99_9_ms, f.max_ms),
      Format("\"fps_1pct_low_mean\": %.2f, \"fps_p99\": %.2f", f.fps_1pct_low_mean, f.fps_p99),
      Format("\"gt_16_67ms\": %llu, \"gt_33_33ms\": %llu, \"gt_50ms\": %llu, \"gt_100ms\": %llu", Ull(f.gt_16_67ms),
             Ull(f.gt_33_33ms), Ull(f.gt_50ms), Ull(f.gt_100ms)),
      Format("\"guest_p50_ms\": %.3f, \"guest_p99_ms\": %.3f", f.guest_p50_ms, f.guest_p99_ms),
      Format("\"guest_work_ms_avg\": %.3f, \"guest_capture_ms_avg\": %.3f, \"pace_ms_avg\": %.3f",
             f.guest_work_ms_avg, f.guest_capture_ms_avg, f.pace_ms_avg),
      Format("\"render_host_ms_avg\": %.3f, \"render_host_ms_p99\": %.3f", f.render_host_ms_avg,
             f.render_host_ms_p99),
      Format("\"gpu_ms_avg\": %.3f, \"gpu_ms_p99\": %.3f, \"draws_avg\": %.1f", f.gpu_ms_avg, f.gpu_ms_p99,
             f.draws_avg),
      Format("\"g_dt_ms_min\": %.2f, \"g_dt_ms_p50\": %.2f, \"g_dt_ms_p99\": %.2f, \"g_dt_ms_max\": %.2f",
             f.g_dt_ms_min, f.g_dt_ms_p50, f.g_dt_ms_p99, f.g_dt_ms_max),
      Format("\"g_dt_hist\": { \"le_15ms\": %llu, \"eq_16ms\": %llu, \"eq_17ms\": %llu, \"18_32ms\": %llu, "
             "\"ge_33ms\": %llu }",
             Ull(f.g_dt_le_15ms), Ull(f.g_dt_eq_16ms), Ull(f.g_dt_eq_17ms), Ull(f.g_dt_18_32ms),
             Ull(f.g_dt_ge_33ms)),
      Format("\"g_elapsed_delta_s\": %.3f, \"g_elapsed_to_wall_ratio\": %.4f", f.g_elapsed_delta_s,
             f.g_elapsed_to_wall_ratio),
  };
  // Opens the block at four spaces and writes its lines at six, nested inside the phases object.
  out += Format("    \"%s\": {\n", name);
  WriteLines(out, lines, "      ");
  out += Format("    }%s\n", tail);
}

// Writes up to kTopSpikes records of the list, slowest first. An empty list still writes an empty
// array, and comma decides the separator after it.
void WriteTopSpikes(std::string& out, const char* name, const PerfRecordList& list, bool comma) {
  out += Format("  \"%s\": [\n", name);
  Lines lines;
  for (const PerfFrameRecord* r : TopSpikes(list, kTopSpikes)) lines.push_back(SpikeLine(*r));
  WriteLines(out, lines, "    ");
  out += Format("  ]%s\n", comma ? "," : "");
}

std::string FormatPerfSummary(const PerfReportInput& in) {
  // The lists hold pointers into in.records, which stays alive for the whole call.
  PerfPhaseLists lists = BuildPhaseLists(in.records);
  double compile_max = 0, pso_max = 0, fence_wait_sum = 0;
  uint64_t contig_max = 0;
  // One pass over the overall list, frame 0 excluded. It collects the per-frame maxima for the
  // shaders and memory sections and the fence-wait sum for stalls.
  for (const PerfFrameRecord* r : lists.overall) {
    compile_max = std::max(compile_max, r->compile_ms);
    pso_max = std::max(pso_max, r->pso_ms);
    fence_wait_sum += r->fence_wait_ms;
    contig_max = std::max(contig_max, r->contig_alloc_bytes);
  }

  std::string out = "{\n";
  WriteSection(out, "meta", MetaLines(in));

  out += "  \"phases\": {\n";
  // Indexes by_phase by the enum's integer value, which matches how BuildPhaseLists filed each
  // record.
  auto phase = [&](GamePhase p) -> const PerfRecordList& { return lists.by_phase[static_cast<int>(p)]; };
  WritePhaseBlock(out, "overall", lists.overall, true);
  WritePhaseBlock(out, "gameplay_active", phase(GamePhase::kGameplayActive), true);
  WritePhaseBlock(out, "loading_transition", phase(GamePhase::kLoadingTransition), true);
  WritePhaseBlock(out, "title_menu", phase(GamePhase::kTitleMenu), true);
  WritePhaseBlock(out, "fmv", phase(GamePhase::kFmv), true);
  // Last block, so no comma before the closing brace.
  WritePhaseBlock(out, "paused", phase(GamePhase::kPaused), false);
  out += "  },\n";

  WriteSection(out, "workload", WorkloadLines(in));
  WriteSection(out, "stalls", StallLines(in, fence_wait_sum));
  WriteSection(out, "shaders", ShaderLines(in, compile_max, pso_max));
  WriteSection(out, "audio", AudioLines(in));
  WriteSection(out, "io", IoLines(in));
  WriteSection(out, "memory", MemoryLines(in, contig_max));
  WriteSection(out, "upscaler", UpscalerLines(in));
  // The spike arrays come last; the second one passes false so the object closes without a
  // trailing comma.
  WriteTopSpikes(out, "top_spikes_overall", lists.overall, true);
  WriteTopSpikes(out, "top_spikes_gameplay", phase(GamePhase::kGameplayActive), false);
  out += "}\n";
  return out;
}
