/*
 * Runs the audio output thread. StartAudioOutput launches AudioThread, which opens the device
 * through the replaceable opener, sets the device's channel matrix from DecideOutputLayout and its
 * volume from the settings, then repeats PlaybackPass until the device is lost. Each pass applies
 * any dirty layout or volume, raises the queue target after a starvation, and mixes one 480-frame
 * buffer into a ring slot before submitting it. With no device, RunSilentCycle keeps the mixer
 * running for about a second between reopen attempts.
 */
#include "audio/output.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <future>
#include <thread>

#include "base/log.h"
#include "app/telemetry.h"
#include "audio/output_settings.h"
#include "platform/thread/thread.h"

namespace audio {
namespace {

// The wait is the longest pause for a queued buffer to finish. The silent cycle is 100 blocks of
// 10 ms, polled in 2 ms sleeps. The masks name speaker bits of the device mask.
constexpr uint32_t kWaitMs = 15;
constexpr uint32_t kSilentBlocks = 100;
constexpr int64_t kBlockNs = 10'000'000;
constexpr int64_t kSilentSleepNs = 2'000'000;
constexpr uint32_t kMaskFrontFour = 0xF;
constexpr uint32_t kMaskBackPair = 0x30;
constexpr uint32_t kMaskSidePair = 0x600;
constexpr uint32_t kSideLeft = 0x200;
constexpr uint32_t kSideRight = 0x400;

// Never destroyed: the output thread outlives static destruction.
std::mutex& OpenerMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

AudioOutputOpener& Opener() {
  static auto* opener = new AudioOutputOpener(platform::OpenSdlAudioOutput);
  return *opener;
}

bool HasPair(uint32_t mask, uint32_t pair) { return (mask & pair) == pair; }

// Counts the mask bits below the speaker's bit, which gives that speaker's channel index on the
// device. For example, with mask 0x60F and kSideLeft 0x200, the bits below leave 0xF, so the index
// is 4; kSideRight 0x400 leaves 0x20F, so the index is 5.
uint32_t SpeakerIndex(uint32_t mask, uint32_t speaker) {
  return static_cast<uint32_t>(std::popcount(mask & (speaker - 1)));
}

// Rows at or past the device's channel count are dropped, so the two-row tables below shrink to
// one row on a one-channel device.
void SetEntry(OutputLayout& layout, uint32_t channels, uint32_t d, uint32_t s, float gain) {
  if (d < channels) layout.matrix[d * kSpeakerChannels + s] = gain;
}

void AudioThread(MixCallback callback, std::promise<int> started) {
  platform::UnpinCurrentThread();
  platform::SetCurrentThreadName("audio output");
  OutputVoices voices;
  CreateXAudio2(voices);
  // Signalled only after the first open attempt, so StartAudioOutput returns with the layout flags
  // and volume already applied whenever a device opened.
  started.set_value(1);
  if (!voices.ok) LogPrint(kLogError, "audio: XAudio2 unavailable, no sound");
  const SilentClock clock = SteadySilentClock();
  for (;;) {
    if (voices.ok) {
      PlaybackState state;
      BeginPlayback(voices, state);
      while (PlaybackPass(voices, state, callback)) {
      }
      EndPlayback(voices, state);
    } else {
      RunSilentCycle(callback, clock);
    }
    // Reached after a lost device or a silent second. A failed reopen keeps the thread in silent
    // cycles until a later attempt succeeds.
    OutputVoices fresh;
    CreateXAudio2(fresh);
    if (fresh.ok) {
      voices = std::move(fresh);
    } else {
      voices.ok = false;
    }
  }
}

}  // namespace

OutputLayout DecideOutputLayout(int32_t speaker_mode, uint32_t channels, uint32_t mask) {
  if (mask == 0 && channels == 2) mask = 0x3;
  OutputLayout layout;
  const bool surround_speakers = HasPair(mask, kMaskFrontFour) &&
                                 (HasPair(mask, kMaskBackPair) || HasPair(mask, kMaskSidePair));
  // Mode 0 follows the speakers, mode 2 forces surround, and any other mode turns it off. A forced
  // surround flag on a device without the surround pairs still gets the mono or stereo matrix
  // below.
  layout.surround = speaker_mode != 0 ? speaker_mode == 2 : surround_speakers;
  layout.mono = speaker_mode == 3;
  layout.matrix.assign(size_t{channels} * kSpeakerChannels, 0.0f);
  if (layout.surround && surround_speakers) {
    for (uint32_t c = 0; c < 4; ++c) SetEntry(layout, channels, c, c, 1.0f);
    if (HasPair(mask, kMaskBackPair)) {
      SetEntry(layout, channels, 4, 4, 1.0f);
      SetEntry(layout, channels, 5, 5, 1.0f);
    } else {
      // With no back pair, the side pair carries the back channels at their positions in the mask.
      SetEntry(layout, channels, SpeakerIndex(mask, kSideLeft), 4, 1.0f);
      SetEntry(layout, channels, SpeakerIndex(mask, kSideRight), 5, 1.0f);
    }
  } else if (layout.mono || channels == 1) {
    static const float kMono[6] = {0.5f, 0.5f, 0.707f, 0.0f, 0.3535f, 0.3535f};
    for (uint32_t d = 0; d < 2; ++d) {
      for (uint32_t s = 0; s < kSpeakerChannels; ++s) SetEntry(layout, channels, d, s, kMono[s]);
    }
  } else {
    static const float kStereo[2][6] = {{1.0f, 0.0f, 0.707f, 0.0f, 0.707f, 0.0f},
                                        {0.0f, 1.0f, 0.707f, 0.0f, 0.0f, 0.707f}};
    for (uint32_t d = 0; d < 2; ++d) {
      for (uint32_t s = 0; s < kSpeakerChannels; ++s) SetEntry(layout, channels, d, s, kStereo[d][s]);
    }
  }
  return layout;
}

void SetAudioOutputOpener(AudioOutputOpener opener) {
  std::lock_guard lock(OpenerMutex());
  Opener() = std::move(opener);
}

void ApplyOutputLayout(OutputVoices& voices) {
  const platform::AudioDeviceInfo device = voices.output->Device();
  const OutputLayout layout = DecideOutputLayout(SpeakerMode(), device.channels, device.channel_mask);
  StoreOutputFlags(layout.surround, layout.mono);
  voices.output->SetOutputMatrix(layout.matrix);
  LogPrint(kLogInfo, "audio: %s output, %u device channels",
           layout.mono ? "mono" : layout.surround ? "5.1" : "stereo", device.channels);
}

void CreateXAudio2(OutputVoices& out) {
  out = OutputVoices{};
  AudioOutputOpener opener;
  {
    std::lock_guard lock(OpenerMutex());
    opener = Opener();
  }
  std::unique_ptr<platform::AudioOutput> output = opener ? opener() : nullptr;
  if (output == nullptr || output->Device().channels == 0) return;
  out.output = std::move(output);
  ApplyOutputLayout(out);
  // Cleared before reading so that a setter racing with the opening is
  // applied again at the next pass.
  TakeVolumeDirty();
  out.output->SetVolume(OutputGain());
  out.ok = true;
}

void BeginPlayback(OutputVoices& voices, PlaybackState& state) {
  voices.output->Start();
  state.ring.assign(size_t{kOutputRingBuffers} * kOutputBufferFloats, 0.0f);
  state.target = kInitialQueueTarget;
  state.submitted = 0;
  state.last_glitches = 0;
}

bool PlaybackPass(OutputVoices& voices, PlaybackState& state, const MixCallback& callback) {
  platform::AudioOutput& output = *voices.output;
  if (output.DeviceLost()) return false;
  if (TakeLayoutDirty()) ApplyOutputLayout(voices);
  if (TakeVolumeDirty()) output.SetVolume(OutputGain());
  const uint32_t queued = output.BuffersQueued();
  // A starvation means the queue ran dry after playback began. Each one adds one 10 ms buffer to
  // the target, up to kMaxQueueTarget, and the target only resets at the next BeginPlayback.
  const bool starved = state.submitted > 0 && queued == 0;
  if (starved && state.target < kMaxQueueTarget) {
    LogPrint(kLogDebug, "audio: output starved, queueing %u ms", (state.target + 1) * 10);
    ++state.target;
  }
  if (queued >= state.target) {
    output.WaitForBufferEnd(kWaitMs);
    return true;
  }
  // A buffer is filled only while fewer than the target (at most ten) are queued, so with eleven
  // slots the slot being reused was submitted eleven buffers earlier.
  float* buffer = state.ring.data() + size_t{state.submitted % kOutputRingBuffers} * kOutputBufferFloats;
  if (PerfTelemetryEnabled()) {
    const auto start = std::chrono::steady_clock::now();
    callback(buffer, kOutputBufferFrames);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    uint32_t glitches = 0;
    // The glitch total is read on every tenth buffer. A total below the last reading counts as
    // zero new glitches.
    if (state.submitted % 10 == 0) {
      const uint32_t total = output.GlitchesSinceStart();
      glitches = total >= state.last_glitches ? total - state.last_glitches : 0;
      state.last_glitches = total;
    }
    PerfAddAudioBlock(static_cast<uint32_t>(us.count()), queued, state.target, starved, glitches);
  } else {
    callback(buffer, kOutputBufferFrames);
  }
  output.Submit(buffer, kOutputBufferFrames);
  ++state.submitted;
  return true;
}

void EndPlayback(OutputVoices& voices, PlaybackState& state) {
  state.ring.clear();
  state.ring.shrink_to_fit();
  voices = OutputVoices{};
  LogPrint(kLogInfo, "audio: output device lost, reopening");
}

void RunSilentCycle(const MixCallback& callback, const SilentClock& clock) {
  std::vector<float> buffer(kOutputBufferFloats, 0.0f);
  const int64_t t0 = clock.now_ns();
  for (uint32_t i = 0; i < kSilentBlocks; ++i) {
    while (clock.now_ns() - t0 <= int64_t{i} * kBlockNs) clock.sleep_ns(kSilentSleepNs);
    callback(buffer.data(), kOutputBufferFrames);
  }
}

SilentClock SteadySilentClock() {
  return {[] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
          },
          [](int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }};
}

void StartAudioOutput(MixCallback callback) {
  std::promise<int> started;
  std::future<int> ready = started.get_future();
  std::thread(AudioThread, std::move(callback), std::move(started)).detach();
  ready.wait();
}

}  // namespace audio
