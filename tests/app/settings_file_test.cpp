/*
 * Tests the settings file end to end through LoadSettings, SaveSettings and the live record from
 * GetSettings: how values from the file, the environment and the command line are read, checked
 * and clamped, which command-line values stay run-only and out of saves until a Persist call, and
 * how saves keep foreign keys, comments and broken or unreadable files. The fixture points
 * XBE_SETTINGS_PATH at a temporary file, clears the pacing variables and logs to test.log beside
 * it, and Load rebuilds the program-load state before each LoadSettings. LiveValues and
 * SavedValues render the live record and the table a save would build as key-to-text maps, so one
 * expectation checks both.
 */
#include "app/settings_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/gpu_enumeration.h"
#include "base/log.h"
#include "audio/output_settings.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "title/game_descriptor.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

template <size_t N>
std::string Name(const std::array<std::string_view, N>& names, uint32_t index) {
  // An index past the table prints as "#" and the number, so a bad enumeration shows as #99
  // instead of reading past the array.
  return index < N ? std::string(names[index]) : "#" + std::to_string(index);
}

// The live record, one text per key, for comparing with expectations.
std::map<std::string, std::string> LiveValues() {
  const Settings& s = GetSettings();
  const auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  const auto u = [](uint32_t v) { return std::to_string(v); };
  // Root keys only; title extras and sections are checked through the file text instead.
  return {
      {"display_mode", Name(DisplayModeNames, s.display_mode)},
      {"monitor", s.monitor.Get()},
      {"gpu_adapter", s.gpu_adapter.Get()},
      {"width", u(s.width)},
      {"height", u(s.height)},
      {"render_percent", u(s.render_percent)},
      {"fps_cap", u(s.fps_cap)},
      {"vsync", b(s.vsync)},
      {"present_mode", Name(PresentModeNames, s.present_mode)},
      {"hardware_preset", Name(HardwarePresetNames, s.hardware_preset)},
      {"upscaler", Name(UpscalerNames, s.upscaler)},
      {"upscale_quality", Name(UpscaleQualityNames, s.upscale_quality)},
      {"upscale_sharpness", u(s.upscale_sharpness)},
      {"dlss_preset", Name(DlssPresetNames, s.dlss_preset)},
      {"aspect_correct_render", b(s.aspect_correct_render)},
      {"skip_launcher", b(s.skip_launcher)},
      {"controller_xinput_compat", b(s.controller_xinput_compat)},
      {"anisotropic_filtering", u(s.anisotropic_filtering)},
      {"custom_textures", b(s.custom_textures)},
      {"dump_textures", b(s.dump_textures)},
      {"texture_dump_format", u(s.texture_dump_format)},
      {"audio_output", u(s.audio_output)},
      {"master_volume", u(s.master_volume)},
      {"audio_mute", b(s.audio_mute)},
      {"mute_unfocused", b(s.mute_unfocused)},
      {"join_ip", s.join_ip.Get()},
      {"iso_path", s.iso_path.Get()},
  };
}

// What a save would write for each key, in the same text form.
std::map<std::string, std::string> SavedValues() {
  std::map<std::string, std::string> values;
  // Only strings, integers and booleans get text; any other node, such as a table or a float, maps
  // to an empty string.
  for (const auto& [key, node] : BuildSettingsTable()) {
    std::string text;
    if (const auto* str = node.as_string()) {
      text = str->get();
    } else if (const auto* i = node.as_integer()) {
      text = std::to_string(i->get());
    } else if (const auto* b = node.as_boolean()) {
      text = b->get() ? "true" : "false";
    }
    values[std::string(key.str())] = text;
  }
  return values;
}

class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from reset settings, a command line holding only the program name, and a
    // log named test.log in the temporary folder.
    ResetSettingsForTest();
    SetRawCommandLine(u"Zemtar");
    OpenLog(dir.path().string(), "test", false);
  }
  void TearDown() override {
    ResetSettingsForTest();
    SetRawCommandLine(u"");
    // The descriptor and GPU-list hooks are cleared so one test's fakes never reach the next.
    SetGameDescriptorForTest(nullptr);
    SetGpuListForTest(nullptr);
    CloseLogForTest();
  }

  // Program-load state, then LoadSettings with this file and command line.
  void Load(std::optional<std::string> file, const char16_t* command_line = u"Zemtar") {
    // The old file goes first so that nullopt means no file; the reset after writing keeps
    // anything from an earlier Load from leaking into this one.
    std::filesystem::remove(path);
    if (file) WriteFile(path, *file);
    ResetSettingsForTest();
    SetRawCommandLine(command_line);
    LoadSettings();
  }

  std::string Log() {
    // Flushes first so lines still buffered appear in the file.
    LogFlush();
    return ReadFile(dir / "test.log");
  }

  TempDir dir;
  // Members initialize in declaration order: path is built from dir, and settings_path from path.
  std::filesystem::path path = dir / "settings.toml";
  ScopedEnv settings_path{"XBE_SETTINGS_PATH", path.string()};
  // The pacing variables are cleared so the host environment cannot change fps_cap or vsync.
  ScopedEnv fps_env{"XBE_FPS_CAP", std::nullopt};
  ScopedEnv vsync_env{"XBE_VSYNC", std::nullopt};
};

