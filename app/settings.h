#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// The values of settings.toml as the running program uses them, one field
// per root key, and the run-only overrides that are never saved back.
// Loading, overriding and saving are in app/settings_file.h.

enum DisplayMode : uint32_t {
  kDisplayFullscreen = 0,
  kDisplayBorderless = 1,
  kDisplayWindowed = 2,
};

enum PresentMode : uint32_t {
  kPresentAuto = 0,
  kPresentVsync = 1,
  kPresentVrr = 2,
  kPresentMailbox = 3,
};

enum HardwarePreset : uint32_t {
  kPresetCustom = 0,
  kPresetSteamDeck = 1,
  kPresetHandheld = 2,
  kPreset1080p = 3,
  kPreset1440p = 4,
  kPreset4k = 5,
};

enum UpscalerKind : uint32_t {
  kUpscalerFsr1 = 0,
  kUpscalerNis = 1,
  kUpscalerCas = 2,
  kUpscalerBicubic = 3,
  kUpscalerInteger = 4,
  kUpscalerBilinear = 5,
  kUpscalerDlss = 6,
  kUpscalerFsr3 = 7,
  kUpscalerXess = 8,
};

enum UpscaleQuality : uint32_t {
  kQualityNativeAa = 0,
  kQualityUltraQuality = 1,
  kQualityQuality = 2,
  kQualityBalanced = 3,
  kQualityPerformance = 4,
  kQualityUltraPerformance = 5,
  kQualityCustom = 6,  // render_percent gives the scale
};

enum DlssPreset : uint32_t {
  kDlssPresetAuto = 0,
  kDlssPresetE = 1,
  kDlssPresetJ = 2,
  kDlssPresetK = 3,
};

// Names of the enumerations in index order, as the file and the command line
// spell them.
inline constexpr std::array<std::string_view, 3> DisplayModeNames = {"fullscreen", "borderless",
                                                                     "windowed"};
inline constexpr std::array<std::string_view, 4> PresentModeNames = {"auto", "vsync", "vrr",
                                                                     "mailbox"};
inline constexpr std::array<std::string_view, 6> HardwarePresetNames = {
    "custom", "steam_deck", "handheld", "1080p", "1440p", "4k"};
inline constexpr std::array<std::string_view, 9> UpscalerNames = {
    "fsr1", "nis", "cas", "bicubic", "integer", "bilinear", "dlss", "fsr3", "xess"};
inline constexpr std::array<std::string_view, 7> UpscaleQualityNames = {
    "native_aa", "ultra_quality", "quality", "balanced", "performance", "ultra_performance",
    "custom"};
inline constexpr std::array<std::string_view, 4> DlssPresetNames = {"auto", "e", "j", "k"};

// A text field of the settings. The settings pages assign it while other
// threads (the render thread every frame, guest threads) read it, so every
// read takes a copy under the field's own lock.
class SettingText {
 public:
  constexpr SettingText() = default;
  SettingText(std::string_view value) : value_(value) {}
  SettingText(const SettingText& other) : value_(other.Get()) {}
  SettingText& operator=(const SettingText& other) {
    Set(other.Get());
    return *this;
  }
  SettingText& operator=(std::string_view value) {
    Set(std::string(value));
    return *this;
  }

  std::string Get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Set(std::string value) {
    std::lock_guard lock(mutex_);
    value_.swap(value);
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return value_.empty();
  }

  friend bool operator==(const SettingText& a, const SettingText& b) { return a.Get() == b.Get(); }
  friend bool operator==(const SettingText& a, std::string_view b) { return a.Get() == b; }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// Every root value of settings.toml, defaults in place from program load.
// Numbers and flags are read without a lock and may change one field at a
// time; enumeration fields must always hold a valid index.
struct Settings {
  DisplayMode display_mode = kDisplayBorderless;
  SettingText monitor;      // device name of the target monitor; empty: automatic
  SettingText gpu_adapter;  // adapter key "%04X:%04X:%08X:%u"; empty: automatic
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t render_percent = 100;  // 33..200 after loading
  uint32_t fps_cap = 60;          // 2..60 after loading, except for --query-pacing
  bool vsync = true;
  PresentMode present_mode = kPresentAuto;
  HardwarePreset hardware_preset = kPresetCustom;
  UpscalerKind upscaler = kUpscalerFsr1;
  UpscaleQuality upscale_quality = kQualityNativeAa;
  uint32_t upscale_sharpness = 35;  // percent, 0..100
  DlssPreset dlss_preset = kDlssPresetK;
  bool aspect_correct_render = true;
  bool skip_launcher = false;
  bool controller_xinput_compat = false;
  uint32_t anisotropic_filtering = 0;  // 0 keeps the game's own filtering
  bool custom_textures = true;
  bool dump_textures = false;
  uint32_t texture_dump_format = 0;  // 0 PNG, 1 DDS
  uint32_t audio_output = 0;         // 0 default, 1 stereo, 2 5.1, 3 mono
  uint32_t master_volume = 100;      // percent
  bool audio_mute = false;
  bool mute_unfocused = false;
  SettingText join_ip;
  SettingText iso_path;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Run-only override state of one key: while `overridden` is set the program
// runs with the live field and every save writes `file_copy`, the value the
// file step of loading left.
template <typename T>
struct SettingsOverride {
  bool overridden = false;
  T file_copy{};

  friend bool operator==(const SettingsOverride&, const SettingsOverride&) = default;
};

// The sixteen keys that the environment or the command line may change for
// one run. The other eleven are always saved from the live record.
struct SettingsOverrides {
  SettingsOverride<DisplayMode> display_mode{false, kDisplayBorderless};
  SettingsOverride<uint32_t> width{false, 0};
  SettingsOverride<uint32_t> height{false, 0};
  SettingsOverride<bool> skip_launcher{false, false};
  SettingsOverride<uint32_t> fps_cap{false, 60};
  SettingsOverride<bool> vsync{false, true};
  SettingsOverride<PresentMode> present_mode{false, kPresentAuto};
  SettingsOverride<SettingText> gpu_adapter;
  SettingsOverride<HardwarePreset> hardware_preset{false, kPresetCustom};
  SettingsOverride<UpscalerKind> upscaler{false, kUpscalerFsr1};
  SettingsOverride<UpscaleQuality> upscale_quality{false, kQualityNativeAa};
  SettingsOverride<uint32_t> render_percent{false, 100};
  SettingsOverride<uint32_t> upscale_sharpness{false, 35};
  SettingsOverride<DlssPreset> dlss_preset{false, kDlssPresetK};
  SettingsOverride<bool> aspect_correct_render{false, true};
  SettingsOverride<uint32_t> anisotropic_filtering{false, 0};

  friend bool operator==(const SettingsOverrides&, const SettingsOverrides&) = default;
};

// The one settings record of the process.
Settings& GetSettings();

// A copy of the override state, taken under its lock.
SettingsOverrides GetSettingsOverrides();

// Name of a present mode; "auto" for any value above 3.
const char* PresentModeName(uint32_t mode);

// Called by the settings pages when the user changes an overridable setting:
// the live value becomes the one saved and the run-only override ends.
void PersistFpsCap();            // also brings fps_cap into 2..60 (else 60)
void PersistVsync();
void PersistPresentMode();       // present_mode and vsync
void PersistGraphicsSettings();  // the seven upscaling and filtering keys
void PersistGpuAdapter();
void PersistHardwarePreset();    // hardware_preset, then the two above

// Test hook: the record and the overrides back to their program-load state.
void ResetSettingsForTest();
