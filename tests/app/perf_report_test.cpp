/*
 * Checks the performance report end to end. The per-frame CSV and the JSON summary are compared
 * against golden text. The statistics helpers (phase lists, percentiles, 1% lows, game-clock
 * figures and spike causes) are driven with hand-built frame records. The fixture tests run a
 * short capture through WritePerfReport and check the files, the log and the write-once rule.
 * GameplayFrame builds records, Pointers turns a vector into the pointer list the statistics take,
 * and Section cuts one top-level JSON member out of a summary so it can be searched alone.
 */
#include "app/perf_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "app/perf_report_format.h"
#include "app/perf_report_stats.h"
#include "tests/app/telemetry_fixture.h"
#include "tests/support/temp_dir.h"

namespace telemetry_test {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

// 1 << 20 is computed as an int (1,048,576) and widened; byte totals built from it read back as
// whole MB, e.g. 48 * kMiB prints as gpu_slab_mb 48.00.
constexpr uint64_t kMiB = 1 << 20;

// The text of one top-level member of the summary, from its opening line to
// its closing line.
std::string Section(const std::string& json, const std::string& name) {
  // Top-level members sit at a two-space indent, so the search includes the newline and both
  // spaces; a nested member at four spaces with the same name never matches. An absent member
  // gives an empty string.
  size_t start = json.find("\n  \"" + name + "\": ");
  if (start == std::string::npos) return "";
  // The member ends at the first two-space closing bracket or brace after it, whichever comes
  // first: a spike array closes with "  ]", an object with "  }".
  size_t end = json.find("\n  ]", start + 1);
  size_t brace = json.find("\n  }", start + 1);
  if (end == std::string::npos || (brace != std::string::npos && brace < end)) end = brace;
  // eol is the newline after that closing line, so the result drops the leading newline but keeps
  // the closer, its comma and its newline, e.g. the phases text ends with "  },\n".
  size_t eol = json.find('\n', end + 1);
  return json.substr(start + 1, eol - start);
}

// Phase code 3 is gameplay_active, the slot the tests read as by_phase[3]; every field but frame
// and render_ms keeps its default.
PerfFrameRecord GameplayFrame(uint64_t frame, double render_ms) {
  PerfFrameRecord r;
  r.frame = frame;
  r.phase = static_cast<uint8_t>(GamePhase::kGameplayActive);
  r.render_ms = render_ms;
  return r;
}

// The list holds addresses into records, so the vector must outlive the list and must not grow
// while it is used.
PerfRecordList Pointers(const std::vector<PerfFrameRecord>& records) {
  PerfRecordList list;
  for (const PerfFrameRecord& r : records) list.push_back(&r);
  return list;
}

TEST(PerfReportCsv, HeaderAndRowsGolden) {
  std::vector<PerfFrameRecord> records(3);
  // A default record still prints every column: phase code 0 reads title_menu and every number
  // formats as zero.
  records[0].t_s = 0.01;
  PerfFrameRecord& r = records[1];
  // Brace order follows the record's member order; the inner {0, 0.8} is the wait array, whose
  // element 1 comes back as wait_res_ms 0.800, and the 0.05 after 1.2 sits in a field that has no
  // CSV column.
  r = {1,    0.05, 3,    40,   30,  2,   5,   0.5, 1,   10,  0.1, 0.2, 0.3, 0.4, 1,   1.5,     1.25, 2,
       3,    0.75, 8,    0.6,  0.7, 2,   1,   {0, 0.8}, 0.9, 1.1, 1.2, 0.05, 100, 65536, 4096, 33.3f,
       2.0f, 99};
  records[2].frame = 2;
  // t_s rounds to four decimals: 12.34567 prints as 12.3457.
  records[2].t_s = 12.34567;
  records[2].phase = 9;  // not a phase code: named, never used as an index

  // t_s and g_elapsed_s take four decimals, millisecond columns three, g_dt_ms two (33.3f prints
  // 33.30), and counts and byte totals print as integers.
  EXPECT_EQ(FormatFramesCsv(records),
            "frame,t_s,phase,render_ms,guest_ms,guest_capture_ms,pace_ms,swap_phase1_ms,wait_gpu_ms,draw_ms,"
            "assemble_ms,bind_ms,sig_ms,texup_ms,clear_ms,copy_ms,sync_ms,present_ms,swap_call_ms,fence_wait_ms,"
            "gpu_ms,compile_ms,pso_ms,shaders,psos,wait_res_ms,glock_bg_ms,disc_ms,z_write_ms,draws,upload_bytes,"
            "contig_alloc_bytes,g_dt_ms,g_elapsed_s,g_frame\n"
            "0,0.0100,title_menu,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
            "0.000,0.000,0.000,0.000,0.000,0.000,0.000,0,0,0.000,0.000,0.000,0.000,0,0,0,0.00,0.0000,0\n"
            "1,0.0500,gameplay_active,40.000,30.000,2.000,5.000,0.500,1.000,10.000,0.100,0.200,0.300,0.400,"
            "1.000,1.500,1.250,2.000,3.000,0.750,8.000,0.600,0.700,2,1,0.800,0.900,1.100,1.200,100,65536,4096,"
            "33.30,2.0000,99\n"
            "2,12.3457,unknown,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
            "0.000,0.000,0.000,0.000,0.000,0.000,0.000,0,0,0.000,0.000,0.000,0.000,0,0,0,0.00,0.0000,0\n");
}

// The one-frame run: every phase block empty, both spike arrays empty; the
// other sections carry the totals.
TEST(PerfReportJson, OneFrameSummaryGolden) {
  // Each total gets a distinct nonzero value, so the golden text shows which input feeds which
  // output and how it is scaled.
  PerfTotals t;
  t.mid_frame_flushes = 2;
  t.sync_cache_writes = 1;
  t.async_cache_writes = 5;
  t.gpu_slab_count = 3;
  t.gpu_slab_bytes = 48 * kMiB;
  t.gpu_slab_allocs = 9;
  // swap_phase1_ms_avg is the total over the count: 3,000,000 ns / 2 = 1.5000 ms.
  t.swap_phase1_ns = 3'000'000;
  t.swap_phase1_count = 2;
  t.gpu_wait_ns = 4'500'000;
  t.glock_title_ns = 1'000'000;
  t.glock_bg_ns = 2'500'000;
  t.glock_bg_max_ns = 2'000'000;
  // The reasons get 1, 2, 3 ... ms in index order, read back as wait_readback 1.000 through
  // wait_next_frame 6.000.
  for (int i = 0; i < kPerfWaitReasons; ++i) t.wait_ns[i] = (i + 1) * 1'000'000ull;
  t.render_waits = 7;
  t.compile_ns = 12'345'678;
  t.compile_count = 4;
  t.shader_cache_hits = 10;
  t.pso_ns = 5'000'000;
  t.pso_count = 2;
  t.pso_cache_hits = 20;
  // Audio depths print as milliseconds, ten per unit: start 4, peak 6 and final 3 become 40, 60
  // and 30.
  t.audio_depth_start = 4;
  t.audio_depth_peak = 6;
  t.audio_depth_final = 3;
  t.audio_queued_min = 2;
  t.audio_blocks = 150;
  // render_us_avg is 300 us over 150 blocks = 2.00.
  t.audio_render_us = 300;
  t.audio_render_us_max = 9;
  t.audio_underruns = 1;
  t.audio_glitches = 2;
  t.active_voices_peak = 12;
  t.stream_packets = 30;
  t.stream_underruns = 1;
  t.disc_reads = 4;
  t.disc_bytes = 8192;
  t.disc_ns = 2'000'000;
  t.disc_max_ns = 1'000'000;
  // disc_cache_hit_pct = 3 / (3 + 1) = 75.00; io_avg_us is disc_ns over disc_reads, 2,000,000 / 4
  // = 500,000 ns = 500.00 us, and io_max_us is disc_max_ns shown as 1000.00 us.
  t.disc_cache_hits = 3;
  t.disc_cache_misses = 1;
  t.disc_os_reads = 2;
  t.z_writes = 11;
  t.z_write_bytes = 4096;
  t.z_write_ns = 1'500'000;
  t.z_write_max_ns = 500'000;
  t.z_reads = 2;
  t.z_read_bytes = 1024;
  t.z_read_ns = 250'000;
  t.z_read_max_ns = 200'000;
  t.hdd_other_ops = 5;
  t.contig_allocs = 3;
  t.contig_bytes = 3 * kMiB;
  t.virt_allocs = 4;
  t.virt_bytes = 8 * kMiB;

  PerfReportInput in;
  in.totals = &t;
  in.fps_cap = 60;
  in.vsync = true;
  in.present_mode = "auto";
  in.display_refresh_hz = 144;
  in.compile_jobs_recommended = 6;
  in.logical_cpus = 8;
  in.shader_cache_enabled = true;
  // The name keeps only printable ASCII, so the two bytes after the quoted word vanish and the
  // space before them stays; the ids print as four uppercase hex digits.
  in.adapter = {"Fake \"GPU\" \xC3\xA9", 0x10DE, 0x2684, false};
  in.sync_interval_last = 1;
  in.vsync_pacing_active = true;
  in.boot_prewarm_ms = 250.5;
  in.boot_prewarm_psos = 12;
  in.csv_path = "out/run.frames.csv";
  in.wall_s = 1.5;
  // The CPU figures fit 100-ns units: 15,000,000 is 1.5 s of CPU over a 1.5 s wall across 8
  // logical CPUs = 12.50%, while the thread figures are not divided by CPU count: 0.75 / 1.5 =
  // 50.00, 0.3 / 1.5 = 20.00.
  in.process_cpu = 15'000'000;
  in.title_cpu = 7'500'000;
  in.render_cpu = 3'000'000;
  // One default record with frame 0 counts in total_presents but is left out of the phase lists,
  // so every phase block is the short frames-0 form, both spike arrays are empty and the per-frame
  // maxima read 0.000.
  in.records.resize(1);
  in.frame.window_width = 1280;
  in.frame.window_height = 720;
  in.frame.render_scale = 0.75f;
  in.frame.upload_ring_cap_max = 64 * kMiB;
  in.frame.upload_ring_peak_max = 16 * kMiB;
  in.frame.upload_overflows = 3;
  in.frame.textures_peak = 40;
  in.frame.targets_peak = 7;
  // Guest page peaks print as MB at 4096 bytes a page: 512 gives 2.00, 2560 gives 10.00, and 128
  // gives guest_sys_peak_mb 0.50.
  in.frame.guest_contig_peak_pages = 512;
  in.frame.guest_virt_peak_pages = 2560;
  in.frame.guest_pool_peak_pages = 128;
  // Order is working set start, peak, final, private start, peak, final, then page faults;
  // host_ws_delta_mb is final minus start, 250 - 100 = 150.00, and working_set_peak_mb and
  // commit_peak_mb repeat the two peaks.
  in.host = {100 * kMiB, 300 * kMiB, 250 * kMiB, 80 * kMiB, 200 * kMiB, 190 * kMiB, 12345};
  // io_p99_us comes from these samples, not the totals: sorted 100..400, rank 0.99 * 3 = 2.97, so
  // 300 + 0.97 * 100 = 397.00.
  in.disc_samples_us = {400, 100, 300, 200};
  in.upscaler.requested = 6;
  in.upscaler.active = 9;  // not in the table: the requested name
  in.upscaler.fallback = true;
  in.upscaler.dlss_preset = 1;
  in.upscaler.render_w = 960;
  in.upscaler.render_h = 540;
  // display_w shows bb_w 1920, while display_h, with bb_h left at 0, shows the window height 720.
  in.upscaler.bb_w = 1920;
  in.upscaler.fsr3_available = true;
  // The detail is escaped and loses its trailing newline in the output.
  in.upscaler.detail = "fell back: \"no plugin\"\n";

  EXPECT_EQ(
      FormatPerfSummary(in),
      R"({
  "meta": {
    "build": "Release", "fps_cap": 60, "vsync": true, "present_mode": "auto", "render_scale": 0.750,
    "window": [1280, 720], "display_refresh_hz": 144, "shader_cache_enabled": true,
    "adapter_name": "Fake \"GPU\" ", "adapter_vid": "10DE", "adapter_did": "2684", "adapter_uma": false,
    "sync_interval_last": 1, "vsync_pacing_active": true, "compile_jobs_recommended": 6,
    "logical_cpus": 8, "wall_duration_s": 1.500, "total_presents": 1,
    "cold_z_detected": true, "csv_path": "out/run.frames.csv"
  },
  "phases": {
    "overall": { "frames": 0 },
    "gameplay_active": { "frames": 0 },
    "loading_transition": { "frames": 0 },
    "title_menu": { "frames": 0 },
    "fmv": { "frames": 0 },
    "paused": { "frames": 0 }
  },
  "workload": {
    "process_cpu_pct_avg": 12.50, "title_thread_cpu_pct": 50.00, "render_thread_cpu_pct": 20.00
  },
  "stalls": {
    "render_waits_total": 7, "lock_stalls": 7, "mid_frame_flushes": 2,
    "wait_readback_ms_total": 1.000, "wait_resource_ms_total": 2.000,
    "wait_fence_ms_total": 3.000, "wait_flush_ms_total": 4.000, "wait_copy_ms_total": 5.000,
    "wait_next_frame_ms_total": 6.000, "wait_gpu_frame_ms_total": 4.500,
    "render_fence_wait_ms_total": 0.000, "swap_phase1_ms_avg": 1.5000,
    "d3d_glock_bg_wait_ms_total": 2.500, "d3d_glock_bg_wait_ms_max": 2.000, "d3d_glock_title_wait_ms_total": 1.000
  },
  "shaders": {
    "compile_count": 4, "compile_ms_total": 12.346, "compile_ms_max_frame": 0.000, "shader_cache_hits": 10,
    "pso_create_count": 2, "pso_create_ms_total": 5.000, "pso_create_ms_max_frame": 0.000, "pso_cache_hits": 20,
    "boot_prewarm_ms": 250.500, "boot_prewarm_psos": 12, "sync_present_cache_writes": 1, "async_cache_writes": 5
  },
  "audio": {
    "xaudio2_underruns": 1, "xaudio2_glitches": 2, "underruns": 1, "glitches": 2, "av_sync_ratio": 1.0000,
    "depth_ms_start": 40, "depth_ms_peak": 60, "depth_ms_final": 30,
    "queued_min": 2, "blocks_submitted": 150, "render_us_avg": 2.00, "render_us_max": 9,
    "active_voices_peak": 12, "stream_packets_completed": 30, "stream_underruns": 1
  },
  "io": {
    "disc_reads": 4, "disc_bytes": 8192, "disc_read_ms_total": 2.000, "disc_read_ms_max": 1.000,
    "disc_cache_hits": 3, "disc_cache_misses": 1, "disc_cache_hit_pct": 75.00,
    "disc_os_reads": 2, "io_avg_us": 500.00, "io_p99_us": 397.00, "io_max_us": 1000.00,
    "z_writes": 11, "z_write_bytes": 4096, "z_write_ms_total": 1.500, "z_write_ms_max": 0.500,
    "z_reads": 2, "z_read_bytes": 1024, "z_read_ms_total": 0.250, "z_read_ms_max": 0.200,
    "hdd_other_ops": 5
  },
  "memory": {
    "host_ws_start_mb": 100.00, "host_ws_peak_mb": 300.00, "host_ws_final_mb": 250.00, "host_ws_delta_mb": 150.00,
    "host_private_start_mb": 80.00, "host_private_peak_mb": 200.00, "host_private_final_mb": 190.00, "page_faults": 12345,
    "working_set_peak_mb": 300.00, "commit_peak_mb": 200.00,
    "guest_contig_peak_mb": 2.00, "guest_virt_peak_mb": 10.00, "guest_sys_peak_mb": 0.50,
    "contig_allocs": 3, "contig_alloc_mb_total": 3.00, "contig_alloc_max_frame_mb": 0.00,
    "virt_allocs": 4, "virt_commit_mb_total": 8.00,
    "gpu_slab_count": 3, "gpu_slab_mb": 48.00, "gpu_slab_allocs": 9,
    "upload_ring_mb": 64.00, "upload_ring_cap_mb": 64.00, "upload_overflows": 3,
    "d3d12_upload_ring_cap_mb": 64.00, "d3d12_upload_ring_peak_mb": 16.00, "d3d12_upload_overflows": 3,
    "d3d12_textures_peak": 40, "d3d12_targets_peak": 7
  },
  "upscaler": {
    "requested": "dlss", "active": "dlss", "fallback": true, "temporal_active": false,
    "dlss_preset": "E", "render_w": 960, "render_h": 540, "display_w": 1920, "display_h": 720,
    "bb_w": 1920, "bb_h": 0, "dlss_available": false, "fsr3_available": true, "xess_available": false,
    "detail": "fell back: \"no plugin\""
  },
  "top_spikes_overall": [
  ],
  "top_spikes_gameplay": [
  ]
}
)");
}

