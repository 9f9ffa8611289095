/*
 * Turns option text into enum values by their position in a name table: LowerAscii folds the text,
 * and ParseInto stores the matching index into a settings field or into the caller's variable.
 */
#include "app/settings_detail.h"
#include "app/settings_file.h"

using settings_detail::FindName;
using settings_detail::LowerAscii;

namespace settings_detail {

// Only the ASCII letters A to Z change; every other byte, UTF-8 sequences included, passes
// through, so names match case-insensitively in ASCII only.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace settings_detail

namespace {

// The enum values must follow the table's order, because the found index is cast straight to Enum;
// on a negative index the field keeps its value.
template <typename Enum, size_t N>
bool ParseInto(const std::array<std::string_view, N>& names, std::string_view text, Enum& field) {
  const int index = FindName(names, LowerAscii(text));
  if (index < 0) return false;
  field = static_cast<Enum>(index);
  return true;
}

}  // namespace

bool ParseDisplayMode(std::string_view text) {
  return ParseInto(DisplayModeNames, text, GetSettings().display_mode);
}

bool ParsePresentMode(std::string_view text) {
  return ParseInto(PresentModeNames, text, GetSettings().present_mode);
}

bool ParseHardwarePreset(std::string_view text, HardwarePreset& preset) {
  return ParseInto(HardwarePresetNames, text, preset);
}

bool ParseUpscaler(std::string_view text) {
  return ParseInto(UpscalerNames, text, GetSettings().upscaler);
}

bool ParseUpscaleQuality(std::string_view text) {
  return ParseInto(UpscaleQualityNames, text, GetSettings().upscale_quality);
}

bool ParseDlssPreset(std::string_view text) {
  return ParseInto(DlssPresetNames, text, GetSettings().dlss_preset);
}
