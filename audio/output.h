#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/mixer.h"
#include "platform/audio/audio_output.h"

// The audio output thread: calls the mixer for 480 frames every 10 ms and
// queues the result on the platform output, keeping a queue that grows when
// the device starves; reopens a lost device; without any output it still
// runs the mixer in real time and retries about once a second.

namespace audio {

constexpr uint32_t kOutputBufferFrames = 480;
constexpr uint32_t kOutputBufferFloats = kOutputBufferFrames * kSpeakerChannels;
constexpr uint32_t kOutputRingBuffers = 11;
constexpr uint32_t kInitialQueueTarget = 3;
constexpr uint32_t kMaxQueueTarget = 10;

// N rows (device channels) x 6 columns, entry [d][s] at 6 d + s.
struct OutputLayout {
  bool surround = false;
  bool mono = false;
  std::vector<float> matrix;
};

// The layout for a speaker mode on a device of `channels` channels with the
// speaker `mask` (0 on a stereo device counts as front left and right).
OutputLayout DecideOutputLayout(int32_t speaker_mode, uint32_t channels, uint32_t mask);

// One opening of the output.
struct OutputVoices {
  std::unique_ptr<platform::AudioOutput> output;
  bool ok = false;
};

struct PlaybackState {
  std::vector<float> ring;  // OutputRing: kOutputRingBuffers buffers
  uint32_t target = kInitialQueueTarget;
  uint32_t submitted = 0;
  uint32_t last_glitches = 0;
};

using AudioOutputOpener = std::function<std::unique_ptr<platform::AudioOutput>()>;
// The default opens SDL audio. Tests put in a capture sink or nothing.
void SetAudioOutputOpener(AudioOutputOpener opener);

// Opens the output: layout and volume applied, out.ok tells the result.
// Nothing is logged on failure.
void CreateXAudio2(OutputVoices& out);
// Decides the layout for the current speaker mode, stores the surround and
// mono flags, sets the matrix and logs it.
void ApplyOutputLayout(OutputVoices& voices);

void BeginPlayback(OutputVoices& voices, PlaybackState& state);
// One pass of the playback loop; false once the device is lost.
bool PlaybackPass(OutputVoices& voices, PlaybackState& state, const MixCallback& callback);
// Tears down a lost opening and logs it.
void EndPlayback(OutputVoices& voices, PlaybackState& state);

// About one second of real-time mixing into nothing: 100 calls, catching up
// when late. The clock and sleep are injectable for tests.
struct SilentClock {
  std::function<int64_t()> now_ns;
  std::function<void(int64_t)> sleep_ns;
};
void RunSilentCycle(const MixCallback& callback, const SilentClock& clock);
SilentClock SteadySilentClock();

// Starts the audio output thread and returns once it has tried to open the
// output. The thread runs for the life of the process.
void StartAudioOutput(MixCallback callback);

}  // namespace audio