TEST(PerfReportJson, NoAudioGivesZeroMinimumAndRatio) {
  PerfTotals t;
  PerfReportInput in;
  in.totals = &t;
  // With default totals there are no audio blocks, so queued_min and av_sync_ratio print as 0; the
  // upscaler, left at its defaults, names the same default for both requested and active.
  std::string json = FormatPerfSummary(in);
  EXPECT_NE(Section(json, "audio").find("\"queued_min\": 0, \"blocks_submitted\": 0"), std::string::npos);
  EXPECT_NE(Section(json, "audio").find("\"av_sync_ratio\": 0.0000"), std::string::npos);
  EXPECT_NE(Section(json, "upscaler").find("\"requested\": \"fsr1\", \"active\": \"fsr1\""), std::string::npos);
}

TEST(PerfReportJson, FortyMillisecondFrameBlockAndSpikeGolden) {
  // BuildPhaseLists drops frame 0, so the block sees only frame 1 and every percentile equals 40.
  std::vector<PerfFrameRecord> records = {GameplayFrame(0, 0), GameplayFrame(1, 40)};
  PerfFrameRecord& r = records[1];
  r.t_s = 0.05;
  r.guest_ms = 30;
  r.pace_ms = 5;
  r.guest_capture_ms = 2;
  // guest_work_ms_avg takes pace, capture and GPU wait off guest time: 30 - 5 - 2 - 1 = 22.000.
  r.wait_gpu_ms = 1;
  r.draw_ms = 10;
  r.clear_ms = 1;
  r.copy_ms = 1;
  r.sync_ms = 1;
  // render_host_ms adds draw, clear, copy, sync and present: 10 + 1 + 1 + 1 + 2 = 15.000.
  r.present_ms = 2;
  r.gpu_ms = 8;
  r.draws = 100;
  r.raw_draws = 75;  // kept in the record, not in the block
  r.vertices = 4500;
  r.g_dt_ms = 33.3f;
  r.g_elapsed_s = 2.0f;
  PerfPhaseLists lists = BuildPhaseLists(records);
  ASSERT_EQ(lists.overall.size(), 1u);  // frame 0 is left out

  std::string block;
  // The final true adds a comma after the closing brace, as a block followed by others needs;
  // WriteTopSpikes below passes false and ends without one.
  WritePhaseBlock(block, "gameplay_active", lists.by_phase[3], true);
  // One 40 ms frame: duration 0.040 s; avg_fps and the 1% low are 1000 / 40 = 25.00; it is over
  // 16.67 and 33.33 ms but not 50; g_dt 33.3 lands in ge_33ms; with no consecutive pair the
  // game-clock delta and ratio stay 0.
  EXPECT_EQ(block, R"(    "gameplay_active": {
      "frames": 1, "duration_s": 0.040, "avg_fps": 25.00,
      "mean_ms": 40.000, "p50_ms": 40.000, "p95_ms": 40.000, "p99_ms": 40.000, "p99_9_ms": 40.000, "max_ms": 40.000,
      "fps_1pct_low_mean": 25.00, "fps_p99": 25.00,
      "gt_16_67ms": 1, "gt_33_33ms": 1, "gt_50ms": 0, "gt_100ms": 0,
      "guest_p50_ms": 30.000, "guest_p99_ms": 30.000,
      "guest_work_ms_avg": 22.000, "guest_capture_ms_avg": 2.000, "pace_ms_avg": 5.000,
      "render_host_ms_avg": 15.000, "render_host_ms_p99": 15.000,
      "gpu_ms_avg": 8.000, "gpu_ms_p99": 8.000, "draws_avg": 100.0,
      "g_dt_ms_min": 33.30, "g_dt_ms_p50": 33.30, "g_dt_ms_p99": 33.30, "g_dt_ms_max": 33.30,
      "g_dt_hist": { "le_15ms": 0, "eq_16ms": 0, "eq_17ms": 0, "18_32ms": 0, "ge_33ms": 1 },
      "g_elapsed_delta_s": 0.000, "g_elapsed_to_wall_ratio": 0.0000
    },
)");

  std::string spikes;
  // Spike lines print t_s with three decimals (0.050), where the CSV uses four, and end with the
  // cause that SpikeCause names.
  WriteTopSpikes(spikes, "top_spikes_gameplay", lists.by_phase[3], false);
  EXPECT_EQ(spikes, R"(  "top_spikes_gameplay": [
    { "frame": 1, "t_s": 0.050, "phase": "gameplay_active", "render_ms": 40.000, "guest_ms": 30.000, "render_host_ms": 15.000, "gpu_ms": 8.000, "compile_ms": 0.000, "pso_ms": 0.000, "shaders": 0, "psos": 0, "wait_res_ms": 0.000, "wait_gpu_ms": 1.000, "swap_call_ms": 0.000, "disc_ms": 0.000, "z_write_ms": 0.000, "g_dt_ms": 33.30, "cause": "render_cpu" }
  ]
)");
}

