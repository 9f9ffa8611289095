#pragma once

#include <cstdint>

#include "app/settings.h"
#include "upscale/plugin_probe.h"

// The vocabulary shared by the settings, the launcher, the overlay and the
// upscaler manager: display names of the upscaler, quality, DLSS preset and
// hardware preset indices, the internal render size, and the hardware
// presets. Pure functions of their arguments.
namespace upscale {

// Constant texts, never null; unknown indices get the documented fallback.
const char* UpscalerName(uint32_t kind);
const char* UpscalerLongName(uint32_t kind);
const char* UpscaleQualityName(uint32_t quality);
const char* DlssPresetName(uint32_t preset);
const char* HardwarePresetName(uint32_t preset);

bool IsTemporalUpscaler(uint32_t kind);

// Render scale of a quality index; custom is render_percent / 100 in
// [0.33, 2.0], unknown indices 1.0.
float QualityScale(uint32_t quality, uint32_t render_percent);

// Internal render size for a viewport and the guest's frame size. Temporal
// kinds never render above the viewport; results are even and at least
// 320x240.
void ComputeUpscaleRenderSize(uint32_t viewport_width, uint32_t viewport_height,
                              uint32_t source_width, uint32_t source_height, uint32_t kind,
                              uint32_t quality, uint32_t render_percent,
                              bool aspect_correct_render, uint32_t* out_width,
                              uint32_t* out_height);

// Stores the preset and, for presets 1 to 5, writes its group of settings;
// the temporal upscaler picked depends on the probe's ready flags.
void ApplyHardwarePreset(Settings& settings, uint32_t preset, const PluginProbeResult& probe);

}  // namespace upscale
