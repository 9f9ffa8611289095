/*
 * Applies the one-run overrides on top of the loaded settings, from the environment and from the
 * command line. Each override writes into the record from GetSettings and marks the matching
 * SettingsOverrides entry as overridden. OptionValue accepts both "--name value" and
 * "--name=value" and moves the loop index past a separate value. Options are applied left to
 * right, so a later option wins over an earlier one on the same field. Hardware presets come from
 * a fixed table indexed by the parsed preset, and "--gpu" reads the adapter list through a
 * replaceable enumerator.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "app/gpu_enumeration.h"
#include "app/settings_detail.h"
#include "app/settings_file.h"

using settings_detail::LowerAscii;

namespace {

// Read on each numeric "--gpu" value, so a test can install its list before the command line is
// applied.
std::vector<GpuInfo> (*enumerate_gpus)() = nullptr;  // test hook; null: EnumerateGpus

// What --hw-preset sets; an empty field is left unchanged.
struct PresetValues {
  std::optional<uint32_t> width, height;
  std::optional<DisplayMode> display_mode;
  std::optional<UpscalerKind> upscaler;
  std::optional<UpscaleQuality> upscale_quality;
  std::optional<uint32_t> upscale_sharpness;
  std::optional<uint32_t> anisotropic_filtering;
  std::optional<uint32_t> fps_cap;
  // Unlike the optional fields, this is a plain flag: true forces present_mode to auto and turns
  // vsync on, false leaves both alone.
  bool present_auto_vsync = false;  // present_mode auto and vsync on
};

// Rows initialise PresetValues' fields in declaration order and are indexed by HardwarePreset, so
// they must follow HardwarePresetNames; the custom row is empty and changes nothing.
const PresetValues kPresets[] = {
    /* custom */ {},
    /* steam_deck */
    {1280, 800, kDisplayBorderless, kUpscalerFsr1, kQualityQuality, 35, 4, 60, true},
    /* handheld */
    {1280, 720, std::nullopt, kUpscalerFsr1, kQualityBalanced, 35, 4, 60, true},
    /* 1080p */
    {std::nullopt, std::nullopt, std::nullopt, kUpscalerCas, kQualityNativeAa, 25, 8, std::nullopt,
     true},
    /* 1440p */
    {std::nullopt, std::nullopt, std::nullopt, kUpscalerCas, kQualityNativeAa, 20, 16, std::nullopt,
     true},
    /* 4k */
    {std::nullopt, std::nullopt, std::nullopt, kUpscalerFsr1, kQualityQuality, 15, 16, std::nullopt,
     true},
};
// Ties the row count to the name table, so adding a preset name without a row fails to compile.
static_assert(std::size(kPresets) == HardwarePresetNames.size());

// Copies only the fields the preset sets; for example handheld sets 1280x720 but leaves
// display_mode as it was.
void ApplyPreset(Settings& s, HardwarePreset preset) {
  const PresetValues& p = kPresets[preset];
  if (p.width) s.width = *p.width;
  if (p.height) s.height = *p.height;
  if (p.display_mode) s.display_mode = *p.display_mode;
  if (p.upscaler) s.upscaler = *p.upscaler;
  if (p.upscale_quality) s.upscale_quality = *p.upscale_quality;
  if (p.upscale_sharpness) s.upscale_sharpness = *p.upscale_sharpness;
  if (p.anisotropic_filtering) s.anisotropic_filtering = *p.anisotropic_filtering;
  if (p.fps_cap) s.fps_cap = *p.fps_cap;
  if (p.present_auto_vsync) {
    s.present_mode = kPresentAuto;
    s.vsync = true;
  }
}

// Clamps before the unsigned cast so a negative value such as -5 becomes 0 and not a huge number.
uint32_t NonNegative(int32_t value) { return static_cast<uint32_t>(std::max(value, 0)); }

