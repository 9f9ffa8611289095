/*
 * Recognises the --validate-iso switch in either spelling, takes the path it names from the
 * argument list, and turns a disc check result into one JSON object on a single line.
 * ValidateIsoPath reads from the index of an argument that IsValidateIsoArgument accepted, and
 * ValidateIsoJsonLine escapes each string field so the line stays valid JSON.
 */
#include "files/validate_iso_mode.h"

#include <cstdio>


namespace files {
namespace {

constexpr std::u16string_view kSwitch = u"--validate-iso";
constexpr std::u16string_view kSwitchEquals = u"--validate-iso=";

std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04X", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace

bool IsValidateIsoArgument(const WideString& argument) {
  // A prefix test: compare is nonzero for an argument shorter than the prefix, so
  // "--validate-isox" and "--valid" both fail.
  return argument == kSwitch || argument.compare(0, kSwitchEquals.size(), kSwitchEquals) == 0;
}

std::filesystem::path ValidateIsoPath(const std::vector<WideString>& args, size_t index) {
  const WideString& argument = args[index];
  if (argument == kSwitch) {
    return index + 1 < args.size() ? std::filesystem::path(WideToUtf8(args[index + 1])) : std::filesystem::path();
  }
  if (argument.size() > kSwitchEquals.size()) return WideToUtf8(argument.substr(kSwitchEquals.size()));
  return {};
}

std::string ValidateIsoJsonLine(const DiscImageCheck& check) {
  char title_id[16];
  // "0x" plus eight hex digits and the terminator take 11 of the 16 bytes; a title id of 0x12AB
  // prints as 0x000012AB.
  std::snprintf(title_id, sizeof(title_id), "0x%08X", check.title_id);
  return std::string("{\"valid\":") + (check.ok ? "true" : "false") + ",\"code\":\"" + Escape(check.code) +
         "\",\"error\":\"" + Escape(check.error) + "\",\"revision\":\"" + Escape(check.revision) +
         "\",\"title_id\":\"" + title_id + "\",\"title_name\":\"" + Escape(check.title_name) +
         "\",\"xdk_build\":" + std::to_string(check.xdk_build) + ",\"sha1\":\"" + Escape(check.sha1) + "\"}";
}

}  // namespace files