TEST_F(SettingsFileTest, NoFileLeavesTheDefaults) {
  Load(std::nullopt);
  EXPECT_EQ(GetSettings(), Settings{});
  EXPECT_EQ(GetSettingsOverrides(), SettingsOverrides{});
}

TEST_F(SettingsFileTest, LoadsEveryRootKey) {
  Load(R"(display_mode = "windowed"
monitor = "\\\\.\\DISPLAY2"
gpu_adapter = "10DE:1C82:00001234:0"
width = 1920
height = 1080
render_percent = 75
fps_cap = 30
vsync = false
present_mode = "mailbox"
hardware_preset = "1440p"
upscaler = "xess"
upscale_quality = "balanced"
upscale_sharpness = 80
dlss_preset = "e"
aspect_correct_render = false
skip_launcher = true
controller_xinput_compat = true
anisotropic_filtering = 16
custom_textures = false
dump_textures = true
texture_dump_format = 1
audio_output = 2
master_volume = 50
audio_mute = true
mute_unfocused = true
join_ip = "192.168.1.20"
iso_path = "/games/Zemtar (USA).xiso.iso"

[controls]
mouse_sensitivity = 2.5
)");
  // Every value differs from its default, so a key that failed to load shows in either comparison;
  // [controls] is not a root key and appears in neither map.
  const std::map<std::string, std::string> expected = {
      {"display_mode", "windowed"},
      {"monitor", "\\\\.\\DISPLAY2"},
      {"gpu_adapter", "10DE:1C82:00001234:0"},
      {"width", "1920"},
      {"height", "1080"},
      {"render_percent", "75"},
      {"fps_cap", "30"},
      {"vsync", "false"},
      {"present_mode", "mailbox"},
      {"hardware_preset", "1440p"},
      {"upscaler", "xess"},
      {"upscale_quality", "balanced"},
      {"upscale_sharpness", "80"},
      {"dlss_preset", "e"},
      {"aspect_correct_render", "false"},
      {"skip_launcher", "true"},
      {"controller_xinput_compat", "true"},
      {"anisotropic_filtering", "16"},
      {"custom_textures", "false"},
      {"dump_textures", "true"},
      {"texture_dump_format", "1"},
      {"audio_output", "2"},
      {"master_volume", "50"},
      {"audio_mute", "true"},
      {"mute_unfocused", "true"},
      {"join_ip", "192.168.1.20"},
      {"iso_path", "/games/Zemtar (USA).xiso.iso"},
  };
  EXPECT_EQ(LiveValues(), expected);
  // The table a save builds holds exactly these keys and values, so load and save agree key for
  // key.
  EXPECT_EQ(SavedValues(), expected);

  // The audio side reads the same values: audio_output 2 as the speaker mode, master_volume 50 as
  // 0.5, mute on.
  const audio::OutputSettingsSnapshot audio_out = audio::ReadOutputSettings();
  EXPECT_EQ(audio_out.speaker_mode, 2);
  EXPECT_FLOAT_EQ(audio_out.master_volume, 0.5f);
  EXPECT_TRUE(audio_out.mute);
}

TEST_F(SettingsFileTest, FileValuesFollowTheReadingRules) {
  struct Case {
    const char* file;
    const char* key;
    const char* expected;
  };
  // Vsync false without a present mode means vrr; a bare render_percent makes the quality custom;
  // present_mode and upscaler names ignore case but display_mode does not, so 'Windowed' keeps the
  // default; an fps_cap of 144 or 1 falls to 60; widths must be whole, non-negative and fit 32
  // bits, with 1920.0 and true accepted; nonzero numbers pass as true; ranged values clamp.
  const Case cases[] = {
      {"vsync = false", "present_mode", "vrr"},
      {"vsync = false\npresent_mode = 'mailbox'", "present_mode", "mailbox"},
      {"vsync = true", "present_mode", "auto"},
      {"present_mode = 'nonsense'", "present_mode", "auto"},
      {"present_mode = 'VRR'", "present_mode", "vrr"},
      {"render_percent = 75", "upscale_quality", "custom"},
      {"render_percent = 75\nupscale_quality = 'quality'", "upscale_quality", "quality"},
      {"render_percent = 10", "render_percent", "33"},
      {"render_percent = 500", "render_percent", "200"},
      {"display_mode = 'Windowed'", "display_mode", "borderless"},
      {"display_mode = 'fullscreen'", "display_mode", "fullscreen"},
      {"display_mode = 2", "display_mode", "borderless"},
      {"fps_cap = 144", "fps_cap", "60"},
      {"fps_cap = 1", "fps_cap", "60"},
      {"width = 1920.0", "width", "1920"},
      {"width = 1920.5", "width", "0"},
      {"width = -1", "width", "0"},
      {"width = 4294967296", "width", "0"},
      {"width = 4294967295", "width", "4294967295"},
      {"width = true", "width", "1"},
      {"width = 'wide'", "width", "0"},
      {"width = nan", "width", "0"},
      {"vsync = 0", "vsync", "false"},
      {"skip_launcher = 7", "skip_launcher", "true"},
      {"skip_launcher = 'yes'", "skip_launcher", "false"},
      {"upscale_sharpness = 250", "upscale_sharpness", "100"},
      {"upscaler = 'DLSS'", "upscaler", "dlss"},
      {"hardware_preset = 'steam_deck'", "width", "0"},
      {"texture_dump_format = 7", "texture_dump_format", "1"},
      {"audio_output = 9", "audio_output", "3"},
      {"master_volume = 150", "master_volume", "100"},
      {"anisotropic_filtering = 64", "anisotropic_filtering", "64"},
      {"monitor = 3", "monitor", ""},
  };
  for (const Case& c : cases) {
    Load(c.file);
    EXPECT_EQ(LiveValues().at(c.key), c.expected) << c.file;
  }
}