TEST(PerfReportStats, PhaseCodeOutsideTheTableCountsOnlyOverall) {
  std::vector<PerfFrameRecord> records = {GameplayFrame(0, 0), GameplayFrame(1, 20), GameplayFrame(2, 30)};
  // Code 200 has no phase slot: the frame stays in the overall list only.
  records[2].phase = 200;
  PerfPhaseLists lists = BuildPhaseLists(records);
  EXPECT_EQ(lists.overall.size(), 2u);
  EXPECT_EQ(lists.by_phase[3].size(), 1u);
  // Summing every phase list shows that frame 2 was placed in none of them.
  size_t in_phases = 0;
  for (const PerfRecordList& list : lists.by_phase) in_phases += list.size();
  EXPECT_EQ(in_phases, 1u);
  std::string spikes;
  WriteTopSpikes(spikes, "top_spikes_overall", lists.overall, true);
  // t_s was never set, so it prints 0.000, and the code outside the table prints as unknown.
  EXPECT_NE(spikes.find("\"frame\": 2, \"t_s\": 0.000, \"phase\": \"unknown\""), std::string::npos) << spikes;
}

TEST(PerfReportStats, PercentileInterpolatesBetweenRanks) {
  struct Case {
    std::vector<double> values;
    double q;
    double expected;
  };
  // Values are sorted and interpolated at rank q * (n - 1): {1,2,3,4} at 0.5 is rank 1.5, halfway
  // between 2 and 3 = 2.5. An empty list gives 0, one value gives itself, and {4,1,3,2} at 0 gives
  // 1 whatever the input order.
  const Case cases[] = {
      {{}, 0.5, 0},          {{40}, 0.999, 40},           {{1, 2, 3, 4}, 0.5, 2.5},
      {{4, 1, 3, 2}, 0.0, 1}, {{1, 2, 3, 4}, 1.0, 4},      {{100, 200, 300, 400}, 0.99, 397},
  };
  for (Case c : cases) EXPECT_NEAR(PerfPercentile(c.values, c.q), c.expected, 1e-9) << c.q;
}