// "--sharpness": a fraction from 0.0 to 1.0 when the text has a ".", else a
// percentage; at most 100.
uint32_t SharpnessValue(std::string_view text) {
  // std::from_chars accepts neither leading whitespace nor a "+", so both are stripped first; text
  // it cannot read leaves fraction at 0.0 and yields 0.
  if (text.find('.') != std::string_view::npos) {
    std::string_view number = text;
    while (!number.empty() && (number.front() == ' ' || (number.front() >= '\t' && number.front() <= '\r'))) {
      number.remove_prefix(1);
    }
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    double fraction = 0.0;
    std::from_chars(number.data(), number.data() + number.size(), fraction);
    // For example "0.35" gives 35; "1.5" is out of range and falls through to the integer reading
    // below.
    if (fraction >= 0.0 && fraction <= 1.0) return static_cast<uint32_t>(std::lround(fraction * 100));
  }
  return std::min(NonNegative(LeadingDecimal(text)), 100u);
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "--gpu": "auto", an index into the adapter list, or an adapter key.
bool ApplyGpuOption(Settings& s, const std::string& value) {
  if (LowerAscii(value) == "auto") {
    s.gpu_adapter = "";
    return true;
  }
  // Any text that is not all digits, "1a" included, is stored as an adapter key unchecked.
  if (!AllDigits(value)) {
    s.gpu_adapter = value;
    return true;
  }
  const std::vector<GpuInfo> gpus = enumerate_gpus != nullptr ? enumerate_gpus() : EnumerateGpus();
  size_t index = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
  // An index that overflows size_t or is past the list's end leaves gpu_adapter unchanged and
  // returns false, so the override is not marked; "--gpu 1" with two adapters picks the second
  // one's key.
  if (ec != std::errc() || index >= gpus.size()) return false;
  s.gpu_adapter = gpus[index].key;
  return true;
}

// Only a borderless mode changes; windowed and fullscreen stay as set.
void SwitchBorderlessToWindowed(Settings& s, SettingsOverrides& o) {
  if (s.display_mode != kDisplayBorderless) return;
  s.display_mode = kDisplayWindowed;
  o.display_mode.overridden = true;
}

}  // namespace

bool OptionValue(const std::vector<WideString>& args, size_t& index, std::u16string_view name,
                 std::string& value) {
  const WideString& arg = args[index];
  if (arg == name) {
    // A bare option as the last argument has no value and returns false, leaving index unchanged.
    if (index + 1 >= args.size()) return false;
    value = WideToUtf8(args[++index]);
    return true;
  }
  // The size check demands at least one character after "=", so "--width=" does not match; the "="
  // check also keeps "--gpu" from matching "--gpu-adapter=...".
  if (arg.size() >= name.size() + 2 && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == u'=') {
    value = WideToUtf8(std::u16string_view(arg).substr(name.size() + 1));
    return true;
  }
  return false;
}

void SetGpuListForTest(std::vector<GpuInfo> (*enumerate)()) { enumerate_gpus = enumerate; }

