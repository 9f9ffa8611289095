#pragma once

#include <cstdint>

// The user's sound output settings, set from any thread: by the settings
// loader, the launcher and overlay audio sections, and the game window's
// focus handling. Lock-free: the audio output thread applies what is marked
// dirty at its next pass.
namespace audio {

// 0 system default, 1 stereo, 2 5.1 surround, 3 mono.
void SetAudioOutputMode(int32_t mode);
// Brought into 0.0..1.0; marks the volume dirty even when unchanged.
void SetMasterVolume(float volume);
void SetAudioMute(bool mute);
// True mutes because the game window is not focused.
void SetFocusMute(bool mute);

// The layout decision of the last output opening or mode change.
bool IsSurroundOutput();
bool IsMonoOutput();

struct OutputSettingsSnapshot {
  int32_t speaker_mode;
  bool layout_dirty;
  float master_volume;
  bool volume_dirty;
  bool mute;
  bool focus_mute;
};
OutputSettingsSnapshot ReadOutputSettings();

// For the audio output thread.
int32_t SpeakerMode();
bool TakeLayoutDirty();
bool TakeVolumeDirty();
// 0 while muted or focus-muted, else the master volume.
float OutputGain();
void StoreOutputFlags(bool surround, bool mono);

// Test hook: start values.
void ResetOutputSettingsForTest();

}  // namespace audio