TEST(PerfReportStats, OnePercentLowAveragesTheSlowestHundredth) {
  // The frames averaged number n / 100 rounded up, at least one: 200 gives 2, 201 gives 3, 99 and
  // 1 give 1.
  for (auto [n, slowest] : {std::pair{200, 2}, std::pair{201, 3}, std::pair{1, 1}, std::pair{99, 1}}) {
    std::vector<PerfFrameRecord> records;
    for (int i = 0; i < n; ++i) records.push_back(GameplayFrame(i + 1, 10));
    // The slowest frames: 100 ms each, so the mean of exactly those is 100.
    for (int i = 0; i < slowest; ++i) records[i].render_ms = 100;
    // Those frames average 100 ms, so the figure is 1000 / 100 = 10 fps.
    EXPECT_NEAR(ComputePhaseFigures(Pointers(records)).fps_1pct_low_mean, 10.0, 1e-9) << n << " frames";
    if (slowest >= n) continue;
    // A 50 ms frame just outside the slowest hundredth would lower the figure if it were counted;
    // the figure staying at 10 shows it is not.
    records[slowest].render_ms = 50;  // the next slowest does not count
    EXPECT_NEAR(ComputePhaseFigures(Pointers(records)).fps_1pct_low_mean, 10.0, 1e-9) << n << " frames";
  }
}

