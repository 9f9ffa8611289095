/*
 * Renders the frame records as CSV text: one fixed header line, then one row per record with the
 * fields in header order.
 */
#include "app/perf_report_format.h"

namespace {

// The column names must stay in step with the format string and the argument list in
// FormatFramesCsv, so adding a column means changing all three.
constexpr char kCsvHeader[] =
    "frame,t_s,phase,render_ms,guest_ms,guest_capture_ms,pace_ms,swap_phase1_ms,wait_gpu_ms,draw_ms,"
    "assemble_ms,bind_ms,sig_ms,texup_ms,clear_ms,copy_ms,sync_ms,present_ms,swap_call_ms,fence_wait_ms,"
    "gpu_ms,compile_ms,pso_ms,shaders,psos,wait_res_ms,glock_bg_ms,disc_ms,z_write_ms,draws,upload_bytes,"
    "contig_alloc_bytes,g_dt_ms,g_elapsed_s,g_frame\n";

}  // namespace

std::string FormatFramesCsv(const std::vector<PerfFrameRecord>& records) {
  std::string out = kCsvHeader;
  // Reserves an estimated 256 bytes per row to avoid repeated growth.
  out.reserve(out.size() + records.size() * 256);
  for (const PerfFrameRecord& r : records) {
    // The wait_res_ms column takes element 1 of wait_ms. The 64-bit counters are cast to unsigned
    // long long to match %llu.
    PerfAppendf(
        out,
        "%llu,%.4f,%s,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,"
        "%.3f,%.3f,%.3f,%u,%u,%.3f,%.3f,%.3f,%.3f,%u,%llu,%llu,%.2f,%.4f,%u\n",
        static_cast<unsigned long long>(r.frame), r.t_s, GamePhaseName(r.phase), r.render_ms, r.guest_ms,
        r.guest_capture_ms, r.pace_ms, r.swap_phase1_ms, r.wait_gpu_ms, r.draw_ms, r.assemble_ms, r.bind_ms,
        r.sig_ms, r.texup_ms, r.clear_ms, r.copy_ms, r.sync_ms, r.present_ms, r.swap_call_ms, r.fence_wait_ms,
        r.gpu_ms, r.compile_ms, r.pso_ms, r.shaders, r.psos, r.wait_ms[1], r.glock_bg_ms, r.disc_ms,
        r.z_write_ms, r.draws, static_cast<unsigned long long>(r.upload_bytes),
        static_cast<unsigned long long>(r.contig_alloc_bytes), static_cast<double>(r.g_dt_ms),
        static_cast<double>(r.g_elapsed_s), r.g_frame);
  }
  return out;
}
