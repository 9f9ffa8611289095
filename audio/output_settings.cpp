/*
 * Keeps each output setting in its own atomic. The mode and mute setters mark layout or volume
 * dirty only when the value changes, while the volume setter always marks it. The output thread
 * clears each flag with a Take call before applying it. Volume starts dirty, so the first pass
 * applies it.
 */
#include "audio/output_settings.h"

#include <atomic>

namespace audio {
namespace {

std::atomic<int32_t> speaker_mode{0};
std::atomic<bool> layout_dirty{false};
std::atomic<float> master_volume{1.0f};
std::atomic<bool> volume_dirty{true};
std::atomic<bool> mute{false};
std::atomic<bool> focus_mute{false};
std::atomic<bool> surround{false};
std::atomic<bool> mono{false};

}  // namespace

void SetAudioOutputMode(int32_t mode) {
  // exchange returns the old mode, so setting the same mode again doesn't mark the layout dirty.
  if (speaker_mode.exchange(mode) != mode) layout_dirty = true;
}

void SetMasterVolume(float volume) {
  master_volume = volume < 0.0f ? 0.0f : volume > 1.0f ? 1.0f : volume;
  volume_dirty = true;
}

void SetAudioMute(bool value) {
  if (mute.exchange(value) != value) volume_dirty = true;
}

void SetFocusMute(bool value) {
  if (focus_mute.exchange(value) != value) volume_dirty = true;
}

bool IsSurroundOutput() { return surround.load(); }
bool IsMonoOutput() { return mono.load(); }

OutputSettingsSnapshot ReadOutputSettings() {
  // Each field is loaded on its own, so a snapshot can mix values from before and after a
  // concurrent setter.
  return {speaker_mode.load(), layout_dirty.load(), master_volume.load(),
          volume_dirty.load(), mute.load(),         focus_mute.load()};
}

int32_t SpeakerMode() { return speaker_mode.load(); }
bool TakeLayoutDirty() { return layout_dirty.exchange(false); }
bool TakeVolumeDirty() { return volume_dirty.exchange(false); }

float OutputGain() { return mute.load() || focus_mute.load() ? 0.0f : master_volume.load(); }

void StoreOutputFlags(bool surround_output, bool mono_output) {
  surround = surround_output;
  mono = mono_output;
}

void ResetOutputSettingsForTest() {
  speaker_mode = 0;
  layout_dirty = false;
  master_volume = 1.0f;
  volume_dirty = true;
  mute = false;
  focus_mute = false;
  surround = false;
  mono = false;
}

}  // namespace audio