TEST(PerfReportStats, GameDeltaHistogramAndClock) {
  std::vector<PerfFrameRecord> records;
  // One value per bin: 32.5 counts in ge_33ms, not 18_32ms, and the 0.0 frame lands in no bin and
  // is skipped by the minimum, which stays 15.5.
  const float dts[] = {15.5f, 16.0f, 17.5f, 32.5f, 0.0f};
  for (int i = 0; i < 5; ++i) {
    PerfFrameRecord r = GameplayFrame(i + 1, 50);
    r.g_dt_ms = dts[i];
    records.push_back(r);
  }
  PhaseFigures f = ComputePhaseFigures(Pointers(records));
  EXPECT_EQ(f.g_dt_le_15ms, 1u);
  EXPECT_EQ(f.g_dt_eq_16ms, 1u);
  EXPECT_EQ(f.g_dt_eq_17ms, 1u);
  EXPECT_EQ(f.g_dt_18_32ms, 0u);
  EXPECT_EQ(f.g_dt_ge_33ms, 1u);
  EXPECT_DOUBLE_EQ(f.g_dt_ms_min, 15.5);
  EXPECT_DOUBLE_EQ(f.g_dt_ms_max, 32.5);

  // Clock steps: 2.5 s is a jump and adds nothing; a wall sum of exactly
  // 0.1 s is too short for a ratio.
  std::vector<PerfFrameRecord> clock = {GameplayFrame(1, 50), GameplayFrame(2, 50), GameplayFrame(3, 100),
                                        GameplayFrame(5, 100)};
  clock[0].g_elapsed_s = 1.0f;
  clock[1].g_elapsed_s = 3.5f;
  clock[2].g_elapsed_s = 3.75f;
  clock[3].g_elapsed_s = 4.0f;  // not consecutive with frame 3
  f = ComputePhaseFigures(Pointers(clock));
  // Only the step from frame 2 to frame 3 adds: 3.75 - 3.5 = 0.25 s.
  EXPECT_DOUBLE_EQ(f.g_elapsed_delta_s, 0.25);
  EXPECT_EQ(f.g_elapsed_to_wall_ratio, 0.0);
  // The wall time of a counted step is the later frame's render_ms; at 125 ms it passes the 0.1 s
  // floor and the ratio is 0.25 / 0.125 = 2.0.
  clock[2].render_ms = 125;
  f = ComputePhaseFigures(Pointers(clock));
  EXPECT_DOUBLE_EQ(f.g_elapsed_to_wall_ratio, 2.0);
}