namespace settings_detail {

// A variable that is set but empty is treated as unset.
void ApplyEnvironmentOverrides(SettingsOverrides& o) {
  Settings& s = GetSettings();
  const char* fps = std::getenv("XBE_FPS_CAP");
  if (fps != nullptr && fps[0] != 0) {
    s.fps_cap = NonNegative(LeadingDecimal(std::string_view(fps)));
    o.fps_cap.overridden = true;
  }
  const char* vsync = std::getenv("XBE_VSYNC");
  if (vsync != nullptr && vsync[0] != 0) {
    s.vsync = LeadingDecimal(std::string_view(vsync)) != 0;
    // Any nonzero leading number selects the vsync present mode, zero selects VRR; both flags are
    // marked so neither is saved from this run.
    s.present_mode = s.vsync ? kPresentVsync : kPresentVrr;
    o.vsync.overridden = true;
    o.present_mode.overridden = true;
  }
}

void ApplyCommandLineOverrides(SettingsOverrides& o, const std::vector<WideString>& args) {
  Settings& s = GetSettings();
  // Starts at 1 to skip the program name; OptionValue advances i past a separate value, so that
  // value is never read as an option.
  for (size_t i = 1; i < args.size(); ++i) {
    const WideString& arg = args[i];
    std::string v;
    if (OptionValue(args, i, u"--fps-cap", v)) {
      s.fps_cap = NonNegative(LeadingDecimal(v));
      o.fps_cap.overridden = true;
    } else if (OptionValue(args, i, u"--vsync", v)) {
      s.vsync = LeadingDecimal(v) != 0;
      s.present_mode = s.vsync ? kPresentVsync : kPresentVrr;
      o.vsync.overridden = o.present_mode.overridden = true;
    } else if (OptionValue(args, i, u"--present-mode", v)) {
      if (ParsePresentMode(v)) {
        // vsync follows the parsed mode: true for auto and vsync, false for any other mode; an
        // unknown name changes nothing.
        s.vsync = s.present_mode == kPresentAuto || s.present_mode == kPresentVsync;
        o.present_mode.overridden = o.vsync.overridden = true;
      }
    } else if (OptionValue(args, i, u"--gpu-adapter", v)) {
      s.gpu_adapter = LowerAscii(v) == "auto" ? std::string() : v;
      o.gpu_adapter.overridden = true;
    } else if (OptionValue(args, i, u"--gpu", v)) {
      if (ApplyGpuOption(s, v)) o.gpu_adapter.overridden = true;
    } else if (OptionValue(args, i, u"--hw-preset", v)) {
      HardwarePreset preset;
      if (ParseHardwarePreset(v, preset)) {
        s.hardware_preset = preset;
        ApplyPreset(s, preset);
        // Only the preset and these upscale, filtering and present flags are marked run-only by
        // this option.
        o.hardware_preset.overridden = o.upscaler.overridden = o.upscale_quality.overridden =
            o.upscale_sharpness.overridden = o.anisotropic_filtering.overridden =
                o.vsync.overridden = o.present_mode.overridden = true;
      }
    } else if (OptionValue(args, i, u"--upscaler", v)) {
      if (ParseUpscaler(v)) o.upscaler.overridden = true;
    } else if (OptionValue(args, i, u"--upscale-quality", v)) {
      // "dlaa" is accepted as an extra name for native AA quality without going through the name
      // table.
      if (LowerAscii(v) == "dlaa") s.upscale_quality = kQualityNativeAa;
      if (LowerAscii(v) == "dlaa" || ParseUpscaleQuality(v)) o.upscale_quality.overridden = true;
    } else if (OptionValue(args, i, u"--render-percent", v) ||
               OptionValue(args, i, u"--render-scale", v)) {
      // Clamped to 33..200, so "500" gives 200 and "10" gives 33; quality switches to custom
      // alongside.
      s.render_percent = static_cast<uint32_t>(std::clamp(LeadingDecimal(v), 33, 200));
      s.upscale_quality = kQualityCustom;
      o.render_percent.overridden = o.upscale_quality.overridden = true;
    } else if (OptionValue(args, i, u"--sharpness", v) ||
               OptionValue(args, i, u"--upscale-sharpness", v)) {
      s.upscale_sharpness = SharpnessValue(v);
      o.upscale_sharpness.overridden = true;
    } else if (OptionValue(args, i, u"--dlss-preset", v)) {
      if (ParseDlssPreset(v)) o.dlss_preset.overridden = true;
    } else if (OptionValue(args, i, u"--aspect-correct", v)) {
      s.aspect_correct_render = LeadingDecimal(v) != 0;
      o.aspect_correct_render.overridden = true;
    } else if (OptionValue(args, i, u"--display-mode", v)) {
      if (ParseDisplayMode(v)) o.display_mode.overridden = true;
    } else if (OptionValue(args, i, u"--width", v)) {
      // Width is at least 320 and height at least 240; "--width 800 --borderless" ends borderless,
      // while "--borderless --width 800" ends windowed.
      s.width = std::max(NonNegative(LeadingDecimal(v)), 320u);
      o.width.overridden = true;
      SwitchBorderlessToWindowed(s, o);
    } else if (OptionValue(args, i, u"--height", v)) {
      s.height = std::max(NonNegative(LeadingDecimal(v)), 240u);
      o.height.overridden = true;
      SwitchBorderlessToWindowed(s, o);
    } else if (arg == u"--windowed" || arg == u"--borderless" || arg == u"--fullscreen") {
      s.display_mode = arg == u"--windowed"     ? kDisplayWindowed
                       : arg == u"--borderless" ? kDisplayBorderless
                                                : kDisplayFullscreen;
      o.display_mode.overridden = true;
    } else if (arg == u"--skip-launcher") {
      s.skip_launcher = true;
      // A bare "--skip-launcher" means on; a following "0" or "1" is taken as its value, and any
      // other next argument is left for the loop.
      if (i + 1 < args.size() && (args[i + 1] == u"0" || args[i + 1] == u"1")) {
        s.skip_launcher = args[++i] == u"1";
      }
      o.skip_launcher.overridden = true;
    } else if (arg.size() > 16 && arg.compare(0, 16, u"--skip-launcher=") == 0) {
      s.skip_launcher = LeadingDecimal(std::u16string_view(arg).substr(16)) != 0;
      o.skip_launcher.overridden = true;
    }
  }
}

}  // namespace settings_detail
