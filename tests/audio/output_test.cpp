/*
 * Checks the audio output layer: clamped setters and their dirty flags, the speaker layout and
 * down-mix matrix chosen for each mode and device, opening through a replaceable opener, the
 * queued playback loop, and the timed silent cycle used when no device opens. Device tests install
 * an opener that builds a CaptureAudioOutput and keep a raw pointer to it, so they can read what
 * was submitted, drain buffers or drop the device. Playback runs in the order CreateXAudio2,
 * BeginPlayback, repeated PlaybackPass calls, then EndPlayback.
 */
#include "audio/output.h"

#include <gtest/gtest.h>

#include "audio/dsound_exports.h"
#include "audio/dsound_module.h"
#include "audio/output_settings.h"
#include "tests/audio/audio_fixture.h"

namespace {

using namespace audio;
using platform::CaptureAudioOutput;

class OutputTest : public audio_test::AudioTest {
 protected:
  // Puts the SDL opener back so that a capture opener never runs in a later test, since its lambda
  // refers to a local of OpenCapture that no longer exists.
  void TearDown() override { SetAudioOutputOpener(platform::OpenSdlAudioOutput); }

  // Opens a capture device and keeps a pointer to it.
  CaptureAudioOutput* OpenCapture(OutputVoices& voices, uint32_t channels, uint32_t mask) {
    CaptureAudioOutput* capture = nullptr;
    // The lambda writes the device pointer into capture by reference, so it must only run inside
    // the CreateXAudio2 call below. If the opener is never called, the function returns nullptr.
    SetAudioOutputOpener([&capture, channels, mask] {
      auto output = std::make_unique<CaptureAudioOutput>(platform::AudioDeviceInfo{channels, mask});
      capture = output.get();
      return output;
    });
    CreateXAudio2(voices);
    return capture;
  }
};

TEST_F(OutputTest, SettersClampAndMarkDirty) {
  TakeVolumeDirty();
  SetMasterVolume(1.5f);
  EXPECT_EQ(ReadOutputSettings().master_volume, 1.0f);
  SetMasterVolume(-0.2f);
  EXPECT_EQ(ReadOutputSettings().master_volume, 0.0f);
  EXPECT_TRUE(TakeVolumeDirty());
  SetMasterVolume(0.0f);  // same value: still reapplied
  EXPECT_TRUE(TakeVolumeDirty());

  SetAudioMute(false);  // unchanged
  EXPECT_FALSE(TakeVolumeDirty());
  SetMasterVolume(0.75f);
  SetFocusMute(true);
  // Focus mute forces the gain to 0 without touching the stored volume, so clearing it brings back
  // the 0.75 set above.
  EXPECT_EQ(OutputGain(), 0.0f);
  SetFocusMute(false);
  EXPECT_EQ(OutputGain(), 0.75f);

  // Only a real change of mode, as from 0 to 2, marks the layout dirty.
  SetAudioOutputMode(0);
  EXPECT_FALSE(TakeLayoutDirty());
  SetAudioOutputMode(2);
  EXPECT_TRUE(TakeLayoutDirty());
}

TEST_F(OutputTest, LayoutDecisions) {
  // Matrices are row-major, with one row per output channel and six source columns in the order
  // FL, FR, C, LFE, BL, BR. Each stereo row takes its front channel, 0.707 of the centre and 0.707
  // of its own back channel, and drops LFE.
  const std::vector<float> stereo = {1, 0, 0.707f, 0, 0.707f, 0, 0, 1, 0.707f, 0, 0, 0.707f};
  // A single mono row: half of each front, 0.707 of the centre, and 0.3535 (half of 0.707) of each
  // back.
  const std::vector<float> mono_row = {0.5f, 0.5f, 0.707f, 0, 0.3535f, 0.3535f};
  auto identity = [](uint32_t n) {
    std::vector<float> m(n * 6, 0.0f);
    for (uint32_t i = 0; i < 6; ++i) m[i * 6 + i] = 1.0f;
    return m;
  };
  auto pad = [](std::vector<float> rows, uint32_t n) {
    rows.resize(n * 6, 0.0f);
    return rows;
  };
  std::vector<float> side = pad({}, 6);
  for (uint32_t i = 0; i < 4; ++i) side[i * 6 + i] = 1.0f;
  side[4 * 6 + 4] = side[5 * 6 + 5] = 1.0f;
  std::vector<float> mono_on_six = pad(mono_row, 6);
  // Inserting the row at index 6 makes row 1 a copy of row 0, and trimming back to 36 entries
  // leaves the other four outputs silent.
  mono_on_six.insert(mono_on_six.begin() + 6, mono_row.begin(), mono_row.end());
  mono_on_six.resize(36);

  struct Case {
    const char* name;
    int32_t mode;
    uint32_t channels, mask;
    bool surround, mono;
    std::vector<float> matrix;
  } cases[] = {
      {"stereo, mask 0", 0, 2, 0, false, false, stereo},
      {"5.1 auto", 0, 6, 0x3F, true, false, identity(6)},
      {"7.1 auto", 0, 8, 0x63F, true, false, identity(8)},
      {"side pair", 0, 6, 0x60F, true, false, side},
      {"forced 5.1 on stereo", 2, 2, 0x3, true, false, stereo},
      {"mono on 5.1", 3, 6, 0x3F, false, true, mono_on_six},
      {"one channel", 0, 1, 0x4, false, false, mono_row},
      {"forced stereo on 5.1", 1, 6, 0x3F, false, false, pad(stereo, 6)},
  };
  // The flags and the matrix are decided separately. Forced 5.1 on a stereo device reports
  // surround yet uses the stereo rows. A one-channel device gets the mono row without the mono
  // flag. Forced stereo on six channels fills only the first two rows.
  for (const Case& c : cases) {
    const OutputLayout layout = DecideOutputLayout(c.mode, c.channels, c.mask);
    EXPECT_EQ(layout.surround, c.surround) << c.name;
    EXPECT_EQ(layout.mono, c.mono) << c.name;
    EXPECT_EQ(layout.matrix, c.matrix) << c.name;
  }
}

TEST_F(OutputTest, OpeningAppliesLayoutAndVolume) {
  SetMasterVolume(0.5f);
  SetAudioOutputMode(2);
  OutputVoices voices;
  CaptureAudioOutput* capture = OpenCapture(voices, 2, 0);
  ASSERT_TRUE(voices.ok);
  EXPECT_TRUE(IsSurroundOutput());
  EXPECT_FALSE(IsMonoOutput());
  const CaptureAudioOutput::Record r = capture->Snapshot();
  // 12 entries are two output rows of six sources: the stereo down-mix used when 5.1 is forced
  // onto a two-channel device.
  EXPECT_EQ(r.matrix.size(), 12u);
  EXPECT_EQ(r.volumes, std::vector<float>{0.5f});
  // Opening applies the pending volume itself and consumes the flag, so no pass sets it a second
  // time.
  EXPECT_FALSE(TakeVolumeDirty());

  SetAudioOutputOpener([] { return nullptr; });
  OutputVoices none;
  CreateXAudio2(none);
  EXPECT_FALSE(none.ok);
}

TEST_F(OutputTest, PlaybackQueuesMixedBlocksExactly) {
  OutputVoices voices;
  CaptureAudioOutput* capture = OpenCapture(voices, 2, 0x3);
  ASSERT_TRUE(voices.ok);
  PlaybackState state;
  BeginPlayback(voices, state);
  uint32_t calls = 0;
  const MixCallback mix = [&calls](float* out, uint32_t frames) {
    // Every block is 480 frames of six interleaved sources, whatever the device's channel count;
    // each frame holds (k + 1) / 8 in source k.
    ASSERT_EQ(frames, 480u);
    for (uint32_t i = 0; i < frames; ++i) {
      for (uint32_t k = 0; k < 6; ++k) out[6 * i + k] = static_cast<float>(k + 1) / 8.0f;
    }
    ++calls;
  };
  for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(PlaybackPass(voices, state, mix));
  // Three buffers fill the queue; the fourth pass waits on the buffer event.
  CaptureAudioOutput::Record r = capture->Snapshot();
  EXPECT_TRUE(r.started);
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(r.submitted, 3u);
  EXPECT_EQ(r.waits, 1u);
  ASSERT_EQ(r.samples.size(), 3u * 480 * 2);
  // Stereo down-mix of FL 1/8, FR 2/8, C 3/8, LFE, BL 5/8, BR 6/8.
  EXPECT_EQ(r.samples[0], 0.125f + 0.707f * 0.375f + 0.707f * 0.625f);
  EXPECT_EQ(r.samples[1], 0.25f + 0.707f * 0.375f + 0.707f * 0.75f);

  // Mute reaches the device and the mixer keeps running.
  SetAudioMute(true);
  capture->Drain(1);
  ASSERT_TRUE(PlaybackPass(voices, state, mix));
  r = capture->Snapshot();
  EXPECT_EQ(r.volumes.back(), 0.0f);
  EXPECT_EQ(calls, 4u);
  // The mixer still ran, as calls shows, yet the submitted block is silent and the device volume
  // is 0.
  EXPECT_EQ(r.samples.back(), 0.0f);
  SetAudioMute(false);
  ASSERT_TRUE(PlaybackPass(voices, state, mix));
  EXPECT_EQ(capture->Snapshot().volumes.back(), 1.0f);
}

TEST_F(OutputTest, StarvedPassesGrowTheQueueTarget) {
  OutputVoices voices;
  CaptureAudioOutput* capture = OpenCapture(voices, 6, 0x3F);
  PlaybackState state;
  BeginPlayback(voices, state);
  const MixCallback mix = [](float*, uint32_t) {};
  EXPECT_TRUE(PlaybackPass(voices, state, mix));  // nothing submitted yet: not starved
  EXPECT_EQ(state.target, 3u);
  // Draining every buffer starves the queue, and each starved pass raises the target by one, so
  // three passes take it from 3 to 6.
  for (int starvation = 0; starvation < 3; ++starvation) {
    capture->Drain(100);
    EXPECT_TRUE(PlaybackPass(voices, state, mix));
  }
  EXPECT_EQ(state.target, 6u);
  // Ten more starved passes would reach 16, but the target stops growing at 10.
  for (int starvation = 0; starvation < 10; ++starvation) {
    capture->Drain(100);
    PlaybackPass(voices, state, mix);
  }
  EXPECT_EQ(state.target, 10u);
}

TEST_F(OutputTest, LayoutChangesApplyAtTheNextPass) {
  OutputVoices voices;
  CaptureAudioOutput* capture = OpenCapture(voices, 6, 0x3F);
  PlaybackState state;
  BeginPlayback(voices, state);
  const MixCallback mix = [](float*, uint32_t) {};
  PlaybackPass(voices, state, mix);
  EXPECT_EQ(capture->Snapshot().matrix_sets, 1u);
  SetAudioOutputMode(0);  // unchanged
  PlaybackPass(voices, state, mix);
  EXPECT_EQ(capture->Snapshot().matrix_sets, 1u);
  // Mode 3 on this 5.1 device is the mono case from LayoutDecisions, so this pass sets a second
  // matrix and turns the mono flag on.
  SetAudioOutputMode(3);
  PlaybackPass(voices, state, mix);
  EXPECT_EQ(capture->Snapshot().matrix_sets, 2u);
  EXPECT_TRUE(IsMonoOutput());
}

TEST_F(OutputTest, LostDeviceEndsPlayback) {
  OutputVoices voices;
  CaptureAudioOutput* capture = OpenCapture(voices, 2, 0x3);
  PlaybackState state;
  BeginPlayback(voices, state);
  capture->LoseDevice();
  EXPECT_FALSE(PlaybackPass(voices, state, [](float*, uint32_t) {}));
  EndPlayback(voices, state);
  EXPECT_FALSE(voices.ok);
  EXPECT_EQ(voices.output, nullptr);
  EXPECT_TRUE(state.ring.empty());
}

TEST_F(OutputTest, SilentCycleMixesOneSecondInRealTimeAndCatchesUp) {
  int64_t now = 0;
  std::vector<int64_t> call_times;
  // A fake nanosecond clock: the first function reads it and the second sleeps by advancing it.
  // The cycle therefore runs at once while its pacing is checked exactly.
  const SilentClock clock{[&now] { return now; }, [&now](int64_t ns) { now += ns; }};
  RunSilentCycle([&](float*, uint32_t frames) { call_times.push_back(now); }, clock);
  ASSERT_EQ(call_times.size(), 100u);
  for (size_t i = 1; i < call_times.size(); ++i) {
    // Block i is due at i × 10 ms and must be mixed after that and within 2 ms, so 100 blocks of
    // 10 ms fill one second.
    EXPECT_GT(call_times[i], static_cast<int64_t>(i) * 10'000'000);
    EXPECT_LE(call_times[i], static_cast<int64_t>(i) * 10'000'000 + 2'000'000);
  }

  // A thread that wakes late makes up the missed blocks at once.
  int64_t late = 0;
  uint32_t sleeps = 0;
  uint32_t calls = 0;
  // Each sleep jumps 500 ms whatever it asked for, leaving 50 blocks overdue. Those are mixed back
  // to back, so two sleeps cover all 100 blocks.
  const SilentClock slow{[&late] { return late; }, [&late, &sleeps](int64_t) {
                           late += 500'000'000;
                           ++sleeps;
                         }};
  RunSilentCycle([&calls](float*, uint32_t) { ++calls; }, slow);
  EXPECT_EQ(calls, 100u);
  EXPECT_EQ(sleeps, 2u);
}

TEST_F(OutputTest, GameSoundReachesTheDeviceExactly) {
  MarkStartedForTest();
  auto call = [this](void (*routine)(X86Context&, unsigned char*), std::initializer_list<uint32_t> args) {
    PushCall(0x4000, args);
    routine(ctx, mem());
    return ctx.eax;
  };
  // A mono 16-bit buffer of 960 frames, made, filled and played by the game.
  const uint32_t description = GuestBytes({36, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x07, 0, 0}, 24);
  const uint32_t words = GuestBytes({}, 32);
  ASSERT_EQ(call(sub_004A52BC, {description, words}), 0u);
  const uint32_t buffer = kernel::ReadGuestU32(words);
  ASSERT_EQ(call(sub_004A1D7A, {buffer, 0, 1920, words + 8, words + 12, 0, 0, 0}), 0u);
  std::vector<int16_t> samples(960);
  // Values step by 16 from -16000 to 16000, so none clip and each converts to float exactly.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37 % 2001) * 16 - 16000);
  // The second routine stored a data pointer at words + 8; 1920 bytes is the 960 16-bit samples.
  kernel::CopyToGuest(kernel::ReadGuestU32(words + 8), samples.data(), 1920);
  ASSERT_EQ(call(sub_004A1C3E, {buffer, 0, 0, 0}), 0u);

  OutputVoices voices;
  CaptureAudioOutput* capture = OpenCapture(voices, 2, 0x3);
  PlaybackState state;
  BeginPlayback(voices, state);
  ASSERT_TRUE(PlaybackPass(voices, state, MixVoices));
  ASSERT_TRUE(PlaybackPass(voices, state, MixVoices));
  const CaptureAudioOutput::Record r = capture->Snapshot();
  ASSERT_EQ(r.samples.size(), 960u * 2);
  // Creation flags 0 give the voice a headroom of -6 dB.
  const float gain = MillibelsToGain(-600);
  for (size_t i = 0; i < 960; ++i) {
    // Each 16-bit sample scales by 1/32768 and then by the headroom gain, giving the same value on
    // left and right.
    const float expected = gain * (static_cast<float>(samples[i]) * (1.0f / 32768.0f));
    ASSERT_EQ(r.samples[2 * i], expected) << i;
    ASSERT_EQ(r.samples[2 * i + 1], expected) << i;
  }
}

}  // namespace
