#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "audio/voices.h"

// The software mixer: every active voice into 32 mix bins per frame, the
// effects over the bins, and bins 0..5 out as the six speaker channels
// (front left, front right, centre, low frequency, back left, back right).

namespace audio {

constexpr uint32_t kMixBins = 32;
constexpr uint32_t kSpeakerChannels = 6;
constexpr uint32_t kMixRate = 48000;

// output receives frames x 6 floats, frame after frame.
using MixCallback = std::function<void(float* output, uint32_t frames)>;

struct SpatialGains {
  float overall = 1.0f;
  float front = 1.0f;
  float back = 0.0f;
  float centre = 1.0f;
  float azimuth = 0.0f;    // degrees, positive to the listener's right
  float elevation = 0.0f;  // degrees, 0..90
};

struct GainRamp {
  uint32_t row;
  uint32_t bin;
  float gain;
  float step;
};

extern const uint8_t kDefaultMixBins[6];
// Delay in samples at 48 kHz for |azimuth| in steps of 3 degrees.
extern const uint8_t kInterauralDelayTable[61];

// The mixer; the audio output thread's MixCallback. Takes VoiceMutex for the
// voice pass and EffectsMutex (after releasing it) for the effects.
void MixVoices(float* output, uint32_t frames);

// The 3D model of a voice in 3D mode: distance gain, angles, front/back and
// centre shares. Caller holds VoiceMutex.
SpatialGains Spatialise(const GuestVoice& voice);

// frames x 32 floats, frame-major; the last call's bins.
std::vector<float>& MixBuffer();

// Frame and byte conversions of a voice's format.
uint32_t VoiceFrames(const GuestVoice& voice, uint32_t bytes);
uint32_t VoiceBytePos(const GuestVoice& voice, double position);

}  // namespace audio
