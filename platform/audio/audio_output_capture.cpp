/*
 * Records what a test device would receive, with every method under one mutex. Submit mixes
 * through the current matrix and volume into the recorded samples and counts one queued buffer,
 * which leaves the queue only by Drain or by a wait with drain-on-wait set.
 */
#include "platform/audio/audio_output.h"

namespace platform {

void CaptureAudioOutput::Start() {
  std::lock_guard lock(mutex_);
  record_.started = true;
}

uint32_t CaptureAudioOutput::BuffersQueued() {
  std::lock_guard lock(mutex_);
  return queued_;
}

void CaptureAudioOutput::Submit(const float* samples, uint32_t frames) {
  std::lock_guard lock(mutex_);
  // Volume and matrix apply as of this call, so later changes do not alter samples already
  // recorded.
  MixDownToDevice(samples, frames, record_.matrix, device_.channels, volume_, record_.samples);
  ++record_.submitted;
  ++queued_;
}

void CaptureAudioOutput::SetOutputMatrix(const std::vector<float>& matrix) {
  std::lock_guard lock(mutex_);
  record_.matrix = matrix;
  ++record_.matrix_sets;
}

void CaptureAudioOutput::SetVolume(float volume) {
  std::lock_guard lock(mutex_);
  volume_ = volume;
  record_.volumes.push_back(volume);
}

// Returns at once; the timeout is ignored.
void CaptureAudioOutput::WaitForBufferEnd(uint32_t) {
  std::lock_guard lock(mutex_);
  ++record_.waits;
  if (drain_on_wait_) queued_ = 0;
}

bool CaptureAudioOutput::DeviceLost() {
  std::lock_guard lock(mutex_);
  return lost_;
}

void CaptureAudioOutput::Drain(uint32_t count) {
  std::lock_guard lock(mutex_);
  // Clamps at zero: with 3 queued, Drain(5) gives 0.
  queued_ = count >= queued_ ? 0 : queued_ - count;
}

void CaptureAudioOutput::SetDrainOnWait(bool drain) {
  std::lock_guard lock(mutex_);
  drain_on_wait_ = drain;
}

void CaptureAudioOutput::LoseDevice() {
  std::lock_guard lock(mutex_);
  lost_ = true;
}

CaptureAudioOutput::Record CaptureAudioOutput::Snapshot() {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace platform
