/*
 * Tests the performance telemetry: how the log path is read from the environment and arguments,
 * where the CSV goes beside it, how durations are converted and how phases are named. It then
 * drives the fixture's fake clock and phase provider to check that each recorded frame drains the
 * per-frame accumulators while the running totals keep growing. Calls made while telemetry is off
 * change nothing, and setters called before start survive it. A stress test checks that concurrent
 * feeders and a draining render thread neither lose nor double any count.
 */
#include "app/telemetry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "app/perf_report.h"
#include "app/telemetry_state.h"
#include "tests/app/telemetry_fixture.h"
#include "tests/support/temp_dir.h"

namespace telemetry_test {
namespace {

TEST(PerfLogPath, EnvironmentThenCommandLine) {
  struct Case {
    const char* name;
    const char* env;
    std::vector<std::string> args;
    std::string expected;
  };
  // The command line overrides the environment. The environment value is trimmed and loses a
  // matching pair of quotes but keeps a lone one, and "0" is a path like any other. An empty
  // "--perf-log=" clears it, and a trailing "--perf-log" with no value leaves the environment in
  // force. The option is case-sensitive, and args[0] is never read as an option.
  const Case cases[] = {
      {"nothing", nullptr, {"Zemtar"}, ""},
      {"env only", "logs/perf.json", {"Zemtar"}, "logs/perf.json"},
      {"env 0 counts", "0", {"Zemtar"}, "0"},
      {"env quoted with blanks", "  \"C:/my runs/p.json\" ", {"Zemtar"}, "C:/my runs/p.json"},
      {"one quote only kept", "\"p.json", {"Zemtar"}, "\"p.json"},
      {"empty option clears env", "env.json", {"Zemtar", "--perf-log="}, ""},
      {"option value wins", "env.json", {"Zemtar", "--perf-log", "cli.json"}, "cli.json"},
      {"later option wins", nullptr, {"Zemtar", "--perf-log", "a.json", "--perf-log", "b.json"}, "b.json"},
      {"equals form", nullptr, {"Zemtar", "--perf-log= x.json "}, "x.json"},
      {"last argument ignored", "env.json", {"Zemtar", "--perf-log"}, "env.json"},
      {"capitals do not match", nullptr, {"Zemtar", "--Perf-Log", "a.json"}, ""},
      {"value is taken whole", nullptr, {"Zemtar", "--perf-log", "--perf-log=x"}, "--perf-log=x"},
      {"program path never matches", nullptr, {"--perf-log=x"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PerfLogPathFrom(c.env, c.args), c.expected) << c.name;
  }
}

TEST(PerfLogPath, FramesCsvBesideSummary) {
  // Only an extension after the last dot of the file name is replaced, so "a.b.c" gives
  // "a.b.frames.csv". A whole name ".json" and a dot in a directory ("out.d/run") are kept, and
  // the suffix is appended.
  const std::pair<std::string, std::string> cases[] = {
      {"run.json", "run.frames.csv"},     {"run", "run.frames.csv"},
      {".json", ".json.frames.csv"},      {"out.d/run", "out.d/run.frames.csv"},
      {"logs/perf.json", "logs/perf.frames.csv"}, {"a.b.c", "a.b.frames.csv"},
  };
  for (const auto& [path, csv] : cases) EXPECT_EQ(PerfFramesCsvPath(path), csv) << path;
}

TEST(PerfDurations, NegativeAndNanAddNothing) {
  // Negative, NaN and zero all give 0 ns, and infinity saturates to UINT64_MAX instead of
  // overflowing. 1.5 ms gives 1,500,000 ns.
  EXPECT_EQ(PerfMsToNs(-3.0), 0u);
  EXPECT_EQ(PerfMsToNs(std::nan("")), 0u);
  EXPECT_EQ(PerfMsToNs(0.0), 0u);
  EXPECT_EQ(PerfMsToNs(1.5), 1'500'000u);
  EXPECT_EQ(PerfMsToNs(std::numeric_limits<double>::infinity()), UINT64_MAX);
}

TEST(GamePhaseNames, CodesOutsideTheTableAreUnknown) {
  EXPECT_STREQ(GamePhaseName(0), "title_menu");
  EXPECT_STREQ(GamePhaseName(4), "paused");
  EXPECT_STREQ(GamePhaseName(5), "unknown");
  EXPECT_STREQ(GamePhaseName(255), "unknown");
}

TEST_F(TelemetryTest, OffGatedCallsDoNothingAndPhaseStillAnswers) {
  // Enable has not been called, so each gated counter stays zero and Frame adds no record.
  PerfCountMidFrameFlush();
  PerfAddShaderCompile(3);
  PerfAddDiscRead(100, 2);
  PerfAddAudioBlock(10, 2, 4, true, 1);
  Frame(16);
  const PerfState& s = GetPerfState();
  EXPECT_FALSE(PerfTelemetryEnabled());
  EXPECT_EQ(s.totals.mid_frame_flushes.load(), 0u);
  EXPECT_EQ(s.totals.compile_count.load(), 0u);
  EXPECT_EQ(s.totals.disc_reads.load(), 0u);
  EXPECT_EQ(s.totals.audio_blocks.load(), 0u);
  EXPECT_TRUE(Records().empty());

  fake_sample.phase = 0x1203;  // only the first byte is the phase
  PerfSetPhaseProvider(&FakeProvider);
  EXPECT_EQ(PerfCurrentPhase(), GamePhase::kGameplayActive);
  // With the provider cleared, the phase answers kTitleMenu, code 0.
  PerfSetPhaseProvider(nullptr);
  EXPECT_EQ(PerfCurrentPhase(), GamePhase::kTitleMenu);

  test_support::TempDir dir;
  GetPerfState().path = (dir / "perf.json").string();
  GetPerfState().csv_path = (dir / "perf.frames.csv").string();
  WritePerfReport();  // off: no file, nothing else
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(TelemetryTest, SettersKeepValuesSetBeforeStartUp) {
  // These setters run before Enable. The expectations show that start-up keeps their values,
  // clamps the negative prewarm time to 0 and stores a null adapter name as empty. Start-up also
  // fills in the CSV path and reserves the record vector.
  PerfSetShaderCacheEnabled(true);
  PerfSetBootPrewarm(-5, 12);
  PerfSetAdapterInfo(nullptr, 0x10DE, 0x2684, true, 64 << 20);
  Enable();
  const PerfState& s = GetPerfState();
  EXPECT_TRUE(s.shader_cache_enabled.load());
  EXPECT_EQ(s.boot_prewarm_ms.load(), 0.0);
  EXPECT_EQ(s.boot_prewarm_psos.load(), 12u);
  EXPECT_EQ(s.adapter.name, "");
  EXPECT_EQ(s.adapter.vendor_id, 0x10DEu);
  EXPECT_EQ(s.frame.upload_ring_cap_max, 64u << 20);
  EXPECT_EQ(s.csv_path, "perf.frames.csv");
  EXPECT_GE(s.logical_cpus, 1u);
  EXPECT_GE(s.frame.records.capacity(), kPerfReservedFrames);
}

TEST_F(TelemetryTest, FirstRecordAndEarlyThirtyHertzFramesAreVideo) {
  Enable();
  PerfSetPhaseProvider(&FakeProvider);
  Frame(0);
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_EQ(Records()[0].frame, 0u);
  EXPECT_EQ(Records()[0].render_ms, 0.0);
  EXPECT_EQ(Records()[0].phase, 0);

  struct Case {
    double t_s;
    double render_ms;
    uint32_t provider_phase;
    uint8_t expected;
  };
  // With provider phase 0, a second frame ending at 10 s whose render time lies in 25 to 45 ms
  // (the 30 Hz range) is recorded as phase 1. At 21 s, or at 24.9 or 45.1 ms, it stays 0. A
  // nonzero provider phase is kept as given.
  const Case cases[] = {
      {10.0, 33.3, 0, 1}, {10.0, 25.0, 0, 1}, {10.0, 45.0, 0, 1},  {21.0, 33.3, 0, 0},
      {10.0, 45.1, 0, 0}, {10.0, 24.9, 0, 0}, {10.0, 33.3, 2, 2},  {10.0, 33.3, 7, 7},
  };
  for (const Case& c : cases) {
    // Each case restarts telemetry so its two frames are the only records.
    ResetPerfStateForTest();
    SetPerfClockForTest(&FakeClock);
    fake_now_ns = 1'000'000'000;
    Enable();
    PerfSetPhaseProvider(&FakeProvider);
    fake_sample.phase = c.provider_phase;
    // Places the clock so the second frame ends exactly t_s after Enable. For example, 10 s and
    // 33.3 ms put the first frame at 9966.7 ms.
    fake_now_ns += static_cast<int64_t>((c.t_s * 1000.0 - c.render_ms) * 1e6);
    Frame(0);
    Frame(c.render_ms);
    ASSERT_EQ(Records().size(), 2u);
    const PerfFrameRecord& r = Records()[1];
    EXPECT_EQ(r.phase, c.expected) << c.t_s << " s, " << c.render_ms << " ms, phase " << c.provider_phase;
    EXPECT_NEAR(r.t_s, c.t_s, 1e-9);
    EXPECT_NEAR(r.render_ms, c.render_ms, 1e-6);
  }
}

TEST_F(TelemetryTest, RecordDrainsAccumulatorsOfItsFrame) {
  Enable();
  // The fields set here are phase 3, guest dt 16.5 ms, elapsed 12.25 s and guest frame 77. The
  // record copies them as phase, g_dt_ms, g_elapsed_s and g_frame.
  fake_sample = {3, 16.5f, 12.25f, 77, 0};
  PerfSetPhaseProvider(&FakeProvider);
  Frame(0);
  // guest_ms takes the last interval (17). guest_capture_ms sums the second arguments (1 + 0.5 =
  // 1.5), and wait_gpu_ms sums the third (2 + 3 = 5).
  PerfAddRenderFrame(20, 1, 2);
  PerfAddRenderFrame(17, 0.5, 3);
  PerfAddPaceWait(4);
  PerfAddSwapPhase1(0.25);
  PerfAddShaderCompile(2);
  PerfAddShaderCompile(1);
  PerfAddPsoCreate(5);
  // Reason 1 adds 2 ms to wait_ms[1], and both waits raise the render_waits total to 2.
  PerfAddRenderWait(1, 2, true);
  PerfAddRenderWait(6, 50, true);  // no such reason: counted, no time
  // A wait flagged false lands in the frame's glock_bg_ms. The one flagged true shows only in the
  // glock_title_ns total, as 9,000,000 ns.
  PerfAddD3dLockWait(1.5, false);
  PerfAddD3dLockWait(9, true);
  PerfAddDiscRead(2048, 0.75);
  // true is a write and false a read, as z_write_ms 1.25 and z_read_ms 0.5 show.
  PerfAddZDriveIo(true, 512, 1.25);
  PerfAddZDriveIo(false, 256, 0.5);
  PerfAddContigAlloc(4096);
  PerfFrameStats stats;
  stats.draw_ms = 3;
  stats.gpu_ms = 6;
  stats.draws = 120;
  stats.raw_draws = 90;
  stats.vertices = 36000;
  stats.upload_bytes = 1 << 20;
  stats.upload_overflows = 2;
  stats.textures = 40;
  stats.window_width = 1280;
  stats.window_height = 720;
  stats.render_scale = 1.5f;
  Frame(18, stats);

  const PerfFrameRecord& r = Records()[1];
  EXPECT_EQ(r.frame, 1u);
  EXPECT_EQ(r.phase, 3);
  EXPECT_DOUBLE_EQ(r.guest_ms, 17);  // the last interval, not a sum
  EXPECT_DOUBLE_EQ(r.guest_capture_ms, 1.5);
  EXPECT_DOUBLE_EQ(r.wait_gpu_ms, 5);
  EXPECT_DOUBLE_EQ(r.pace_ms, 4);
  EXPECT_DOUBLE_EQ(r.swap_phase1_ms, 0.25);
  EXPECT_DOUBLE_EQ(r.compile_ms, 3);
  EXPECT_EQ(r.shaders, 2u);
  EXPECT_DOUBLE_EQ(r.pso_ms, 5);
  EXPECT_EQ(r.psos, 1u);
  EXPECT_DOUBLE_EQ(r.wait_ms[1], 2);
  EXPECT_DOUBLE_EQ(r.glock_bg_ms, 1.5);
  EXPECT_DOUBLE_EQ(r.disc_ms, 0.75);
  EXPECT_DOUBLE_EQ(r.z_write_ms, 1.25);
  EXPECT_DOUBLE_EQ(r.z_read_ms, 0.5);
  EXPECT_EQ(r.contig_alloc_bytes, 4096u);
  EXPECT_DOUBLE_EQ(r.draw_ms, 3);
  EXPECT_DOUBLE_EQ(r.gpu_ms, 6);
  EXPECT_EQ(r.draws, 120u);
  EXPECT_EQ(r.raw_draws, 90u);
  EXPECT_EQ(r.vertices, 36000u);
  EXPECT_EQ(r.g_dt_ms, 16.5f);
  EXPECT_EQ(r.g_elapsed_s, 12.25f);
  EXPECT_EQ(r.g_frame, 77u);

  // Totals are not drained by the record. The overflow count, window size and scale from the stats
  // are kept on the frame state.
  const PerfState& s = GetPerfState();
  EXPECT_EQ(s.totals.render_waits.load(), 2u);
  EXPECT_EQ(s.totals.wait_ns[1].load(), 2'000'000u);
  EXPECT_EQ(s.totals.glock_title_ns.load(), 9'000'000u);
  EXPECT_EQ(s.frame.upload_overflows, 2u);
  EXPECT_EQ(s.frame.window_width, 1280u);
  EXPECT_EQ(s.frame.render_scale, 1.5f);

  Frame(16);  // the next record starts from zero
  const PerfFrameRecord& next = Records()[2];
  EXPECT_EQ(next.guest_ms, 0);
  EXPECT_EQ(next.compile_ms, 0);
  EXPECT_EQ(next.shaders, 0u);
  EXPECT_EQ(next.contig_alloc_bytes, 0u);
}

TEST_F(TelemetryTest, RunningFiguresOfAudioAndDisc) {
  Enable();
  // The depth start is 4, not the first call's 0. The peak is 4 and the final depth is 2. The
  // minimum queued count is 1, render time is 100 + 300 + 200 = 600 us with a maximum of 300, and
  // there is one underrun and 2 glitches.
  PerfAddAudioBlock(100, 3, 0, false, 0);
  PerfAddAudioBlock(300, 1, 4, true, 2);
  PerfAddAudioBlock(200, 2, 2, false, 0);
  const PerfTotals& t = GetPerfState().totals;
  EXPECT_EQ(t.audio_depth_start.load(), 4u);
  EXPECT_EQ(t.audio_depth_peak.load(), 4u);
  EXPECT_EQ(t.audio_depth_final.load(), 2u);
  EXPECT_EQ(t.audio_queued_min.load(), 1u);
  EXPECT_EQ(t.audio_blocks.load(), 3u);
  EXPECT_EQ(t.audio_render_us.load(), 600u);
  EXPECT_EQ(t.audio_render_us_max.load(), 300u);
  EXPECT_EQ(t.audio_underruns.load(), 1u);
  EXPECT_EQ(t.audio_glitches.load(), 2u);

  // One read past kPerfMaxDiscSamples. The read count and byte total keep growing, but the sample
  // list stops at its cap.
  for (size_t i = 0; i < kPerfMaxDiscSamples + 1; ++i) PerfAddDiscRead(1, 0.001);
  EXPECT_EQ(t.disc_reads.load(), kPerfMaxDiscSamples + 1);
  EXPECT_EQ(t.disc_bytes.load(), kPerfMaxDiscSamples + 1);
  EXPECT_EQ(GetPerfState().disc_samples_us.size(), kPerfMaxDiscSamples);
}

TEST_F(TelemetryTest, ThreadRegistersOnce) {
  Enable();
  PerfRegisterTitleThread();
  // A second thread's registration must not replace the first, so the clock id stays the first
  // caller's. The render thread slot stays unregistered.
  platform::ThreadCpuClock first = GetPerfState().title_thread.clock;
  std::thread other([] { PerfRegisterTitleThread(); });
  other.join();
  EXPECT_TRUE(GetPerfState().title_thread.registered.load());
  EXPECT_EQ(GetPerfState().title_thread.clock.id, first.id);
  EXPECT_FALSE(GetPerfState().render_thread.registered.load());
}

// Many threads feed the counters while the render thread drains them into
// records: nothing is lost or counted twice.
TEST_F(TelemetryTest, ConcurrentUpdatesFromSeveralThreadsAddUp) {
  Enable();
  PerfSetPhaseProvider(&FakeProvider);
  constexpr int kThreads = 6;
  constexpr int kCalls = 20000;
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::vector<std::thread> feeders;
  for (int t = 0; t < kThreads; ++t) {
    feeders.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kCalls; ++i) {
        PerfAddShaderCompile(0.5);
        PerfAddContigAlloc(3);
        // Reasons cycle through 0 to 5, all valid slots of wait_ms, so every 0.25 ms wait lands in
        // some record.
        PerfAddRenderWait(static_cast<uint8_t>(i % 6), 0.25, true);
        // Every call uses a distinct value, so the largest, 0.001 * (total_calls - 1) ms, must win
        // as glock_bg_max_ns. Voice counts likewise peak at total_calls - 1.
        PerfAddD3dLockWait(0.001 * (t * kCalls + i), false);
        PerfNoteActiveVoices(static_cast<uint32_t>(t * kCalls + i));
        // Queued counts run from kCalls down to 1, so the minimum must be 1.
        PerfAddAudioBlock(1, static_cast<uint32_t>(kCalls - i), 3, false, 0);
        // Every 64th call reads: ceil(20000 / 64) = 313 per thread, 1878 in all. The expectations
        // need every one of them kept as a sample.
        if (i % 64 == 0) PerfAddDiscRead(1, 0.01);
        // Called on every iteration from many threads at once. The render slot must end up
        // registered.
        PerfRegisterRenderThread();
      }
      done.fetch_add(1);
    });
  }
  std::thread render([&] {
    while (!go.load()) std::this_thread::yield();
    // Records are cut while the feeders are still writing, so the counters are drained mid-update.
    while (done.load() < kThreads) {
      PerfRecordFrame({});
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    PerfRecordFrame({});  // drains what the feeders added last
  });
  go.store(true);
  for (std::thread& f : feeders) f.join();
  render.join();

  const uint64_t total_calls = uint64_t{kThreads} * kCalls;
  uint64_t shaders = 0, contig = 0;
  double compile_ms = 0, wait_ms = 0;
  // The per-record sums must equal the call counts exactly, so each increment was drained into
  // exactly one record.
  for (const PerfFrameRecord& r : Records()) {
    shaders += r.shaders;
    contig += r.contig_alloc_bytes;
    compile_ms += r.compile_ms;
    for (double w : r.wait_ms) wait_ms += w;
  }
  const PerfState& s = GetPerfState();
  EXPECT_EQ(shaders, total_calls);
  EXPECT_EQ(contig, total_calls * 3);
  EXPECT_NEAR(compile_ms, total_calls * 0.5, 1e-6);
  EXPECT_NEAR(wait_ms, total_calls * 0.25, 1e-6);
  EXPECT_EQ(s.totals.compile_count.load(), total_calls);
  // 0.5 ms is 500,000 ns, so 120,000 calls total 60,000,000,000 ns.
  EXPECT_EQ(s.totals.compile_ns.load(), total_calls * 500'000);
  EXPECT_EQ(s.totals.contig_allocs.load(), total_calls);
  EXPECT_EQ(s.totals.render_waits.load(), total_calls);
  EXPECT_EQ(s.totals.active_voices_peak.load(), total_calls - 1);
  EXPECT_EQ(s.totals.glock_bg_max_ns.load(), PerfMsToNs(0.001 * (total_calls - 1)));
  EXPECT_EQ(s.totals.audio_blocks.load(), total_calls);
  EXPECT_EQ(s.totals.audio_queued_min.load(), 1u);
  EXPECT_EQ(s.totals.disc_reads.load(), uint64_t{kThreads} * ((kCalls + 63) / 64));
  EXPECT_EQ(s.disc_samples_us.size(), s.totals.disc_reads.load());
  EXPECT_TRUE(s.render_thread.registered.load());
  // Frame numbers run 0, 1, 2 and on without gaps.
  for (size_t i = 0; i < Records().size(); ++i) ASSERT_EQ(Records()[i].frame, i);
}

}  // namespace
}  // namespace telemetry_test