TEST_F(SettingsFileTest, CommandLineOverridesFollowTheTable) {
  struct Expect {
    const char* key;
    const char* live;
  };
  struct Case {
    const char16_t* command_line;
    std::vector<Expect> expected;
  };
  // The file sets fps_cap 45 and gpu_adapter FILE:KEY, so 45 or FILE:KEY in a result means the
  // flag left the value alone. A bare --fps-cap keeps 45 while one followed by another flag drops
  // to 60, 144 needs --query-pacing, and -5 then clamps to 0.
  const Case cases[] = {
      {u"Z --fps-cap 30", {{"fps_cap", "30"}}},
      {u"Z --fps-cap=30", {{"fps_cap", "30"}}},
      {u"Z --fps-cap 144", {{"fps_cap", "60"}}},
      {u"Z --fps-cap 144 --query-pacing", {{"fps_cap", "144"}}},
      {u"Z --fps-cap -5 --query-pacing", {{"fps_cap", "0"}}},
      {u"Z --fps-cap", {{"fps_cap", "45"}}},
      {u"Z --fps-cap=", {{"fps_cap", "45"}}},
      {u"Z --fps-cap --vsync", {{"fps_cap", "60"}, {"vsync", "true"}}},
      {u"Z --vsync 0", {{"vsync", "false"}, {"present_mode", "vrr"}}},
      {u"Z --vsync 2", {{"vsync", "true"}, {"present_mode", "vsync"}}},
      {u"Z --present-mode MAILBOX", {{"present_mode", "mailbox"}, {"vsync", "false"}}},
      {u"Z --present-mode bogus", {{"present_mode", "auto"}, {"vsync", "true"}}},
      {u"Z --gpu-adapter AbC:1", {{"gpu_adapter", "AbC:1"}}},
      {u"Z --gpu-adapter Auto", {{"gpu_adapter", ""}}},
      {u"Z --gpu 1", {{"gpu_adapter", "1002:73BF:00000001:0"}}},
      {u"Z --gpu 7", {{"gpu_adapter", "FILE:KEY"}}},
      {u"Z --gpu AUTO", {{"gpu_adapter", ""}}},
      {u"Z --gpu 10DE:2204:00000000:0", {{"gpu_adapter", "10DE:2204:00000000:0"}}},
      {u"Z --upscaler NIS", {{"upscaler", "nis"}}},
      {u"Z --upscaler nope", {{"upscaler", "fsr1"}}},
      {u"Z --upscale-quality DLAA", {{"upscale_quality", "native_aa"}}},
      {u"Z --upscale-quality ultra_performance", {{"upscale_quality", "ultra_performance"}}},
      {u"Z --render-scale 10", {{"render_percent", "33"}, {"upscale_quality", "custom"}}},
      {u"Z --render-percent 500", {{"render_percent", "200"}, {"upscale_quality", "custom"}}},
      {u"Z --sharpness 0.5", {{"upscale_sharpness", "50"}}},
      {u"Z --sharpness 50", {{"upscale_sharpness", "50"}}},
      {u"Z --sharpness 1.5", {{"upscale_sharpness", "1"}}},
      {u"Z --upscale-sharpness -3", {{"upscale_sharpness", "0"}}},
      {u"Z --sharpness 250", {{"upscale_sharpness", "100"}}},
      {u"Z --dlss-preset J", {{"dlss_preset", "j"}}},
      {u"Z --aspect-correct 0", {{"aspect_correct_render", "false"}}},
      {u"Z --display-mode Windowed", {{"display_mode", "windowed"}}},
      {u"Z --width 100", {{"width", "320"}, {"display_mode", "windowed"}}},
      {u"Z --height 100", {{"height", "240"}, {"display_mode", "windowed"}}},
      {u"Z --fullscreen --width 100", {{"width", "320"}, {"display_mode", "fullscreen"}}},
      {u"Z --windowed", {{"display_mode", "windowed"}}},
      {u"Z --fullscreen --borderless", {{"display_mode", "borderless"}}},
      {u"Z --skip-launcher 0", {{"skip_launcher", "false"}}},
      {u"Z --skip-launcher 1", {{"skip_launcher", "true"}}},
      {u"Z --skip-launcher --windowed", {{"skip_launcher", "true"}, {"display_mode", "windowed"}}},
      {u"Z --skip-launcher=0", {{"skip_launcher", "false"}}},
      {u"Z --skip-launcher=", {{"skip_launcher", "false"}}},
      {u"Z --hw-preset steam_deck",
       {{"width", "1280"},
        {"height", "800"},
        {"display_mode", "borderless"},
        {"upscaler", "fsr1"},
        {"upscale_quality", "quality"},
        {"upscale_sharpness", "35"},
        {"anisotropic_filtering", "4"},
        {"fps_cap", "60"},
        {"present_mode", "auto"},
        {"vsync", "true"},
        {"hardware_preset", "steam_deck"}}},
      {u"Z --hw-preset 4K", {{"upscaler", "fsr1"}, {"upscale_sharpness", "15"}, {"fps_cap", "45"}}},
      {u"Z --hw-preset custom", {{"upscaler", "fsr1"}, {"hardware_preset", "custom"}}},
  };
  // Two fake adapters: --gpu 1 picks the second key, and --gpu 7, out of range, leaves the file's
  // value.
  SetGpuListForTest([] {
    std::vector<GpuInfo> gpus(2);
    gpus[0].key = "10DE:2204:00000000:0";
    gpus[1].key = "1002:73BF:00000001:0";
    return gpus;
  });
  for (const Case& c : cases) {
    // --sharpness reads 0.5 as a fraction (50) but 1.5 as a percent truncated to 1; sizes below
    // 320x240 are raised to it and switch to windowed unless another display flag comes first; of
    // two display flags the last wins.
    Load("fps_cap = 45\ngpu_adapter = 'FILE:KEY'\n", c.command_line);
    const auto live = LiveValues();
    for (const Expect& e : c.expected) {
      EXPECT_EQ(live.at(e.key), e.live) << WideToUtf8(c.command_line) << ": " << e.key;
    }
  }
}

