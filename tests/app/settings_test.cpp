/*
 * Tests the process-wide Settings object reached through GetSettings and the file-copy records
 * returned by GetSettingsOverrides. Every test starts and ends with ResetSettingsForTest, so
 * values written by one test do not reach the next. The cases cover the defaults, the present-mode
 * name lookup, the Persist operations that copy live values into file copies, and reading text
 * fields while another thread assigns them.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class SettingsTest : public testing::Test {
 protected:
  // Resetting in both SetUp and TearDown means a test that stops at a failed assertion still
  // leaves the globals at their defaults.
  void SetUp() override { ResetSettingsForTest(); }
  void TearDown() override { ResetSettingsForTest(); }
};

TEST_F(SettingsTest, DefaultsAreTheDocumentedOnes) {
  const Settings& s = GetSettings();
  EXPECT_EQ(s.display_mode, kDisplayBorderless);
  EXPECT_TRUE(s.monitor.empty());
  EXPECT_TRUE(s.gpu_adapter.empty());
  EXPECT_EQ(s.width, 0u);
  EXPECT_EQ(s.height, 0u);
  EXPECT_EQ(s.render_percent, 100u);
  EXPECT_EQ(s.fps_cap, 60u);
  EXPECT_TRUE(s.vsync);
  EXPECT_EQ(s.present_mode, kPresentAuto);
  EXPECT_EQ(s.hardware_preset, kPresetCustom);
  EXPECT_EQ(s.upscaler, kUpscalerFsr1);
  EXPECT_EQ(s.upscale_quality, kQualityNativeAa);
  EXPECT_EQ(s.upscale_sharpness, 35u);
  EXPECT_EQ(s.dlss_preset, kDlssPresetK);
  EXPECT_TRUE(s.aspect_correct_render);
  EXPECT_FALSE(s.skip_launcher);
  EXPECT_FALSE(s.controller_xinput_compat);
  EXPECT_EQ(s.anisotropic_filtering, 0u);
  EXPECT_TRUE(s.custom_textures);
  EXPECT_FALSE(s.dump_textures);
  EXPECT_EQ(s.texture_dump_format, 0u);
  EXPECT_EQ(s.audio_output, 0u);
  EXPECT_EQ(s.master_volume, 100u);
  EXPECT_FALSE(s.audio_mute);
  EXPECT_FALSE(s.mute_unfocused);
  EXPECT_TRUE(s.join_ip.empty());
  EXPECT_TRUE(s.iso_path.empty());
  EXPECT_EQ(GetSettingsOverrides(), SettingsOverrides{});

  // Four threads fetch the settings at once, and each must get the same address the main thread
  // sees.
  Settings* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&seen, i] { seen[i] = &GetSettings(); });
  for (std::thread& t : threads) t.join();
  for (Settings* p : seen) EXPECT_EQ(p, &GetSettings());
}

// Indices 4 and 0xFFFFFFFF are past the names checked here and must give the same string as index
// 0 instead of reading outside the table.
TEST_F(SettingsTest, PresentModeNameNeverLeavesTheTable) {
  EXPECT_STREQ(PresentModeName(0), "auto");
  EXPECT_STREQ(PresentModeName(2), "vrr");
  EXPECT_STREQ(PresentModeName(3), "mailbox");
  EXPECT_STREQ(PresentModeName(4), "auto");
  EXPECT_STREQ(PresentModeName(0xFFFFFFFF), "auto");
}

TEST_F(SettingsTest, PersistFpsCapBringsTheCapIntoRange) {
  struct Case {
    uint32_t live;
    uint32_t expected;
  };
  // Per these cases, 0, 1 and 144 become 60 while 30 and 2 are kept. The result lands in both the
  // live value and the file copy, and the key stays not overridden.
  for (const Case& c : {Case{0, 60}, Case{1, 60}, Case{144, 60}, Case{30, 30}, Case{2, 2}}) {
    GetSettings().fps_cap = c.live;
    PersistFpsCap();
    EXPECT_EQ(GetSettings().fps_cap, c.expected) << c.live;
    EXPECT_EQ(GetSettingsOverrides().fps_cap.file_copy, c.expected) << c.live;
    EXPECT_FALSE(GetSettingsOverrides().fps_cap.overridden);
  }
}

TEST_F(SettingsTest, PersistOperationsCopyLiveValuesIntoTheFileCopies) {
  Settings& s = GetSettings();
  s.hardware_preset = kPresetHandheld;
  s.upscaler = kUpscalerCas;
  s.upscale_quality = kQualityBalanced;
  s.render_percent = 80;
  s.upscale_sharpness = 20;
  s.dlss_preset = kDlssPresetJ;
  s.anisotropic_filtering = 16;
  s.aspect_correct_render = false;
  s.present_mode = kPresentMailbox;
  s.vsync = false;
  s.gpu_adapter = "10DE:1C82:00001234:0";

  // Between them these two calls must copy every changed live value into its file copy. The test
  // does not tell which call writes which key.
  PersistHardwarePreset();
  PersistGpuAdapter();
  SettingsOverrides o = GetSettingsOverrides();
  EXPECT_EQ(o.hardware_preset.file_copy, kPresetHandheld);
  EXPECT_EQ(o.upscaler.file_copy, kUpscalerCas);
  EXPECT_EQ(o.upscale_quality.file_copy, kQualityBalanced);
  EXPECT_EQ(o.render_percent.file_copy, 80u);
  EXPECT_EQ(o.upscale_sharpness.file_copy, 20u);
  EXPECT_EQ(o.dlss_preset.file_copy, kDlssPresetJ);
  EXPECT_EQ(o.anisotropic_filtering.file_copy, 16u);
  EXPECT_FALSE(o.aspect_correct_render.file_copy);
  EXPECT_EQ(o.present_mode.file_copy, kPresentMailbox);
  EXPECT_FALSE(o.vsync.file_copy);
  EXPECT_EQ(o.gpu_adapter.file_copy, "10DE:1C82:00001234:0");
  // Keys without a Persist operation keep their file copies.
  EXPECT_EQ(o.display_mode.file_copy, kDisplayBorderless);
  EXPECT_EQ(o.width.file_copy, 0u);
}

// Three readers copy the monitor text through Get while the main thread reassigns it. An empty
// value is allowed because a read can happen before the first assignment. Any other value that is
// neither string counts as torn.
TEST_F(SettingsTest, TextFieldsReadWhileAssignedAreWholeValues) {
  const std::string a(200, 'a');
  const std::string b(300, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string v = GetSettings().monitor.Get();
        if (!v.empty() && v != a && v != b) ++torn;
      }
    });
  }
  // Odd passes assign the 200-character string and even ones the 300-character one, so the value
  // changes on every pass.
  for (int i = 0; i < 20000; ++i) GetSettings().monitor = (i % 2 != 0) ? a : b;
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