TEST(PerfReportStats, SpikeCauseTakesTheFirstRuleThatHolds) {
  struct Case {
    const char* expected;
    void (*set)(PerfFrameRecord&);
  };
  // Each case also sets fields that a later rule would accept, so the expected cause shows the
  // earlier rule wins: compile plus pso of 6 ms beats a 50 ms disc read, and waits 0 and 3 beat a
  // 30 ms swap call.
  const Case cases[] = {
      {"shader_pso_compile", [](PerfFrameRecord& r) { r.compile_ms = 3, r.pso_ms = 3, r.disc_ms = 50; }},
      {"render_wait", [](PerfFrameRecord& r) { r.wait_ms[0] = 2, r.wait_ms[3] = 3, r.swap_call_ms = 30; }},
      {"pacing_or_other", [](PerfFrameRecord& r) { r.wait_ms[4] = 5, r.wait_ms[5] = 5; }},
      {"io_stall", [](PerfFrameRecord& r) { r.z_read_ms = 2, r.z_write_ms = 3; }},
      {"gpu_wait", [](PerfFrameRecord& r) { r.fence_wait_ms = 4, r.wait_gpu_ms = 1; }},
      {"swap_vsync", [](PerfFrameRecord& r) { r.swap_call_ms = 20, r.draw_ms = 10; }},
      {"render_cpu", [](PerfFrameRecord& r) { r.draw_ms = 6, r.present_ms = 4; }},
      {"guest_cpu", [](PerfFrameRecord& r) { r.guest_ms = 25, r.pace_ms = 15; }},
      {"pacing_or_other", [](PerfFrameRecord& r) { r.guest_ms = 25, r.pace_ms = 16; }},
  };
  // The last two cases differ only in pace: guest minus pace of 10 ms gives guest_cpu, 9 ms falls
  // through to pacing_or_other, and waits in slots 4 and 5 alone count toward no rule.
  for (const Case& c : cases) {
    PerfFrameRecord r;
    c.set(r);
    EXPECT_STREQ(SpikeCause(r), c.expected);
  }
}

