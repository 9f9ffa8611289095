#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The sound output, shaped like an XAudio2 engine with a mastering voice and
// one source voice of six-channel 48 kHz float: a queue of buffers, a
// buffer-done signal, a device-lost signal, a master volume and an output
// matrix from the six mixed channels to the device's channels.

namespace platform {

constexpr uint32_t kAudioSourceChannels = 6;
constexpr uint32_t kAudioSampleRate = 48000;

struct AudioDeviceInfo {
  uint32_t channels;      // device channel count N
  uint32_t channel_mask;  // speaker mask in the Windows bit order; 0 when unknown
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual AudioDeviceInfo Device() const = 0;
  virtual void Start() = 0;
  virtual uint32_t BuffersQueued() = 0;
  // Queues `frames` x 6 floats; the data is taken before the call returns.
  virtual void Submit(const float* samples, uint32_t frames) = 0;
  // N rows x 6 columns: entry [d][s] at 6 d + s.
  virtual void SetOutputMatrix(const std::vector<float>& matrix) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual uint32_t GlitchesSinceStart() = 0;
  // Returns when a queued buffer has finished or `ms` have passed.
  virtual void WaitForBufferEnd(uint32_t ms) = 0;
  virtual bool DeviceLost() = 0;
};

// SDL2 audio in its push (queue) mode; null when no device can be opened.
std::unique_ptr<AudioOutput> OpenSdlAudioOutput();

// Device samples: the N x 6 matrix and the volume applied to `frames` x 6
// source floats, appended to `out` as frames x N.
void MixDownToDevice(const float* samples, uint32_t frames, const std::vector<float>& matrix,
                     uint32_t device_channels, float volume, std::vector<float>& out);

// An output that keeps what reaches the device, for tests: buffers stay
// queued until the test drains them.
class CaptureAudioOutput : public AudioOutput {
 public:
  explicit CaptureAudioOutput(AudioDeviceInfo device) : device_(device) {}

  AudioDeviceInfo Device() const override { return device_; }
  void Start() override;
  uint32_t BuffersQueued() override;
  void Submit(const float* samples, uint32_t frames) override;
  void SetOutputMatrix(const std::vector<float>& matrix) override;
  void SetVolume(float volume) override;
  uint32_t GlitchesSinceStart() override { return 0; }
  void WaitForBufferEnd(uint32_t ms) override;
  bool DeviceLost() override;

  // Finishes up to `count` queued buffers.
  void Drain(uint32_t count);
  // Finish every queued buffer on each wait, as a device that keeps up.
  void SetDrainOnWait(bool drain);
  void LoseDevice();

  struct Record {
    bool started = false;
    uint32_t submitted = 0;
    uint32_t waits = 0;
    uint32_t matrix_sets = 0;
    std::vector<float> matrix;
    std::vector<float> volumes;  // every SetVolume, in order
    std::vector<float> samples;  // frames x N, as the device receives them
  };
  Record Snapshot();

 private:
  std::mutex mutex_;
  AudioDeviceInfo device_;
  Record record_;
  uint32_t queued_ = 0;
  float volume_ = 1.0f;
  bool drain_on_wait_ = false;
  bool lost_ = false;
};

}  // namespace platform