TEST_F(SettingsFileTest, OverrideFlagsFollowTheTable) {
  struct Case {
    const char16_t* command_line;
    int flags;  // number of keys flagged run-only
  };
  // The sum counts flagged keys, so two flags touching one key count once: --fullscreen --width
  // 800 flags display_mode and width, 2. Ignored or invalid values flag nothing, and either preset
  // flags 7 of the 16 keys.
  const Case cases[] = {
      {u"Z", 0},
      {u"Z --fps-cap", 0},
      {u"Z --upscaler nope", 0},
      {u"Z --gpu 7", 0},
      {u"Z --present-mode bogus", 0},
      {u"Z --hw-preset nope", 0},
      {u"Z --hw-preset custom", 7},
      {u"Z --hw-preset steam_deck", 7},
      {u"Z --width 800", 2},
      {u"Z --fullscreen --width 800", 2},
      {u"Z --vsync 1", 2},
      {u"Z --render-percent 80", 2},
      {u"Z --skip-launcher", 1},
  };
  for (const Case& c : cases) {
    Load("", c.command_line);
    const SettingsOverrides o = GetSettingsOverrides();
    // Each bool member adds as 0 or 1.
    const int flagged = o.display_mode.overridden + o.width.overridden + o.height.overridden +
                        o.skip_launcher.overridden + o.fps_cap.overridden + o.vsync.overridden +
                        o.present_mode.overridden + o.gpu_adapter.overridden +
                        o.hardware_preset.overridden + o.upscaler.overridden +
                        o.upscale_quality.overridden + o.render_percent.overridden +
                        o.upscale_sharpness.overridden + o.dlss_preset.overridden +
                        o.aspect_correct_render.overridden + o.anisotropic_filtering.overridden;
    EXPECT_EQ(flagged, c.flags) << WideToUtf8(c.command_line);
  }
}