TEST(PerfReportJson, SpikeArraysHoldAtMostFifteen) {
  // Render time rises with the frame number, so frame n is the slowest and must print first; 40
  // frames are cut to 15, and none gives an empty array.
  for (auto [n, lines] : {std::pair{14, 14}, std::pair{40, 15}, std::pair{0, 0}}) {
    std::vector<PerfFrameRecord> records;
    for (int i = 0; i < n; ++i) records.push_back(GameplayFrame(i + 1, i));
    std::string out;
    WriteTopSpikes(out, "top_spikes_overall", Pointers(records), true);
    int count = 0;
    for (size_t at = out.find("{ \"frame\""); at != std::string::npos; at = out.find("{ \"frame\"", at + 1)) ++count;
    EXPECT_EQ(count, lines) << n << " frames";
    // The true flag ends the array with "]," even when it is empty.
    EXPECT_EQ(out.substr(out.size() - 5), "  ],\n");
    if (n > 0) {
      EXPECT_NE(out.find("\"frame\": " + std::to_string(n) + ","), std::string::npos);  // the slowest first
      // The last entry closes with a quote, space, brace and newline, then the closer: nine
      // characters from the end, with no comma between them.
      EXPECT_EQ(out.find("\" }\n  ]"), out.size() - 9);  // no comma after the last line
    }
  }
}

TEST(PerfReportJson, EscapeKeepsPrintableAsciiOnly) {
  // Quotes and backslashes are escaped; the tab, the newline and the bytes outside ASCII are
  // dropped, which leaves the two spaces that surrounded those bytes side by side.
  EXPECT_EQ(PerfJsonEscape("GeForce \"RTX\" \xE2\x84\xA2 C:\\x\t\n"), "GeForce \\\"RTX\\\"  C:\\\\x");
  EXPECT_EQ(PerfJsonEscape(""), "");
}

class PerfReportRunTest : public TelemetryTest {
 protected:
  // Each test gets its own temporary folder for the report files.
  TempDir dir;
};

