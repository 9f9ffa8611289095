#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "base/log.h"
#include "platform/audio/audio_output.h"

namespace platform {
namespace {

constexpr uint32_t kBufferFrames = 480;
constexpr uint32_t kPollMs = 2;

// SDL2's channel orders, as Windows speaker masks.
uint32_t ChannelMaskFor(uint32_t channels) {
  switch (channels) {
    case 1: return 0x4;    // centre
    case 2: return 0x3;    // FL FR
    case 3: return 0xB;    // FL FR LFE
    case 4: return 0x33;   // FL FR BL BR
    case 5: return 0x3B;   // FL FR LFE BL BR
    case 6: return 0x3F;   // FL FR FC LFE BL BR
    case 7: return 0x70F;  // FL FR FC LFE BC SL SR
    case 8: return 0x63F;  // FL FR FC LFE BL BR SL SR
    default: return 0;
  }
}

class SdlAudioOutput : public AudioOutput {
 public:
  SdlAudioOutput(SDL_AudioDeviceID device, uint32_t channels)
      : device_(device), info_{channels, ChannelMaskFor(channels)} {}

  ~SdlAudioOutput() override {
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  AudioDeviceInfo Device() const override { return info_; }
  void Start() override { SDL_PauseAudioDevice(device_, 0); }

  uint32_t BuffersQueued() override {
    const uint32_t per_buffer = kBufferFrames * info_.channels * sizeof(float);
    return (SDL_GetQueuedAudioSize(device_) + per_buffer - 1) / per_buffer;
  }

  void Submit(const float* samples, uint32_t frames) override {
    scratch_.clear();
    MixDownToDevice(samples, frames, matrix_, info_.channels, volume_, scratch_);
    SDL_QueueAudio(device_, scratch_.data(), static_cast<Uint32>(scratch_.size() * sizeof(float)));
  }

  void SetOutputMatrix(const std::vector<float>& matrix) override { matrix_ = matrix; }
  void SetVolume(float volume) override { volume_ = volume; }
  uint32_t GlitchesSinceStart() override { return 0; }

  // SDL's queue has no completion callback: poll until the queue shrinks.
  void WaitForBufferEnd(uint32_t ms) override {
    const uint32_t before = SDL_GetQueuedAudioSize(device_);
    for (uint32_t waited = 0; waited < ms; waited += kPollMs) {
      SDL_Delay(std::min(kPollMs, ms - waited));
      if (SDL_GetQueuedAudioSize(device_) < before) return;
    }
  }

  bool DeviceLost() override { return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED; }

 private:
  SDL_AudioDeviceID device_;
  AudioDeviceInfo info_;
  std::vector<float> matrix_;
  std::vector<float> scratch_;
  float volume_ = 1.0f;
};

// ALSA prints every failed lookup of a device to stderr, and the output is
// reopened about once a second while there is none: its messages go to the
// log's debug level instead (SDL loads the same libasound, so the handler
// holds for SDL's calls too).
void LogAlsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  LogPrint(kLogDebug, "audio: ALSA %s:%d (%s) %s (%d)", file, line, function, text, error);
}

}  // namespace

std::unique_ptr<AudioOutput> OpenSdlAudioOutput() {
  static const bool alsa_quiet = snd_lib_error_set_handler(LogAlsaMessage) == 0;
  (void)alsa_quiet;
  // Ctrl+C and SIGTERM keep their default action (SDL's events come up with
  // the audio subsystem).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  SDL_AudioSpec want{};
  want.freq = kAudioSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kAudioSourceChannels;
  want.samples = kBufferFrames;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<SdlAudioOutput>(device, have.channels);
}

}  // namespace platform
