/*
 * Turns the command line, plus an optional autoplay value from the environment, into
 * LauncherOptions. The environment value is applied first, then every argument after the first
 * element is scanned in order, so a later flag overrides both. Each valued flag accepts a
 * following argument or an "=" suffix, and a spaced flag with nothing after it is ignored.
 */
#include <algorithm>
#include <string_view>

#include "base/command_line.h"
#include "ui/launcher_window.h"

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// A parsed 9 becomes tab 5 and a parsed -3 becomes tab 0.
int32_t ClampTab(std::string_view text) { return std::clamp<int32_t>(LeadingDecimal(text), 0, 5); }

void ArmAutoplay(LauncherOptions& options, std::string_view text) {
  const int32_t value = LeadingDecimal(text);
  // Values below 1 leave the earlier setting, so they cannot turn autoplay off.
  if (value >= 1) options.autoplay_ms = value;
}

}  // namespace

LauncherOptions ReadLauncherOptions(const std::vector<std::string>& args, const char* autoplay_env) {
  LauncherOptions options;
  if (autoplay_env != nullptr && autoplay_env[0] != 0) ArmAutoplay(options, autoplay_env);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_next = i + 1 < args.size();
    if (arg == "--launcher-tab") {
      if (has_next) options.tab = ClampTab(args[++i]);
    } else if (StartsWith(arg, "--launcher-tab=")) {
      options.tab = ClampTab(arg.substr(15));
    } else if (arg == "--open-file-browser") {
      options.open_browser = true;
    } else if (arg == "--capture-launcher-bmp") {
      if (has_next) options.capture_path = args[++i];
    } else if (StartsWith(arg, "--capture-launcher-bmp=")) {
      options.capture_path = std::string(arg.substr(23));
    } else if (arg == "--launcher-autoplay-ms") {
      if (has_next) ArmAutoplay(options, args[++i]);
    } else if (StartsWith(arg, "--launcher-autoplay-ms=")) {
      ArmAutoplay(options, arg.substr(23));
    }
  }
  return options;
}
