/*
 * Checks the pure helpers that turn upscaler, quality and hardware-preset indices into names,
 * scale factors, render sizes and settings changes. The name lookups are probed past their ends to
 * show that out-of-range indices fall back to a fixed entry. Render sizes are table-driven over
 * viewport, guest size, kind, quality, percent and the aspect flag, with each row named for the
 * rule it pins. The preset tests seed Settings with values a preset must overwrite, then pass a
 * probe from Probe so the chosen upscaler can be matched against which back ends are ready.
 */
#include "upscale/upscale_choices.h"

#include <gtest/gtest.h>

#include <string>

namespace upscale {
namespace {

TEST(UpscaleChoicesTest, NamesFallBackForUnknownIndices) {
  EXPECT_STREQ(UpscalerName(6), "DLSS 4");
  EXPECT_STREQ(UpscalerLongName(1), "NIS v1.0.3 (Spatial)");
  // Indices 9 and 1000 are past the table and both come back as the FSR 1.0 names.
  EXPECT_STREQ(UpscalerName(9), "FSR 1.0");
  EXPECT_STREQ(UpscalerLongName(1000), "FSR 1.0 (Spatial)");
  EXPECT_STREQ(UpscaleQualityName(6), "Custom Scale (%)");
  EXPECT_STREQ(UpscaleQualityName(7), "Native AA (100%)");
  EXPECT_STREQ(DlssPresetName(0), "Auto (Driver Default)");
  EXPECT_STREQ(DlssPresetName(40), "Preset K (Transformer 4)");
  EXPECT_STREQ(HardwarePresetName(5), "4K Ultra");
  EXPECT_STREQ(HardwarePresetName(6), "Custom");
  // Among kinds 0 to 11, only 6, 7 and 8 may report temporal.
  for (uint32_t kind = 0; kind < 12; ++kind) {
    EXPECT_EQ(IsTemporalUpscaler(kind), kind >= 6 && kind <= 8) << kind;
  }
}

TEST(UpscaleChoicesTest, QualityScales) {
  struct Case {
    uint32_t quality, percent;
    float scale;
  };
  // Only quality 6 reads the percent, as percent/100 held to 0.33..2.0 (10 gives 0.33, 500 gives
  // 2.0); quality 7 with 50 still gives 1.0.
  const Case cases[] = {
      {0, 100, 1.0f},         {1, 100, 0.77f},   {2, 100, 2.0f / 3.0f},
      {3, 100, 0.5882353f},   {4, 100, 0.5f},    {5, 100, 1.0f / 3.0f},
      {6, 150, 1.5f},         {6, 10, 0.33f},    {6, 500, 2.0f},
      {7, 50, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(QualityScale(c.quality, c.percent), c.scale) << c.quality << " " << c.percent;
  }
}

TEST(UpscaleChoicesTest, RenderSizes) {
  struct Case {
    const char* name;
    uint32_t vw, vh, sw, sh, kind, quality, percent;
    bool aspect;
    uint32_t w, h;
  };
  // Worked rows: 1280x720 at 0.5 is 640x360, and without aspect correction the 4:3 guest at height
  // 360 is 480x360. Temporal kind 6 at 150 % on 1921x1081 is held to the viewport and then made
  // even, giving 1920x1080, while spatial kind 5 at 200 % reaches 7680x4320. Temporal at 0.33 of
  // 3000 would be 990 and is raised to a third, 1000. Viewports under 320x240 come out at 320x240.
  const Case cases[] = {
      {"fsr1 performance, aspect", 1280, 720, 640, 480, 0, 4, 100, true, 640, 360},
      {"fsr1 performance, guest aspect", 1280, 720, 640, 480, 0, 4, 100, false, 480, 360},
      {"temporal custom 150 capped to viewport", 1921, 1081, 640, 480, 6, 6, 150, true, 1920,
       1080},
      {"spatial custom 200 at 4k hits the cap", 3840, 2160, 640, 480, 5, 6, 200, true, 7680,
       4320},
      {"tiny viewport is 320x240", 200, 100, 640, 480, 0, 0, 100, true, 320, 240},
      {"floors", 320, 240, 640, 480, 7, 5, 100, true, 320, 240},
      {"odd temporal cap loses its low bit", 1281, 721, 640, 480, 8, 0, 100, true, 1280, 720},
      {"custom 10 percent is 0.33", 1000, 1000, 640, 480, 0, 6, 10, true, 330, 330},
      {"guest aspect never below half", 640, 240, 640, 480, 0, 0, 100, false, 320, 240},
      {"temporal below a third is raised", 3000, 3000, 640, 480, 6, 6, 10, true, 1000, 1000},
  };
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    ComputeUpscaleRenderSize(c.vw, c.vh, c.sw, c.sh, c.kind, c.quality, c.percent, c.aspect, &w,
                             &h);
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
}

// Sets only the three ready flags; every other probe field keeps its default.
PluginProbeResult Probe(bool dlss, bool fsr3, bool xess) {
  PluginProbeResult probe;
  probe.dlss_ready = dlss;
  probe.fsr3_ready = fsr3;
  probe.xess_ready = xess;
  return probe;
}

TEST(UpscaleChoicesTest, HardwarePresetsPickTheBestReadyUpscaler) {
  struct Case {
    uint32_t preset;
    bool dlss, fsr3, xess;
    UpscalerKind upscaler;
    UpscaleQuality quality;
    DlssPreset dlss_preset;
    uint32_t sharpness, anisotropy;
  };
  // Preset 3 picks CAS at Native AA even with all three ready. Preset 4 prefers DLSS, then FSR 3,
  // else CAS at Native AA; preset 5 prefers DLSS, then XeSS, else FSR 1.0. DLSS preset K is
  // written only when DLSS is picked; otherwise the seeded J survives.
  const Case cases[] = {
      {3, true, true, true, kUpscalerCas, kQualityNativeAa, kDlssPresetJ, 25, 8},
      {4, false, false, false, kUpscalerCas, kQualityNativeAa, kDlssPresetJ, 20, 16},
      {4, false, true, true, kUpscalerFsr3, kQualityQuality, kDlssPresetJ, 20, 16},
      {4, true, true, true, kUpscalerDlss, kQualityQuality, kDlssPresetK, 20, 16},
      {5, false, false, true, kUpscalerXess, kQualityQuality, kDlssPresetJ, 15, 16},
      {5, false, false, false, kUpscalerFsr1, kQualityQuality, kDlssPresetJ, 15, 16},
      {5, true, false, false, kUpscalerDlss, kQualityQuality, kDlssPresetK, 15, 16},
  };
  for (const Case& c : cases) {
    // Seeded with values no preset uses, so the checks below show the preset overwrote them, while
    // width 1111 shows the window size is left alone.
    Settings settings;
    settings.dlss_preset = kDlssPresetJ;
    settings.fps_cap = 30;
    settings.vsync = false;
    settings.present_mode = kPresentMailbox;
    settings.aspect_correct_render = false;
    settings.width = 1111;
    ApplyHardwarePreset(settings, c.preset, Probe(c.dlss, c.fsr3, c.xess));
    const std::string name = std::to_string(c.preset) + (c.dlss ? " dlss" : "") +
                             (c.fsr3 ? " fsr3" : "") + (c.xess ? " xess" : "");
    EXPECT_EQ(settings.hardware_preset, c.preset) << name;
    EXPECT_EQ(settings.upscaler, c.upscaler) << name;
    EXPECT_EQ(settings.upscale_quality, c.quality) << name;
    EXPECT_EQ(settings.dlss_preset, c.dlss_preset) << name;
    EXPECT_EQ(settings.upscale_sharpness, c.sharpness) << name;
    EXPECT_EQ(settings.anisotropic_filtering, c.anisotropy) << name;
    EXPECT_EQ(settings.fps_cap, 60u) << name;
    EXPECT_TRUE(settings.vsync) << name;
    EXPECT_EQ(settings.present_mode, kPresentAuto) << name;
    EXPECT_TRUE(settings.aspect_correct_render) << name;
    EXPECT_EQ(settings.width, 1111u) << name;  // window untouched by these rows
  }
}

TEST(UpscaleChoicesTest, HandheldPresetsSetTheWindow) {
  Settings settings;
  settings.display_mode = kDisplayWindowed;
  // An empty probe means nothing is ready, so the Steam Deck preset settles on FSR 1.0 at Quality.
  ApplyHardwarePreset(settings, kPresetSteamDeck, PluginProbeResult{});
  EXPECT_EQ(settings.display_mode, kDisplayBorderless);
  EXPECT_EQ(settings.width, 1280u);
  EXPECT_EQ(settings.height, 800u);
  EXPECT_EQ(settings.upscaler, kUpscalerFsr1);
  EXPECT_EQ(settings.upscale_quality, kQualityQuality);

  // Reset to windowed first so the check shows the handheld preset keeps the display mode as it
  // is.
  settings.display_mode = kDisplayWindowed;
  ApplyHardwarePreset(settings, kPresetHandheld, PluginProbeResult{});
  EXPECT_EQ(settings.display_mode, kDisplayWindowed);
  EXPECT_EQ(settings.height, 720u);
  EXPECT_EQ(settings.upscale_quality, kQualityBalanced);
  EXPECT_EQ(settings.anisotropic_filtering, 4u);
}

TEST(UpscaleChoicesTest, CustomAndUnknownPresetsChangeNothingElse) {
  // 0, 6 and 99 each only mark the preset as custom; the upscaler and fps cap stay put even with
  // every back end ready.
  for (uint32_t preset : {0u, 6u, 99u}) {
    Settings settings;
    settings.hardware_preset = kPreset4k;
    settings.upscaler = kUpscalerNis;
    settings.fps_cap = 30;
    ApplyHardwarePreset(settings, preset, Probe(true, true, true));
    EXPECT_EQ(settings.hardware_preset, kPresetCustom) << preset;
    EXPECT_EQ(settings.upscaler, kUpscalerNis) << preset;
    EXPECT_EQ(settings.fps_cap, 30u) << preset;
  }
}

}  // namespace
}  // namespace upscale
