// Stand-in until disc-image validation and the choice of the disc image land:
// no image is ever accepted or chosen, and --validate-iso reports that.
#include <cstdio>

#include "app/log.h"
#include "files/disc_check.h"
#include "files/image_choice.h"
#include "files/validate_iso_mode.h"

namespace files {
namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace

// Always fails, marking result not ok with code ERR_UNCHECKED and an error that names the given
// path; its other fields are left as the caller set them.
bool CheckDiscImage(const std::filesystem::path& path, DiscImageCheck& result) {
  result.ok = false;
  result.code = "ERR_UNCHECKED";
  result.error = "This build cannot validate disc images yet: " + path.string();
  return false;
}

bool SelectGameImage(SelectedGameImage&) {
  LogPrint(kLogError, "files: this build cannot choose a disc image yet");
  return false;
}

bool ProbeGameImage() { return false; }

bool IsValidateIsoArgument(const WideString& argument) {
  return argument == u"--validate-iso" || argument.rfind(u"--validate-iso=", 0) == 0;
}

std::filesystem::path ValidateIsoPath(const std::vector<WideString>& args, size_t index) {
  const WideString& arg = args[index];
  // The bare switch takes the following argument, or empty when it is last; otherwise 15 is the
  // length of "--validate-iso=", so "--validate-iso=a.iso" yields "a.iso" and a lone
  // "--validate-iso=" yields empty.
  if (arg == u"--validate-iso") return index + 1 < args.size() ? WideToUtf8(args[index + 1]) : "";
  return arg.size() > 15 ? WideToUtf8(arg.substr(15)) : "";
}

std::string ValidateIsoJsonLine(const DiscImageCheck& check) {
  char title_id[16];
  std::snprintf(title_id, sizeof title_id, "0x%08X", check.title_id);
  return "{\"valid\":" + std::string(check.ok ? "true" : "false") + ",\"code\":\"" +
         Escape(check.code) + "\",\"error\":\"" + Escape(check.error) + "\",\"revision\":\"" +
         Escape(check.revision) + "\",\"title_id\":\"" + title_id + "\",\"title_name\":\"" +
         Escape(check.title_name) + "\",\"xdk_build\":" + std::to_string(check.xdk_build) +
         ",\"sha1\":\"" + Escape(check.sha1) + "\"}";
}

}  // namespace files
