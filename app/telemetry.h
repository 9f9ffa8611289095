#pragma once

#include <cstdint>

// Performance telemetry: process-wide counters, timers and per-frame records
// that every subsystem feeds from any thread. Off unless XBE_PERF_LOG or
// "--perf-log" names an output path; the report is written at shut-down
// (app/perf_report.h). Gated calls return after one test of the enabled flag.

enum class GamePhase : uint8_t {
  kTitleMenu = 0,
  kFmv = 1,
  kLoadingTransition = 2,
  kGameplayActive = 3,
  kPaused = 4,
};

inline constexpr int kGamePhaseCount = 5;

// Name of a phase code; "unknown" for a code outside the table.
const char* GamePhaseName(uint8_t code);

// Filled by the title's phase provider; the phase sits in the first byte.
struct PerfPhaseSample {
  uint32_t phase;
  float g_dt_ms;
  float g_elapsed_s;
  uint32_t g_frame;
  uint32_t reserved;
};

using PerfPhaseProvider = void (*)(PerfPhaseSample& sample);

// Guest memory in use, sampled with the frames for the peaks. The kernel sits
// above telemetry: the start-up registers its figures as the provider.
struct PerfGuestMemory {
  uint32_t committed_virtual_pages = 0;
  uint32_t contiguous_pages = 0;
  uint32_t pool_pages = 0;
};
using PerfGuestMemoryProvider = PerfGuestMemory (*)();

// The renderer's figures for one presented frame.
struct PerfFrameStats {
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
  uint32_t draws = 0;
  uint32_t raw_draws = 0;  // draws that needed no CPU vertex conversion
  uint64_t vertices = 0;
  uint64_t upload_bytes = 0;
  uint32_t upload_overflows = 0;
  uint64_t upload_ring_bytes = 0;
  uint64_t upload_ring_peak_bytes = 0;
  uint32_t textures = 0;
  uint32_t targets = 0;
  uint32_t window_width = 0;
  uint32_t window_height = 0;
  float render_scale = 1.0f;
};

// Title-thread waits for a recorded batch, by reason (PerfAddRenderWait).
inline constexpr int kPerfWaitReasons = 6;

// Start-up: reads XBE_PERF_LOG and "--perf-log" and switches telemetry on
// when they name a path. Called once by the entry function.
void InitPerfTelemetry();

bool PerfTelemetryEnabled();

// Setters that store their values whether or not telemetry is on.
void PerfSetPhaseProvider(PerfPhaseProvider provider);
void PerfSetGuestMemoryProvider(PerfGuestMemoryProvider provider);
GamePhase PerfCurrentPhase();
void PerfSetShaderCacheEnabled(bool enabled);
void PerfSetAdapterInfo(const char* name, uint32_t vendor_id, uint32_t device_id, bool unified_memory,
                        uint64_t upload_ring_bytes);
void PerfSetBootPrewarm(double ms, uint32_t pipelines);

// Gated calls. Durations are milliseconds; negative or NaN count as 0.
void PerfCountMidFrameFlush();
void PerfCountCacheWrite(bool sync);
void PerfNoteGpuSlabs(uint32_t slabs, uint64_t slab_bytes, uint64_t allocations);
void PerfSetSyncInterval(uint32_t interval, bool vsync_pacing);
void PerfRegisterTitleThread();
void PerfRegisterRenderThread();
void PerfAddSwapPhase1(double ms);
void PerfAddPaceWait(double ms);
void PerfAddRenderFrame(double interval_ms, double capture_ms, double gpu_wait_ms);
void PerfAddD3dLockWait(double ms, bool on_title_thread);
void PerfAddRenderWait(uint8_t reason, double ms, bool counted);
void PerfAddShaderCompile(double ms);
void PerfCountShaderCacheHit();
void PerfAddPsoCreate(double ms);
void PerfCountPsoCacheHit();
void PerfRecordFrame(const PerfFrameStats& stats);
void PerfAddAudioBlock(uint32_t render_us, uint32_t queued_buffers, uint32_t queue_depth, bool starved,
                       uint32_t glitches);
void PerfNoteActiveVoices(uint32_t voices);
void PerfCountStreamPacket();
void PerfCountStreamUnderrun();
void PerfAddDiscRead(uint32_t bytes, double ms);
void PerfCountDiscCacheHit();
void PerfCountDiscCacheMiss();
void PerfAddDiscOsRead(uint32_t bytes, double ms);
void PerfAddZDriveIo(bool write, uint32_t bytes, double ms);
void PerfCountHddOtherOp();
void PerfAddContigAlloc(uint32_t bytes);
void PerfAddVirtualAlloc(uint32_t bytes);