TEST_F(SettingsFileTest, FileThenEnvironmentThenCommandLine) {
  const char* file = "fps_cap = 40\nvsync = true\n";
  Load(file);
  EXPECT_EQ(GetSettings().fps_cap, 40u);
  {
    // The environment beats the file: 50 replaces 40, and XBE_VSYNC 0 turns vsync off with present
    // mode vrr, as the file rule does.
    ScopedEnv fps("XBE_FPS_CAP", "50");
    ScopedEnv vsync("XBE_VSYNC", "0");
    Load(file);
    EXPECT_EQ(GetSettings().fps_cap, 50u);
    EXPECT_FALSE(GetSettings().vsync);
    EXPECT_EQ(GetSettings().present_mode, kPresentVrr);

    // The command line beats the environment.
    Load(file, u"Z --fps-cap 30 --vsync 1");
    EXPECT_EQ(GetSettings().fps_cap, 30u);
    EXPECT_EQ(GetSettings().present_mode, kPresentVsync);
    // Run-only: a save writes what the file held.
    EXPECT_EQ(SavedValues().at("fps_cap"), "40");
    EXPECT_EQ(SavedValues().at("vsync"), "true");
    EXPECT_EQ(SavedValues().at("present_mode"), "auto");
  }
  {
    // A zero cap from the environment gives 60, not the file's 40.
    ScopedEnv fps("XBE_FPS_CAP", "0");
    Load(file);
    EXPECT_EQ(GetSettings().fps_cap, 60u);
  }
  {
    // An empty variable is ignored: the file's value stays and nothing is flagged.
    ScopedEnv fps("XBE_FPS_CAP", "");
    Load(file);
    EXPECT_EQ(GetSettings().fps_cap, 40u);
    EXPECT_FALSE(GetSettingsOverrides().fps_cap.overridden);
  }
}

TEST_F(SettingsFileTest, RunOnlyOverridesAreNeverSavedUntilPersisted) {
  const char* file = "vsync = true\npresent_mode = 'vsync'\ndisplay_mode = 'fullscreen'\n"
                     "upscaler = 'cas'\nwidth = 1600\nheight = 900\nfps_cap = 50\n";
  // After saving and reloading, the flagged keys come back as the file held them, while the
  // preset's unflagged values (1280x800 and cap 60 in place of the file's 50) are saved from the
  // live record.
  Load(file, u"Z --vsync 0 --windowed --hw-preset steam_deck");
  ASSERT_TRUE(SaveSettings());
  Load(ReadFile(path));
  auto live = LiveValues();
  EXPECT_EQ(live.at("vsync"), "true");
  EXPECT_EQ(live.at("present_mode"), "vsync");
  EXPECT_EQ(live.at("upscaler"), "cas");
  EXPECT_EQ(live.at("hardware_preset"), "custom");
  EXPECT_EQ(live.at("display_mode"), "fullscreen") << "--windowed after the preset stays run-only";
  EXPECT_EQ(live.at("width"), "1280") << "the preset's size carries no flag";
  EXPECT_EQ(live.at("height"), "800");
  EXPECT_EQ(live.at("fps_cap"), "60");

  // A settings page changes the present mode: its values are saved from now on.
  Load(file, u"Z --vsync 0 --windowed");
  GetSettings().present_mode = kPresentMailbox;
  GetSettings().vsync = false;
  // PersistPresentMode makes the changed present mode and vsync saveable despite the --vsync 0
  // flag, while display_mode, flagged by --windowed, still saves the file's value.
  PersistPresentMode();
  GetSettings().display_mode = kDisplayBorderless;  // no Persist: stays the file's
  ASSERT_TRUE(SaveSettings());
  Load(ReadFile(path));
  live = LiveValues();
  EXPECT_EQ(live.at("present_mode"), "mailbox");
  EXPECT_EQ(live.at("vsync"), "false");
  EXPECT_EQ(live.at("display_mode"), "fullscreen");
}

TEST_F(SettingsFileTest, SaveThenLoadGivesBackEveryValue) {
  Load(std::nullopt);
  Settings& s = GetSettings();
  s.display_mode = kDisplayFullscreen;
  s.monitor = "DISPLAY\"3\"";
  s.gpu_adapter = "10DE:1C82:00001234:1";
  s.width = 2560;
  s.height = 1440;
  s.render_percent = 150;
  s.fps_cap = 30;
  s.vsync = false;
  s.present_mode = kPresentVrr;
  s.hardware_preset = kPreset1080p;
  s.upscaler = kUpscalerBilinear;
  s.upscale_quality = kQualityUltraQuality;
  s.upscale_sharpness = 0;
  s.dlss_preset = kDlssPresetAuto;
  s.aspect_correct_render = false;
  s.skip_launcher = true;
  s.controller_xinput_compat = true;
  s.anisotropic_filtering = 8;
  s.custom_textures = false;
  s.dump_textures = true;
  s.texture_dump_format = 1;
  s.audio_output = 3;
  s.master_volume = 0;
  s.audio_mute = true;
  s.mute_unfocused = true;
  s.join_ip = "host.local";
  s.iso_path = "/media/caf\xC3\xA9 disc/Zemtar's.iso";
  PersistHardwarePreset();
  PersistFpsCap();
  PersistGpuAdapter();
  const Settings saved = s;

  ASSERT_TRUE(SaveSettings());
  const std::string first = ReadFile(path);
  // A reset and reload from the written file must give back the same record, the quoted monitor
  // and the non-ASCII path included.
  ResetSettingsForTest();
  LoadSettings();
  EXPECT_EQ(GetSettings(), saved);
  // A second save of the same values must be byte-identical, so the output order is stable.
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(ReadFile(path), first);
  EXPECT_EQ(first.back(), '\n');
  EXPECT_LT(first.find("anisotropic_filtering"), first.find("width")) << "keys sorted";
}

