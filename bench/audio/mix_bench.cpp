// One mixer call of 480 frames (10 ms) over a typical voice set, against the
// 10 ms real-time deadline of the audio thread: 16-bit PCM at assorted rates,
// Xbox ADPCM, mono 3D voices with the inter-ear delay.

#include <benchmark/benchmark.h>

#include <time.h>

#include <vector>

#include "audio/mixer.h"
#include "audio/voices.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace {

constexpr uint32_t kDataBytes = 256 * 1024;

void SetUpVoices(uint32_t count) {
  kernel::ReserveGuestSpace();
  kernel::ResetGuestMemoryForTest();
  audio::ResetVoicesForTest();
  const uint32_t data = kernel::AllocateSystemMemory(kDataBytes, 16);
  std::vector<uint8_t> noise(kDataBytes);
  uint32_t x = 1;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  kernel::CopyToGuest(data, noise.data(), noise.size());
  for (uint32_t i = 0; i < count; ++i) {
    audio::GuestVoice& v = audio::AddVoice(0x1000 + 0x100 * i);
    v.channels = i % 4 == 0 ? 2 : 1;
    v.block_align = static_cast<uint16_t>(2 * v.channels);
    if (i % 3 == 0) v.format_tag = audio::kFormatXboxAdpcm;
    v.sample_rate = i % 2 ? 22050 : 44100;
    v.data_address = data;
    v.data_bytes = v.play_bytes = v.loop_bytes = kDataBytes;
    v.playing = 1;
    v.looping = 1;
    v.volume = 0.5f;
    if (v.channels == 1 && i % 2) {
      v.is_3d = 1;
      v.position_3d[0] = static_cast<float>(i) - 16.0f;
      v.position_3d[2] = 3.0f;
    }
  }
}

int64_t ThreadCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// "realtime_x": the audio mixed per second of the mixing thread's processor
// time (10 ms per call), so other work on a shared machine does not count.
void BM_MixVoices(benchmark::State& state) {
  SetUpVoices(static_cast<uint32_t>(state.range(0)));
  std::vector<float> out(480 * 6);
  int64_t cpu = 0;
  for (auto _ : state) {
    const int64_t start = ThreadCpuNs();
    audio::MixVoices(out.data(), 480);
    cpu += ThreadCpuNs() - start;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 480);
  state.counters["realtime_x"] = 0.010 * double(state.iterations()) / (double(cpu) / 1e9);
}
BENCHMARK(BM_MixVoices)->ArgName("voices")->Arg(1)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
