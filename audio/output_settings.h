#pragma once

#include <cstdint>

// The user's sound output settings, set from any thread: by the settings
// loader, the launcher and overlay audio sections, and the game window's
// focus handling. The audio output thread applies what is marked dirty.
//
// Stand-in until the audio output lands: the values are stored and marked,
// nothing plays yet.
namespace audio {

// 0 system default, 1 stereo, 2 5.1 surround, 3 mono.
void SetAudioOutputMode(int32_t mode);
// Brought into 0.0..1.0.
void SetMasterVolume(float volume);
void SetAudioMute(bool mute);
// True mutes because the game window is not focused.
void SetFocusMute(bool mute);

struct OutputSettingsSnapshot {
  int32_t speaker_mode;
  bool layout_dirty;
  float master_volume;
  bool volume_dirty;
  bool mute;
  bool focus_mute;
};
OutputSettingsSnapshot ReadOutputSettings();

}  // namespace audio