TEST_F(SettingsFileTest, BrokenFileIsLoggedKeptAndRunsOnDefaults) {
  const std::string broken = "fps_cap = 30\nwidth = = 3\n";
  // The second TOML line does not parse, so the whole file is rejected, fps_cap 30 included.
  Load(broken, u"Z --fps-cap 20");
  EXPECT_EQ(GetSettings().fps_cap, 20u) << "the command line still applies";
  EXPECT_EQ(GetSettings().width, 0u);
  const std::string log = Log();
  EXPECT_NE(log.find("error: settings: cannot parse"), std::string::npos) << log;
  EXPECT_NE(log.find("at line 2, column"), std::string::npos) << log;
  // The rejected text is kept beside the file as settings.toml.bad.
  EXPECT_EQ(ReadFile(dir / "settings.toml.bad"), broken);

  // Once a copy is kept, a save may replace the broken file with the current values, and the kept
  // copy is left alone.
  ASSERT_TRUE(SaveSettings());
  EXPECT_NE(ReadFile(path).find("fps_cap = 60"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "settings.toml.bad"), broken);
}

TEST_F(SettingsFileTest, DeeplyNestedKeysAreRefusedNotACrash) {
  std::string deep = "a";
  // A key of 50,001 dotted parts, far past the limit of 64 that the log names.
  for (int i = 0; i < 50000; ++i) deep += ".a";
  const std::string crafted = "fps_cap = 30\n" + deep + " = 1\n";
  Load(crafted);
  EXPECT_EQ(GetSettings().fps_cap, 60u) << "runs on the defaults";
  EXPECT_NE(Log().find("keys nested more than 64 deep"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "settings.toml.bad"), crafted);

  // Headers count too; dots inside strings and comments do not.
  Load("[" + deep.substr(0, 200) + "]\nx = 1\n");
  EXPECT_NE(ReadFile(dir / "settings.toml.bad").find("[a.a.a"), std::string::npos);
  // Removed so the next load can show that no copy is written.
  std::filesystem::remove(dir / "settings.toml.bad");
  const std::string dots(500, '.');
  // Five hundred dots in a basic string, a comment and a literal string must not count as nesting;
  // the file loads and fps_cap is 30.
  Load("iso_path = \"" + dots + "\" # " + dots + "\njoin_ip = '" + dots + "'\nfps_cap = 30\n");
  EXPECT_EQ(GetSettings().fps_cap, 30u);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.toml.bad"));
}

TEST_F(SettingsFileTest, BrokenFileThatCannotBeKeptIsNeverReplaced) {
  // A folder at settings.toml.bad leaves nowhere to keep the broken text.
  std::filesystem::create_directories(dir / "settings.toml.bad" / "occupied");
  const std::string broken = "[[[";
  Load(broken);
  // With no kept copy, the save refuses and the broken file stays as it was.
  EXPECT_FALSE(SaveSettings());
  EXPECT_EQ(ReadFile(path), broken);
  EXPECT_NE(Log().find("not saving over"), std::string::npos);
}

TEST_F(SettingsFileTest, UnreadableFileIsNeverReplaced) {
  WriteFile(path, "fps_cap = 30\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // A user who can read any file, such as root, cannot run this check.
  if (std::ifstream(path).good()) GTEST_SKIP() << "permissions do not apply to this user";
  ResetSettingsForTest();
  LoadSettings();
  EXPECT_EQ(GetSettings().fps_cap, 60u);
  EXPECT_FALSE(SaveSettings());
  // Read permission is restored so the content can be checked and the folder removed.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(ReadFile(path), "fps_cap = 30\n");
  EXPECT_NE(Log().find("settings: cannot read"), std::string::npos);
}

TEST_F(SettingsFileTest, FolderInPlaceOfTheFileIsReportedAndKept) {
  // A folder sits where the file should be: the load cannot read it, and the save must leave it in
  // place.
  std::filesystem::create_directories(dir / "settings.toml" / "keep");
  ResetSettingsForTest();
  LoadSettings();
  EXPECT_FALSE(SaveSettings());
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.toml" / "keep"));
  EXPECT_NE(Log().find("settings: cannot read"), std::string::npos);
}

TEST_F(SettingsFileTest, OutOfRangeEnumerationsAreWrittenAsTheirDefaults) {
  // No Load: the out-of-range values go straight into the reset record, a save writes each as its
  // default name, and the log names the stored number.
  GetSettings().upscaler = static_cast<UpscalerKind>(99);
  GetSettings().display_mode = static_cast<DisplayMode>(0xFFFFFFFF);
  GetSettings().dlss_preset = static_cast<DlssPreset>(4);
  const auto saved = SavedValues();
  EXPECT_EQ(saved.at("upscaler"), "fsr1");
  EXPECT_EQ(saved.at("display_mode"), "borderless");
  EXPECT_EQ(saved.at("dlss_preset"), "k");
  EXPECT_NE(Log().find("settings: upscaler holds 99"), std::string::npos);
}

TEST_F(SettingsFileTest, ConcurrentSavesLeaveOneWholeFile) {
  Load("");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(SaveSettings());
    });
  }
  threads.emplace_back([] {
    // Rewrites iso_path at lengths 100 to 149 while the saves run, so each save sees a changing
    // value.
    for (int i = 0; i < 2000; ++i) GetSettings().iso_path = std::string(100 + i % 50, 'x');
  });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(SaveSettings());

  // Only the settings file and the log may remain; every save's temporary file must be gone.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "settings.toml and the log, no temporaries";
  toml::table root = toml::parse(ReadFile(path));
  // The file parses and holds the value from the final save.
  EXPECT_EQ(root["iso_path"].value_or(std::string()), GetSettings().iso_path.Get());
}

