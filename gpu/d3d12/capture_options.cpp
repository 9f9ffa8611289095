/*
 * Splits the command line and scans it for the capture switches, with FindCommandLineOption
 * accepting each as "name value" or "name=value".
 */
#include "gpu/d3d12/capture_options.h"

#include "base/command_line.h"

namespace gpu {

bool FindCommandLineOption(const std::vector<std::u16string>& args, size_t* index, std::u16string_view name,
                           std::u16string* value) {
  const std::u16string& arg = args[*index];
  if (arg == name) {
    // A bare name as the last argument has no value and does not match, so the caller goes on to
    // try the next option.
    if (*index + 1 >= args.size()) return false;
    *value = args[++*index];
    return true;
  }
  // The size check needs at least one character after '=', so "--capture-bmp=" is rejected.
  if (arg.size() > name.size() + 1 && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == u'=') {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

CaptureOptions ParseCaptureOptions(std::u16string_view command_line, const std::u16string& env_path) {
  CaptureOptions options;
  const std::vector<std::u16string> args = SplitCommandLine(command_line);
  std::u16string value;
  // Starts at 1 to skip the program name. A later occurrence of an option overrides an earlier
  // one.
  for (size_t i = 1; i < args.size(); ++i) {
    if (FindCommandLineOption(args, &i, u"--capture-bmp", &value) ||
        FindCommandLineOption(args, &i, u"--capture-ui-bmp", &value)) {
      options.path = value;
    } else if (FindCommandLineOption(args, &i, u"--capture-at-gframe", &value)) {
      const int32_t frame = LeadingDecimal(value);
      // Values below 1 become 0, which turns the option off.
      options.at_game_frame = frame < 1 ? 0 : frame;
    } else if (FindCommandLineOption(args, &i, u"--capture-after-frames", &value)) {
      const int32_t frames = LeadingDecimal(value);
      options.after_frames = frames < 1 ? 0 : static_cast<uint64_t>(frames);
    } else if (args[i] == u"--capture-exit") {
      options.exit = true;
    }
  }
  // The environment path is used only when the command line gave none.
  if (options.path.empty() && !env_path.empty()) options.path = env_path;
  return options;
}

}  // namespace gpu