TEST_F(PerfReportRunTest, WritesBothFilesOnceIntoANewFolder) {
  std::string path = (dir / "runs" / "today" / "perf.json").string();
  Enable(path);
  PerfSetPhaseProvider(&FakeProvider);
  // The fake sample reports phase 3 (gameplay_active), g_dt 33.3 and g_frame 7, which both CSV
  // rows then carry.
  fake_sample = {3, 33.3f, 0, 7, 0};
  Frame(0);
  // The CSV shows these as guest_ms 30, guest_capture_ms 2 and wait_gpu_ms 1.
  PerfAddRenderFrame(30, 2, 1);
  PerfAddPaceWait(5);
  PerfFrameStats stats;
  stats.draw_ms = 10;
  stats.clear_ms = 1;
  stats.copy_ms = 1;
  stats.sync_ms = 1;
  stats.present_ms = 2;
  stats.gpu_ms = 8;
  stats.draws = 100;
  // Only the second frame sees the 2.0 s game clock; the first row keeps 0.0000.
  fake_sample.g_elapsed_s = 2.0f;
  Frame(40, stats);

  testing::internal::CaptureStderr();
  // The summary's folder does not exist yet; the write has to create runs/today.
  WritePerfReport();
  std::string log = testing::internal::GetCapturedStderr();

  // The CSV sits beside the summary, named from its path without ".json".
  std::string csv = ReadFile(dir / "runs" / "today" / "perf.frames.csv");
  size_t header_end = csv.find('\n') + 1;
  EXPECT_EQ(csv.substr(header_end),
            "0,0.0000,gameplay_active,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,"
            "0.000,0.000,0.000,0.000,0.000,0.000,0.000,0.000,0,0,0.000,0.000,0.000,0.000,0,0,0,33.30,0.0000,7\n"
            "1,0.0400,gameplay_active,40.000,30.000,2.000,5.000,0.000,1.000,10.000,0.000,0.000,0.000,0.000,"
            "1.000,1.000,1.000,2.000,0.000,0.000,8.000,0.000,0.000,0,0,0.000,0.000,0.000,0.000,100,0,0,33.30,"
            "2.0000,7\n");

  std::string json = ReadFile(path);
  EXPECT_EQ(json.substr(0, 12), "{\n  \"meta\": ");
  EXPECT_EQ(json.substr(json.size() - 6), "  ]\n}\n");
  // total_presents counts both records, even though the phase block below shows only one frame.
  EXPECT_NE(Section(json, "meta").find("\"total_presents\": 2"), std::string::npos);
  EXPECT_NE(Section(json, "meta").find("\"csv_path\": \"" + PerfJsonEscape(path.substr(0, path.size() - 5)) +
                                       ".frames.csv\""),
            std::string::npos);
  std::string phases = Section(json, "phases");
  EXPECT_NE(phases.find("    \"gameplay_active\": {\n      \"frames\": 1, \"duration_s\": 0.040, \"avg_fps\": 25.00,"),
            std::string::npos)
      << phases;
  // paused is the last phase block, so the phases object closes with "}," right after it.
  EXPECT_NE(phases.find("    \"paused\": { \"frames\": 0 }\n  },\n"), std::string::npos) << phases;
  EXPECT_NE(Section(json, "top_spikes_gameplay").find("\"cause\": \"render_cpu\" }\n  ]"), std::string::npos);
  // Each other section must be present with a closing line that Section can find.
  for (const char* name : {"workload", "stalls", "shaders", "audio", "io", "memory", "upscaler"}) {
    EXPECT_FALSE(Section(json, name).empty()) << name;
  }
  // With no upscaler input, the log line shows the default names, a 0x0 size and the default
  // preset.
  EXPECT_NE(log.find("upscaler: requested=fsr1 active=fsr1 fallback=false render=0x0 -> display=0x0 "
                     "dlss_preset=K"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("perf: wrote telemetry summary to " + path + " (2 frames, 0.04s)"), std::string::npos) << log;

  // The second caller (end of the entry function after the window closed)
  // writes nothing.
  std::filesystem::remove(path);
  // Another frame and a second call leave the removed summary absent: the report is written only
  // once.
  Frame(16);
  WritePerfReport();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PerfReportRunTest, SummaryThatCannotBeOpenedIsLoggedAndCsvStaysWritten) {
  // A folder under the summary's name makes opening it for writing fail.
  std::filesystem::create_directory(dir / "taken.json");
  std::string path = (dir / "taken.json").string();
  Enable(path);
  Frame(0);
  testing::internal::CaptureStderr();
  WritePerfReport();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("error: perf: cannot open " + path + " for writing"), std::string::npos) << log;
  EXPECT_EQ(log.find("perf: wrote"), std::string::npos);
  // The frames CSV is written even though the summary failed.
  EXPECT_TRUE(std::filesystem::exists(dir / "taken.frames.csv"));
}

TEST_F(PerfReportRunTest, ConcurrentCallersWriteOnce) {
  std::string path = (dir / "perf.json").string();
  Enable(path);
  Frame(0);
  testing::internal::CaptureStderr();
  std::vector<std::thread> callers;
  // Four threads race into WritePerfReport; the log must show exactly one write.
  for (int i = 0; i < 4; ++i) callers.emplace_back([] { WritePerfReport(); });
  for (std::thread& t : callers) t.join();
  std::string log = testing::internal::GetCapturedStderr();
  size_t first = log.find("perf: wrote telemetry summary");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("perf: wrote telemetry summary", first + 1), std::string::npos);
}

}  // namespace
}  // namespace telemetry_test