// A title with extra keys and its own sections.
bool extra_flag = false;
// The extra_settings entries point at extra_flag and extra_count, and the title callbacks write
// load_calls and loaded_controls, so all four live at namespace scope and need no lambda captures.
uint32_t extra_count = 0;
int load_calls = 0;
std::string loaded_controls;

TEST_F(SettingsFileTest, TitleKeysAndSectionsGoThroughTheDescriptor) {
  GameDescriptor title;
  title.settings_file = "settings.toml";
  // Each entry gives a key and points at either a bool or a uint32_t, leaving the other null.
  title.extra_settings = {{"extra_flag", &extra_flag, nullptr}, {"extra_count", nullptr, &extra_count}};
  title.load_settings = [](const toml::table* root) {
    ++load_calls;
    loaded_controls = (*root)["controls"]["bind"].value_or(std::string("none"));
  };
  title.save_settings = [](toml::table* root) {
    root->insert_or_assign("check_updates_on_startup", false);
    root->insert_or_assign("controls", toml::table{{"bind", "mouse"}});
  };
  SetGameDescriptorForTest(&title);

  // The extras pass through the same conversions as root keys: 1 becomes true and the whole float
  // 12.0 becomes 12.
  Load("extra_flag = 1\nextra_count = 12.0\n[controls]\nbind = 'pad'\n");
  EXPECT_TRUE(extra_flag);
  EXPECT_EQ(extra_count, 12u);
  EXPECT_EQ(load_calls, 1);
  EXPECT_EQ(loaded_controls, "pad");

  extra_count = 7;
  ASSERT_TRUE(SaveSettings());
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("extra_count = 7"), std::string::npos) << text;
  EXPECT_NE(text.find("extra_flag = true"), std::string::npos) << text;
  EXPECT_NE(text.find("check_updates_on_startup = false"), std::string::npos) << text;
  // The title's tables follow the root keys, which include width = 0.
  EXPECT_GT(text.find("[controls]"), text.find("width = 0")) << "tables after the root keys";

  // A file that fails to parse never reaches load_settings.
  Load("[[[");
  EXPECT_EQ(load_calls, 1) << "no title sections from a file that did not parse";
}

TEST_F(SettingsFileTest, ASaveKeepsWhatTheProgramDoesNotWrite) {
  GameDescriptor title;
  title.settings_file = "settings.toml";
  title.save_settings = [](toml::table* root) {
    root->insert_or_assign("controls", toml::table{{"bind", "mouse"}});
  };
  SetGameDescriptorForTest(&title);
  // width = 'wide' is rejected and logged; my_note and [mine] are unknown to the program, and
  // [controls] belongs to the title.
  Load("fps_cap = 30\nmy_note = 'keep me'\nwidth = 'wide'\n[mine]\na = [1, 2]\n[controls]\nbind = 'pad'\n");
  EXPECT_NE(Log().find("settings: width = 'wide' is not usable; the current value stays"), std::string::npos)
      << Log();

  ASSERT_TRUE(SaveSettings());
  toml::table saved = toml::parse(ReadFile(path));
  EXPECT_EQ(saved["my_note"].value_or(std::string()), "keep me");
  EXPECT_EQ(saved["mine"]["a"][1].value_or(0), 2);
  EXPECT_EQ(saved["controls"]["bind"].value_or(std::string()), "mouse") << "the title's section";
  EXPECT_EQ(saved["fps_cap"].value_or(0), 30);
  // The program writes its own width from the live value 0, replacing 'wide'.
  EXPECT_EQ(saved["width"].value_or(-1), 0) << "the program's keys are its own";
  // Again, from what the first save wrote.
  ASSERT_TRUE(SaveSettings());
  // Saving again from that output changes nothing.
  EXPECT_EQ(toml::parse(ReadFile(path)), saved);
  // The log shows what a save writes, the file's own keys included.
  LogSettings();
  const std::string log = Log();
  // Starts after the last "Settings:\n" (10 characters), at the indented lines that follow it.
  std::istringstream lines(log.substr(log.rfind("Settings:\n") + 10));
  std::string logged;
  for (std::string line; std::getline(lines, line);) {
    const std::string message = line.substr(line.find("] ") + 2);  // after the time stamp
    // The first line without the two-space indent ends the settings dump.
    if (message.rfind("  ", 0) != 0) break;
    logged += message.substr(2) + "\n";
  }
  // The logged lines parse to the same TOML as the saved file.
  EXPECT_EQ(toml::parse(logged), saved) << logged;
  SetGameDescriptorForTest(nullptr);
}

