/*
 * Mixes six-channel source frames down to the device's channels. Each output sample is one matrix
 * row dotted with the frame, times the volume, appended after out's existing contents.
 */
#include "platform/audio/audio_output.h"

namespace platform {

void MixDownToDevice(const float* samples, uint32_t frames, const std::vector<float>& matrix,
                     uint32_t device_channels, float volume, std::vector<float>& out) {
  const size_t start = out.size();
  out.resize(start + size_t{frames} * device_channels, 0.0f);
  // A matrix too small, such as the empty one before any SetOutputMatrix, leaves the appended
  // frames as silence.
  if (matrix.size() < size_t{device_channels} * kAudioSourceChannels) return;
  for (uint32_t i = 0; i < frames; ++i) {
    const float* in = samples + size_t{i} * kAudioSourceChannels;
    float* dst = out.data() + start + size_t{i} * device_channels;
    for (uint32_t d = 0; d < device_channels; ++d) {
      const float* row = matrix.data() + size_t{d} * kAudioSourceChannels;
      float sum = 0.0f;
      for (uint32_t s = 0; s < kAudioSourceChannels; ++s) sum += row[s] * in[s];
      dst[d] = sum * volume;
    }
  }
}

}  // namespace platform
