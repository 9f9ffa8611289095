#include "platform/fonts/font_files.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

// Debian's place for DejaVu Sans, for when fontconfig finds nothing usable.
const std::filesystem::path kDebianFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The file fontconfig picks for a pattern when it is one a TrueType reader
// can use: a scalable TrueType or CFF face at index 0. Empty otherwise.
std::filesystem::path MatchFontFile(FcConfig* config, const char* pattern_text) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
  if (pattern == nullptr) return {};
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return {};
  std::filesystem::path path;
  FcChar8* file = nullptr;
  FcChar8* format = nullptr;
  FcBool scalable = FcFalse;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetString(match, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
      FcPatternGetBool(match, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable &&
      (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch || index == 0)) {
    const std::string_view kind = reinterpret_cast<const char*>(format);
    if (kind == "TrueType" || kind == "CFF") path = reinterpret_cast<const char*>(file);
  }
  FcPatternDestroy(match);
  return path;
}

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::vector<std::filesystem::path> UiFontFiles() {
  std::vector<std::filesystem::path> files;
  const auto add = [&files](std::filesystem::path file) {
    if (!file.empty() && IsRegularFile(file) && std::find(files.begin(), files.end(), file) == files.end())
      files.push_back(std::move(file));
  };
  // A configuration of its own each time, so a changed FONTCONFIG_FILE or
  // newly installed fonts count and nothing stays loaded afterwards.
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    add(MatchFontFile(config, "DejaVu Sans:style=Book"));
    add(MatchFontFile(config, "sans-serif:style=Regular"));
    FcConfigDestroy(config);
  }
  add(kDebianFontFile);
  return files;
}

}  // namespace platform
