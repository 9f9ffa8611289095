/*
 * Covers audio output. MixDownToDevice turns 6-channel source frames into device frames through a
 * matrix with one row of six weights per device channel, then a volume. CaptureAudioOutput queues
 * submitted blocks, drains them on request and records what the device would receive.
 * OpenSdlAudioOutput is steered through SDL environment variables: an unknown driver fails, the
 * disk driver writes played samples to a file, and a missing ALSA card must fail quietly. Identity
 * and Block build matrices and test signals for these.
 */
#include "platform/audio/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::AudioDeviceInfo;
using platform::CaptureAudioOutput;

// Returns a matrix of channels rows by 6 columns, with 1 where a device channel matches a source
// channel; device channels past the sixth stay silent.
std::vector<float> Identity(uint32_t channels) {
  std::vector<float> m(channels * 6, 0.0f);
  for (uint32_t i = 0; i < std::min<uint32_t>(channels, 6); ++i) m[i * 6 + i] = 1.0f;
  return m;
}

// Fills frames × 6 samples with a ramp of (i % 97) / 97 times scale, so every block starts with a
// 0 sample and repeats only every 97 samples.
std::vector<float> Block(uint32_t frames, float scale) {
  std::vector<float> samples(frames * 6);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = scale * static_cast<float>(i % 97) / 97.0f;
  return samples;
}

// The left row takes 1×c0 + 0.5×c2 + 0.25×c4, and the right row takes 1×c1 + 0.5×c2 + 0.25×c5. For
// the first frame, left is (1 + 1.5 + 1.25) × 0.5 = 1.875. Output is appended after the existing
// 42.
TEST(AudioMixDownTest, MatrixAndVolumeGiveDeviceSamples) {
  const float in[12] = {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6};
  const std::vector<float> stereo = {1, 0, 0.5f, 0, 0.25f, 0, 0, 1, 0.5f, 0, 0, 0.25f};
  std::vector<float> out = {42.0f};
  platform::MixDownToDevice(in, 2, stereo, 2, 0.5f, out);
  const std::vector<float> expected = {42.0f, (1 + 1.5f + 1.25f) * 0.5f, (2 + 1.5f + 1.5f) * 0.5f,
                                       -(1 + 1.5f + 1.25f) * 0.5f, -(2 + 1.5f + 1.5f) * 0.5f};
  EXPECT_EQ(out, expected);

  // A matrix too small for the device gives silence, not a read past it.
  out.clear();
  // Twelve weights cannot fill six device rows, which need 36, so the two frames come out as 12
  // zeros.
  platform::MixDownToDevice(in, 2, stereo, 6, 1.0f, out);
  EXPECT_EQ(out, std::vector<float>(12, 0.0f));
}

TEST(CaptureAudioOutputTest, QueuesUntilDrainedAndRecordsWhatTheDeviceGets) {
  CaptureAudioOutput capture(AudioDeviceInfo{6, 0x3F});
  capture.SetOutputMatrix(Identity(6));
  const std::vector<float> block = Block(480, 1.0f);
  // Two submissions queue two buffers. Drain(1) takes one. Waiting takes none until
  // SetDrainOnWait(true). LoseDevice then flips DeviceLost. The snapshot must hold both blocks; it
  // is compared with the first block only.
  capture.Submit(block.data(), 480);
  capture.Submit(block.data(), 480);
  EXPECT_EQ(capture.BuffersQueued(), 2u);
  capture.Drain(1);
  EXPECT_EQ(capture.BuffersQueued(), 1u);
  capture.WaitForBufferEnd(15);
  EXPECT_EQ(capture.BuffersQueued(), 1u);
  capture.SetDrainOnWait(true);
  capture.WaitForBufferEnd(15);
  EXPECT_EQ(capture.BuffersQueued(), 0u);
  EXPECT_FALSE(capture.DeviceLost());
  capture.LoseDevice();
  EXPECT_TRUE(capture.DeviceLost());
  const CaptureAudioOutput::Record r = capture.Snapshot();
  ASSERT_EQ(r.samples.size(), 2u * block.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(), r.samples.begin()));
}

TEST(SdlAudioOutputTest, WithoutADriverThereIsNoOutput) {
  // Naming a driver SDL does not have must make opening return null rather than fall back to
  // another driver.
  test_support::ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  EXPECT_EQ(platform::OpenSdlAudioOutput(), nullptr);
}

// SDL's disk driver writes what the device plays to a file: the queued
// blocks come back exactly.
TEST(SdlAudioOutputTest, DiskDriverPlaysTheQueuedBlocksExactly) {
  // The expected samples are each block scaled by the 0.5 volume, since the identity matrix passes
  // all six channels through. The inner scope destroys the output, releasing SDL, before the file
  // is read.
  test_support::TempDir dir;
  const std::string file = (dir / "out.raw").string();
  std::vector<float> played;
  std::vector<float> expected;
  {
    test_support::ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    test_support::ScopedEnv out("SDL_DISKAUDIOFILE", file);
    test_support::ScopedEnv delay("SDL_DISKAUDIODELAY", "1");
    std::unique_ptr<platform::AudioOutput> output = platform::OpenSdlAudioOutput();
    ASSERT_NE(output, nullptr);
    const AudioDeviceInfo device = output->Device();
    ASSERT_EQ(device.channels, 6u);
    EXPECT_EQ(device.channel_mask, 0x3Fu);
    output->SetOutputMatrix(Identity(6));
    output->SetVolume(0.5f);
    for (int b = 0; b < 3; ++b) {
      const std::vector<float> block = Block(480, static_cast<float>(b + 1));
      output->Submit(block.data(), 480);
      for (float v : block) expected.push_back(v * 0.5f);
    }
    EXPECT_EQ(output->BuffersQueued(), 3u);
    output->Start();
    // Bounded wait for the device thread to take the queue; not a timing check.
    for (int i = 0; i < 1000 && output->BuffersQueued() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(output->BuffersQueued(), 0u);
    EXPECT_FALSE(output->DeviceLost());
  }
  // The device plays silence while paused, so the blocks start after the
  // leading zeros (the first sample of each block is itself 0).
  const std::string bytes = test_support::ReadFile(file);
  std::vector<float> file_samples(bytes.size() / sizeof(float));
  std::memcpy(file_samples.data(), bytes.data(), file_samples.size() * sizeof(float));
  const auto first = std::find_if(file_samples.begin(), file_samples.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(first, file_samples.end());
  // The first block's first sample is 0, so the block starts one sample before the first non-zero
  // value. The result must fall on a 6-channel frame boundary.
  const size_t start = static_cast<size_t>(first - file_samples.begin()) - 1;
  ASSERT_EQ(start % 6, 0u);
  ASSERT_GE(file_samples.size() - start, expected.size());
  played.assign(file_samples.begin() + static_cast<ptrdiff_t>(start),
                file_samples.begin() + static_cast<ptrdiff_t>(start + expected.size()));
  EXPECT_EQ(played, expected);
}

}  // namespace

// Without a sound device the output is reopened about once a second; ALSA's
// own complaints about the missing card must not reach the terminal.
TEST(SdlAudioOutputTest, AMissingDeviceWritesNothingToStderr) {
  // ALSA is pointed at card index 97; opening must return null on each of two attempts without any
  // "ALSA lib" line reaching stderr.
  test_support::ScopedEnv driver("SDL_AUDIODRIVER", "alsa");
  test_support::ScopedEnv device("AUDIODEV", "hw:97");
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::internal::CaptureStderr();
    std::unique_ptr<platform::AudioOutput> output = platform::OpenSdlAudioOutput();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
  }
}
