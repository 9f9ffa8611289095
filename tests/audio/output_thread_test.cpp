#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/output.h"
#include "audio/output_settings.h"

namespace {

// The output thread runs for the life of the process: one test per process.
TEST(AudioOutputThreadTest, WithoutAnOutputTheMixerStillRuns) {
  audio::SetAudioOutputOpener([] { return nullptr; });
  static auto* calls = new std::atomic<uint32_t>(0);
  audio::StartAudioOutput([](float* out, uint32_t frames) {
    EXPECT_EQ(frames, 480u);
    out[0] = 0.0f;
    calls->fetch_add(1);
  });
  // Generous bound: only that calls arrive is checked, not their pace.
  for (int i = 0; i < 1000 && calls->load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(calls->load(), 3u);
}

}  // namespace