TEST_F(SettingsFileTest, ASaveKeepsTheUsersCommentsAndLayout) {
  const std::string file =
      "# my settings\n"
      "fps_cap = 30   # steady\n"
      "\n"
      "# which disc\n"
      "iso_path = '/games/z.iso'\n";
  Load(file);
  ASSERT_TRUE(SaveSettings());
  const std::string saved = ReadFile(path);
  // The saved text must begin with the original file unchanged; the keys it lacked come after it.
  EXPECT_EQ(saved.rfind(file, 0), 0u) << "unchanged keys stay as written\n" << saved;
  EXPECT_TRUE(toml::parse(saved).contains("width")) << "keys the file lacked are added";

  GetSettings().fps_cap = 60;
  // After a Persist and a save, the new value replaces the old one in place, keeping the spacing
  // and the trailing comment on its line.
  PersistFpsCap();
  ASSERT_TRUE(SaveSettings());
  const std::string again = ReadFile(path);
  EXPECT_NE(again.find("fps_cap = 60   # steady\n"), std::string::npos) << again;
  EXPECT_EQ(again.rfind("# my settings\n", 0), 0u) << again;
  EXPECT_NE(again.find("# which disc\n"), std::string::npos) << again;
}

TEST_F(SettingsFileTest, LoadingSweepsUnfinishedSavesOfProcessesThatAreGone) {
  // A child that exits at once and is reaped leaves a process id that is no longer running.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::filesystem::path stale = dir / ("settings.toml.tmp." + std::to_string(child) + ".0");
  // The parent of this test process is still running, so its temporary file must stay.
  const std::filesystem::path running = dir / ("settings.toml.tmp." + std::to_string(::getppid()) + ".0");
  // Same stale id but another base name: only temporaries named after the settings file are swept.
  const std::filesystem::path others = dir / ("notes.txt.tmp." + std::to_string(child) + ".0");
  // Each holds a cut-off save.
  for (const auto& file : {stale, running, others}) WriteFile(file, "fps_cap = ");
  Load("fps_cap = 30\n");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(running)) << "a running writer's";
  EXPECT_TRUE(std::filesystem::exists(others)) << "not the program's";
  EXPECT_NE(Log().find("settings: removed 1 unfinished save(s) beside " + path.string()), std::string::npos) << Log();
}

TEST_F(SettingsFileTest, AnIsoPathThatIsNotUtf8ComesBackByteForByte) {
  Load(std::nullopt);
  // Bytes that do not form valid UTF-8 must still come back unchanged after a save and a load.
  const std::string bytes = "/games/\xFF\xFEz\xE9.iso";
  GetSettings().iso_path = bytes;
  ASSERT_TRUE(SaveSettings());
  Load(ReadFile(path));
  EXPECT_EQ(GetSettings().iso_path.Get(), bytes);
  GetSettings().iso_path = "/games/caf\xC3\xA9.iso";
  ASSERT_TRUE(SaveSettings());
  EXPECT_EQ(toml::parse(ReadFile(path))["iso_path"].value_or(std::string()), "/games/caf\xC3\xA9.iso")
      << "a UTF-8 path stays a string";
}

TEST_F(SettingsFileTest, SettingsPathPrecedence) {
  // The fixture's XBE_SETTINGS_PATH comes first.
  EXPECT_EQ(SettingsPath(), path);
  ScopedEnv no_path("XBE_SETTINGS_PATH", std::nullopt);
  ScopedEnv exe_dir("XBE_EXE_DIR", "/opt/zemtar");
  // With the variable unset, the first --settings wins, whether written with a space or an equals
  // sign.
  SetRawCommandLine(u"Z --settings /a.toml --settings=/b.toml");
  EXPECT_EQ(SettingsPath(), "/a.toml");
  SetRawCommandLine(u"Z --settings=/b.toml --settings /a.toml");
  EXPECT_EQ(SettingsPath(), "/b.toml");
  // A --settings with no value falls back to settings.toml in XBE_EXE_DIR.
  SetRawCommandLine(u"Z --settings");
  EXPECT_EQ(SettingsPath(), "/opt/zemtar/settings.toml");
  // An empty XBE_SETTINGS_PATH counts as unset.
  ScopedEnv empty_path("XBE_SETTINGS_PATH", "");
  EXPECT_EQ(SettingsPath(), "/opt/zemtar/settings.toml");
}

}  // namespace
