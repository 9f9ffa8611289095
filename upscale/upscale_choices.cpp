/*
 * Maps upscaler, quality, DLSS preset and hardware preset indices to display text through constant
 * tables, each lookup falling back to a fixed text for out-of-range indices. QualityScale turns a
 * quality index into a render scale, and ComputeUpscaleRenderSize combines it with the viewport
 * and the guest's frame size into an even, clamped render resolution. ApplyHardwarePreset writes a
 * group of settings and picks the temporal back end from the probe's ready flags. No function
 * keeps state, so they can be called in any order.
 */
#include "upscale/upscale_choices.h"

#include <algorithm>
#include <cmath>

namespace upscale {
namespace {

struct UpscalerNames {
  const char* short_name;
  const char* long_name;
};

constexpr UpscalerNames kUpscalerNames[] = {
    {"FSR 1.0", "FSR 1.0 (Spatial)"},
    {"NIS", "NIS v1.0.3 (Spatial)"},
    {"CAS", "CAS (Contrast Adaptive)"},
    {"Bicubic", "Bicubic 5-Tap (incl. SSAA)"},
    {"Integer", "Integer (Nearest Pixel)"},
    {"Bilinear", "Bilinear"},
    {"DLSS 4", "NVIDIA DLSS 4"},
    {"FSR 3.1", "AMD FSR 3.1"},
    {"XeSS 2", "Intel XeSS 2"},
};

struct QualityRow {
  float scale;
  const char* name;
};

// Row order follows the quality index; the custom row's scale is never read, since QualityScale
// derives custom from render_percent.
constexpr QualityRow kQualities[] = {
    {1.0f, "Native AA / DLAA (100%)"},
    {0.77f, "Ultra Quality (77%)"},
    {2.0f / 3.0f, "Quality (67%)"},
    {1.0f / 1.7f, "Balanced (58%)"},
    {0.5f, "Performance (50%)"},
    {1.0f / 3.0f, "Ultra Performance (33%)"},
    {1.0f, "Custom Scale (%)"},
};

constexpr const char* kDlssPresetNames[] = {"Auto (Driver Default)", "Preset E (CNN Legacy)",
                                            "Preset J (Transformer)",
                                            "Preset K (Transformer 4)"};

constexpr const char* kHardwarePresetNames[] = {"Custom",           "Steam Deck (1280x800)",
                                                "Handheld / iGPU",  "1080p Mainstream",
                                                "1440p High",       "4K Ultra"};

constexpr uint32_t kMinWidth = 320;
constexpr uint32_t kMinHeight = 240;
constexpr uint32_t kMaxWidth = 7680;
constexpr uint32_t kMaxHeight = 4320;

// Clamps to cap, then raises to floor, then clears bit 0 so the size is even: 1707 gives 1706,
// 9000 with cap 7680 gives 7680, 100 with floor 320 gives 320. An odd cap ends one below it.
uint32_t CapAndFloor(long value, uint32_t cap, uint32_t floor) {
  uint32_t result;
  if (value > static_cast<long>(cap)) {
    result = cap;
  } else {
    result = static_cast<uint32_t>(std::max<long>(value, floor));
  }
  return result & ~1u;
}

}  // namespace

// Rows 0 to 8 follow the upscaler kind; any other kind gets row 0's text.
const char* UpscalerName(uint32_t kind) {
  return kind <= 8 ? kUpscalerNames[kind].short_name : kUpscalerNames[0].short_name;
}

const char* UpscalerLongName(uint32_t kind) {
  return kind <= 8 ? kUpscalerNames[kind].long_name : kUpscalerNames[0].long_name;
}

// An unknown quality gets a fixed text that is not one of the table's rows.
const char* UpscaleQualityName(uint32_t quality) {
  return quality <= kQualityCustom ? kQualities[quality].name : "Native AA (100%)";
}

// Presets above 3 read the last row.
const char* DlssPresetName(uint32_t preset) {
  return kDlssPresetNames[std::min<uint32_t>(preset, 3)];
}

const char* HardwarePresetName(uint32_t preset) {
  return preset <= kPreset4k ? kHardwarePresetNames[preset] : kHardwarePresetNames[0];
}

bool IsTemporalUpscaler(uint32_t kind) {
  return kind == kUpscalerDlss || kind == kUpscalerFsr3 || kind == kUpscalerXess;
}

// Custom 150 gives 1.5, custom 20 is raised to 0.33 and custom 300 lowered to 2.0.
float QualityScale(uint32_t quality, uint32_t render_percent) {
  if (quality == kQualityCustom) {
    return std::clamp(static_cast<float>(render_percent) / 100.0f, 0.33f, 2.0f);
  }
  return quality < kQualityCustom ? kQualities[quality].scale : 1.0f;
}

void ComputeUpscaleRenderSize(uint32_t viewport_width, uint32_t viewport_height,
                              uint32_t source_width, uint32_t source_height, uint32_t kind,
                              uint32_t quality, uint32_t render_percent,
                              bool aspect_correct_render, uint32_t* out_width,
                              uint32_t* out_height) {
  // Inputs below 320x240 are raised first, so a zero size never reaches the divisions below.
  const uint32_t vw = std::max(viewport_width, kMinWidth);
  const uint32_t vh = std::max(viewport_height, kMinHeight);
  const uint32_t sw = std::max(source_width, kMinWidth);
  const uint32_t sh = std::max(source_height, kMinHeight);
  const bool temporal = IsTemporalUpscaler(kind);

  float scale = QualityScale(quality, render_percent);
  // A temporal kind never supersamples: a custom 150% becomes 1.0, and the caps below also hold
  // its size to the viewport.
  if (temporal) scale = std::clamp(scale, 1.0f / 3.0f, 1.0f);

  double basis_w, basis_h, factor;
  // Example: viewport 1920x1080, guest 1024x768, Performance (0.5), spatial kind. Aspect-correct
  // renders 960x540; otherwise the factor is max(0.5, 0.5*1080/768 = 0.703125), giving 720x540 in
  // the guest's 4:3 shape.
  if (aspect_correct_render) {
    basis_w = vw;
    basis_h = vh;
    factor = scale;
  } else {
    // Keep the guest's aspect; the height follows the viewport.
    basis_w = sw;
    basis_h = sh;
    // The 0.5 floor keeps the render at least half the guest's size even when scale and viewport
    // ask for less.
    factor = std::max(0.5f, scale * static_cast<float>(vh) / static_cast<float>(sh));
  }
  // Rounds half away from zero before CapAndFloor clamps and evens the result.
  const long width = std::lround(basis_w * factor);
  const long height = std::lround(basis_h * factor);

  *out_width = CapAndFloor(width, temporal ? vw : kMaxWidth, kMinWidth);
  *out_height = CapAndFloor(height, temporal ? vh : kMaxHeight, kMinHeight);
}

void ApplyHardwarePreset(Settings& settings, uint32_t preset, const PluginProbeResult& probe) {
  // Any index above the 4K preset is stored as custom and changes nothing else.
  if (preset > kPreset4k) {
    settings.hardware_preset = kPresetCustom;
    return;
  }
  settings.hardware_preset = static_cast<HardwarePreset>(preset);
  switch (preset) {
    case kPresetSteamDeck:
      settings.display_mode = kDisplayBorderless;
      settings.width = 1280;
      settings.height = 800;
      settings.upscaler = kUpscalerFsr1;
      settings.upscale_quality = kQualityQuality;
      settings.upscale_sharpness = 35;
      settings.anisotropic_filtering = 4;
      break;
    case kPresetHandheld:
      settings.width = 1280;
      settings.height = 720;
      settings.upscaler = kUpscalerFsr1;
      settings.upscale_quality = kQualityBalanced;
      settings.upscale_sharpness = 35;
      settings.anisotropic_filtering = 4;
      break;
    case kPreset1080p:
      settings.upscaler = kUpscalerCas;
      settings.upscale_quality = kQualityNativeAa;
      settings.upscale_sharpness = 25;
      settings.anisotropic_filtering = 8;
      break;
    case kPreset1440p:
      // Takes DLSS first, then FSR 3, then CAS; XeSS is not considered at this preset, unlike 4K.
      settings.upscaler = probe.dlss_ready   ? kUpscalerDlss
                          : probe.fsr3_ready ? kUpscalerFsr3
                                             : kUpscalerCas;
      // CAS renders at native scale, while a temporal pick renders at the Quality scale.
      settings.upscale_quality =
          settings.upscaler == kUpscalerCas ? kQualityNativeAa : kQualityQuality;
      if (settings.upscaler == kUpscalerDlss) settings.dlss_preset = kDlssPresetK;
      settings.upscale_sharpness = 20;
      settings.anisotropic_filtering = 16;
      break;
    // Takes DLSS, then FSR 3, then XeSS, and falls back to the spatial FSR 1.0.
    case kPreset4k:
      settings.upscaler = probe.dlss_ready   ? kUpscalerDlss
                          : probe.fsr3_ready ? kUpscalerFsr3
                          : probe.xess_ready ? kUpscalerXess
                                             : kUpscalerFsr1;
      settings.upscale_quality = kQualityQuality;
      if (settings.upscaler == kUpscalerDlss) settings.dlss_preset = kDlssPresetK;
      settings.upscale_sharpness = 15;
      settings.anisotropic_filtering = 16;
      break;
    default:
      return;  // custom changes nothing else
  }
  // Reached only by presets 1 to 5, since custom returns from the default case.
  settings.fps_cap = 60;
  settings.vsync = true;
  settings.present_mode = kPresentAuto;
  settings.aspect_correct_render = true;
}

}  // namespace upscale
