/*
 * Draws the upscaling, resolution and texture settings into the current ImGui window, editing the
 * global Settings in place. Preset buttons apply a whole hardware preset through
 * ApplyHardwarePreset and PersistHardwarePreset. Single edits go through GraphicsEdited, which
 * persists graphics settings and, for some edits, switches the preset to Custom. The plugin probe
 * decides the Ready or fallback labels, and changed and placement report edits back to the caller.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/monitors.h"
#include "app/settings.h"
#include "gpu/d3d12/upscaler_status.h"
#include "ui/settings_sections.h"
#include "upscale/upscale_choices.h"

namespace {

// Six buttons in order; DrawPresetRow maps the first five to preset numbers 1..5 and "Custom" to
// 0.
const char* const kPresetLabels[] = {"Steam Deck (1280x800)", "Handheld / iGPU", "1080p Mainstream",
                                     "1440p High", "4K Ultra", "Custom"};

// Only the three plugin upscalers depend on the probe; every other kind counts as ready and never
// shows the fallback label.
bool PluginReady(const upscale::PluginProbeResult& probe, uint32_t kind) {
  switch (kind) {
    case kUpscalerDlss: return probe.dlss_ready;
    case kUpscalerFsr3: return probe.fsr3_ready;
    case kUpscalerXess: return probe.xess_ready;
    default: return true;
  }
}

// reset_preset is true for backend, quality, render scale and sharpness edits. It is false for the
// DLSS preset, aspect-correct rendering and anisotropic filtering, which leave the hardware preset
// as it is.
void GraphicsEdited(bool& changed, bool reset_preset) {
  if (reset_preset) GetSettings().hardware_preset = kPresetCustom;
  PersistGraphicsSettings();
  changed = true;
}

void DrawPresetRow(const upscale::PluginProbeResult& probe, bool& changed, bool& placement) {
  ui::SectionHeading("Hardware Presets");
  Settings& s = GetSettings();
  for (int i = 0; i < 6; ++i) {
    // Index 0..4 becomes preset 1..5, and index 5 becomes 0. That takes the Custom branch, which
    // only relabels the preset, and only a real preset sets placement.
    const uint32_t preset = i < 5 ? uint32_t(i + 1) : 0;
    if (i > 0) ImGui::SameLine();
    const bool current = s.hardware_preset == preset;
    // Tints the active preset's button; the pop sits under the same condition as the push.
    if (current) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.16f, 0.50f, 0.64f, 1.0f));
    const bool clicked = ImGui::Button(kPresetLabels[i]);
    if (current) ImGui::PopStyleColor();
    if (!clicked) continue;
    if (preset != 0) {
      upscale::ApplyHardwarePreset(s, preset, probe);
      placement = true;
    } else {
      s.hardware_preset = kPresetCustom;
    }
    PersistHardwarePreset();
    changed = true;
  }
}

// Zero output dimensions fall back to 1920 or 1080 one by one. A 16:9 viewport is used when
// width/height is at least 1.5, else 4:3, fitted inside the display with floors of 320x240. For
// example 1280x800: 2560 >= 2400 picks 16:9, width min(1422, 1280) = 1280, height 720.
void DrawSizePreview() {
  const Settings& s = GetSettings();
  PixelSize output = TargetOutputSize();
  if (output.width == 0) output.width = 1920;
  if (output.height == 0) output.height = 1080;
  const double aspect = 2.0 * output.width >= 3.0 * output.height ? 16.0 / 9.0 : 4.0 / 3.0;
  const uint32_t view_w = std::max<uint32_t>(
      uint32_t(std::lround(std::min(output.height * aspect, double(output.width)))), 320);
  const uint32_t view_h = std::max<uint32_t>(uint32_t(std::lround(view_w / aspect)), 240);
  uint32_t render_w = 0, render_h = 0;
  upscale::ComputeUpscaleRenderSize(view_w, view_h, 640, 480, s.upscaler, s.upscale_quality,
                                    s.render_percent, s.aspect_correct_render, &render_w, &render_h);
  ImGui::TextDisabled("Internal Render: %ux%u  ->  Viewport: %ux%u (Display: %ux%u)", render_w,
                      render_h, view_w, view_h, output.width, output.height);
}

}  // namespace

void DrawUpscalingSection(const upscale::PluginProbeResult& probe, bool in_game, bool& changed,
                          bool& placement) {
  Settings& s = GetSettings();
  DrawPresetRow(probe, changed, placement);

  ui::SectionHeading("9-Upscaler Suite & Resolution Scaling");
  if (ImGui::BeginCombo("Upscaler Backend", upscale::UpscalerLongName(s.upscaler))) {
    // Lists all nine kinds 0..8, each tagged from the probe; choosing one resets the hardware
    // preset to Custom.
    for (uint32_t kind = 0; kind < 9; ++kind) {
      std::string item = upscale::UpscalerLongName(kind);
      item += PluginReady(probe, kind) ? " [Ready]" : " [Fallback -> FSR 1.0]";
      if (ImGui::Selectable(item.c_str(), s.upscaler == kind)) {
        s.upscaler = UpscalerKind(kind);
        GraphicsEdited(changed, true);
      }
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  // Non-temporal kinds are built in and always ready; a temporal kind whose plugin isn't ready is
  // labelled as falling back.
  if (!upscale::IsTemporalUpscaler(s.upscaler)) ui::Badge("Built-In [Ready]", ui::kBadgeGreen);
  else if (PluginReady(probe, s.upscaler)) ui::Badge("Plugin [Ready]", ui::kBadgeGreen);
  else ui::Badge("Auto-Fallback -> FSR 1.0", ui::kBadgeAmber);

  if (ImGui::BeginCombo("Upscale Quality", upscale::UpscaleQualityName(s.upscale_quality))) {
    for (uint32_t quality = 0; quality < 7; ++quality) {
      if (ImGui::Selectable(upscale::UpscaleQualityName(quality), s.upscale_quality == quality)) {
        s.upscale_quality = UpscaleQuality(quality);
        GraphicsEdited(changed, true);
      }
    }
    ImGui::EndCombo();
  }
  // Temporal upscalers cap the custom scale at 100%, others at 200%, and the stored value is
  // clamped again to 33..max on write. Above 100% on a non-temporal upscaler adds the
  // supersampling badge.
  if (s.upscale_quality == kQualityCustom) {
    const int max = upscale::IsTemporalUpscaler(s.upscaler) ? 100 : 200;
    int percent = std::clamp(int(s.render_percent), 33, max);
    if (ImGui::SliderInt("Custom Render Scale (%)", &percent, 33, max, "%d%%")) {
      s.render_percent = uint32_t(std::clamp(percent, 33, max));
      GraphicsEdited(changed, true);
    }
    if (!upscale::IsTemporalUpscaler(s.upscaler) && s.render_percent >= 101) {
      ImGui::SameLine();
      ui::Badge("SSAA Supersampling", ui::kBadgeTeal);
    }
  }
  DrawSizePreview();
  if (s.upscaler == kUpscalerDlss &&
      ImGui::BeginCombo("DLSS 4 Render Preset", upscale::DlssPresetName(s.dlss_preset))) {
    for (uint32_t preset = 0; preset < 4; ++preset) {
      if (ImGui::Selectable(upscale::DlssPresetName(preset), s.dlss_preset == preset)) {
        s.dlss_preset = DlssPreset(preset);
        GraphicsEdited(changed, false);
      }
    }
    ImGui::EndCombo();
  }
  int sharpness = std::clamp(int(s.upscale_sharpness), 0, 100);
  if (ImGui::SliderInt("Upscaler Sharpness (%)", &sharpness, 0, 100, "%d%%")) {
    s.upscale_sharpness = uint32_t(std::clamp(sharpness, 0, 100));
    GraphicsEdited(changed, true);
  }
  if (ImGui::Checkbox("Square-Pixel 16:9 Aspect-Correct Rendering (Eliminates CRT PAR Stretch)",
                      &s.aspect_correct_render))
    GraphicsEdited(changed, false);

  ui::SectionHeading("Textures & Filtering");
  const char* filters[] = {"Game Default", "2x", "4x", "8x", "16x"};
  const uint32_t filter_values[] = {0, 2, 4, 8, 16};
  // Maps the stored anisotropy back to a combo index; a value not in the table shows as "Game
  // Default" until the user picks one.
  int filter = 0;
  for (int i = 0; i < 5; ++i)
    if (s.anisotropic_filtering == filter_values[i]) filter = i;
  if (ImGui::Combo("Anisotropic Filtering", &filter, filters, 5)) {
    s.anisotropic_filtering = filter_values[filter];
    GraphicsEdited(changed, false);
  }
  // These toggles only raise changed; they bypass GraphicsEdited, so they neither persist here nor
  // reset the hardware preset.
  changed |= ImGui::Checkbox("Enable Custom Replacement Textures (textures/replacement/)",
                             &s.custom_textures);
  changed |= ImGui::Checkbox("Dump Textures on Load (textures/dumps/)", &s.dump_textures);
  if (s.dump_textures) {
    const char* formats[] = {"PNG", "DDS"};
    // Any nonzero stored format shows as DDS; picking writes 0 or 1.
    int format = s.texture_dump_format != 0 ? 1 : 0;
    if (ImGui::Combo("Texture Dump Format", &format, formats, 2)) {
      s.texture_dump_format = uint32_t(format);
      changed = true;
    }
  }
  // In game only; an empty live label falls back to the configured upscaler's short name.
  if (in_game) {
    const gpu::UpscalerStatus status = gpu::GetUpscalerStatus();
    ImGui::Spacing();
    ImGui::TextDisabled("Live Active Backend: %s (%ux%u -> %ux%u) | %s",
                        status.active_label.empty() ? upscale::UpscalerName(s.upscaler)
                                                    : status.active_label.c_str(),
                        status.render_w, status.render_h, status.display_w, status.display_h,
                        status.detail.c_str());
  }
}
