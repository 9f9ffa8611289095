/*
 * Draws one frame of the audio settings page. The speaker, volume and mute controls write straight
 * into the shared Settings object and push each change to the audio layer at once. The two in-game
 * sliders edit a copy of the persisted game options, which is handed back whole only when one of
 * them moved. Every edit sets the caller's `changed`, and nothing here saves.
 */
#include <imgui.h>

#include <algorithm>

#include "app/settings.h"
#include "audio/output_settings.h"
#include "title/game_options.h"
#include "ui/settings_sections.h"

void DrawAudioSection(bool& changed) {
  Settings& s = GetSettings();
  ui::SectionHeading("Audio Output & Mixing");
  const char* outputs[] = {"Auto (System Default)", "Stereo (2.0)", "Surround (5.1)", "Mono (1.0)"};
  // Only the upper end is limited, so any stored value above 3 shows as the last entry, mono.
  int output = std::min<int>(int(s.audio_output), 3);
  if (ImGui::Combo("Speaker Configuration", &output, outputs, 4)) {
    s.audio_output = uint32_t(output);
    audio::SetAudioOutputMode(output);
    changed = true;
  }
  int volume = std::clamp(int(s.master_volume), 0, 100);
  if (ImGui::SliderInt("Master Volume (%)", &volume, 0, 100, "%d%%")) {
    s.master_volume = uint32_t(std::clamp(volume, 0, 100));
    // The stored percentage becomes a 0..1 gain, so 75 gives 0.75.
    audio::SetMasterVolume(float(s.master_volume) / 100.0f);
    changed = true;
  }
  if (ImGui::Checkbox("Mute Audio", &s.audio_mute)) {
    audio::SetAudioMute(s.audio_mute);
    changed = true;
  }
  changed |= ImGui::Checkbox("Mute When Window Loses Focus", &s.mute_unfocused);

  ui::SectionHeading("In-Game Audio (Synced with Xbox Profile & [game_options])");
  GameOptions opts = GetPersistedGameOptions();
  bool edited = false;
  int sfx = std::clamp(int(opts.sfx_volume), 0, 100);
  if (ImGui::SliderInt("SFX / Voice / FMV Volume (%)", &sfx, 0, 100, "%d%%")) {
    opts.sfx_volume = std::clamp(sfx, 0, 100);
    edited = true;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Synced 1:1 with in-game Options -> Audio -> SFX Volume and persisted in settings.toml [game_options].");
  int music = std::clamp(int(opts.music_volume), 0, 100);
  if (ImGui::SliderInt("Music Volume (%)", &music, 0, 100, "%d%%")) {
    opts.music_volume = std::clamp(music, 0, 100);
    edited = true;
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Synced 1:1 with in-game Options -> Audio -> Music Volume and persisted in settings.toml [game_options].");
  if (edited) {
    SetGameOptionsFromUi(opts);
    changed = true;
  }
}
