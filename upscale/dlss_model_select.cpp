/*
 * Picks the model file NGX is started with and reports in `message` where it came from. A model in
 * the executable's plugins folder comes first, if the environment switch does not disable it and
 * its image check passes. Otherwise each signed ProgramData NGX candidate, in the order found, is
 * copied into cache/ngx and used once the staged copy verifies. An empty path means neither source
 * gave a usable model.
 */
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/command_line.h"
#include "base/log.h"
#include "upscale/plugin_probe.h"

namespace upscale {
namespace fs = std::filesystem;
namespace {

// Any non-empty value other than "0" disables the plugin, so an unset variable, an empty one or
// "0" leaves it enabled.
bool DlssPluginDisabled() {
  const char* value = std::getenv("XBE_DISABLE_PLUGINS_DLSS");
  return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// -1 marks a size that could not be read; a real size never compares equal to it.
intmax_t SizeOrMinusOne(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? -1 : static_cast<intmax_t>(size);
}

// Copies through "<staged>.tmp" and renames, so a reader never sees half a
// model; a failure leaves the previous staged file.
void StageCopy(const fs::path& candidate, const fs::path& staged) {
  std::error_code error;
  fs::create_directories(staged.parent_path(), error);
  fs::path temporary = staged;
  temporary += ".tmp";
  // The result of create_directories is dropped, so a folder that could not be made surfaces as a
  // failed copy.
  error.clear();
  fs::copy_file(candidate, temporary, fs::copy_options::overwrite_existing, error);
  if (error) return;
  fs::rename(temporary, staged, error);
}

}  // namespace

fs::path SelectDlssModel(bool* from_programdata, std::string* message) {
  *from_programdata = false;
  const fs::path plugin = ExeDirectory() / "plugins" / kDlssPluginName;
  if (!DlssPluginDisabled() && ExistsAsRegularFile(plugin)) {
    std::string reason;
    if (CheckPluginImage(plugin, &reason)) {
      *message = std::string("plugins/") + kDlssPluginName;
      return plugin;
    }
    LogPrint(kLogWarning, "upscale: rejected %s: %s", plugin.string().c_str(), reason.c_str());
  }
  const fs::path staged = ExeDirectory() / "cache" / "ngx" / kDlssPluginName;
  for (const fs::path& candidate : FindProgramDataNgxModels()) {
    std::string reason;
    if (!VerifyPluginSignature(candidate, "NVIDIA", &reason)) {
      LogPrint(kLogWarning, "upscale: skipping ProgramData NGX candidate %s (%s)",
               candidate.string().c_str(), reason.c_str());
      continue;
    }
    // A staged file with the same size and a valid signature counts as current, which skips the
    // copy on later starts; a candidate whose size changed is copied again.
    const bool current = ExistsAsRegularFile(staged) &&
                         SizeOrMinusOne(staged) == SizeOrMinusOne(candidate) &&
                         VerifyPluginSignature(staged, "NVIDIA", nullptr);
    if (!current) StageCopy(candidate, staged);
    // The staged file is checked again: the cache folder is writable by
    // the user, and a failed copy leaves whatever was there before.
    if (ExistsAsRegularFile(staged) && VerifyPluginSignature(staged, "NVIDIA", nullptr)) {
      *from_programdata = true;
      *message = std::string("ProgramData NGX fallback -> cache/ngx/") + kDlssPluginName;
      LogPrint(kLogInfo,
               "upscale: NGX ProgramData fallback staged verified retail %s (%s -> %s)",
               kDlssPluginName, candidate.string().c_str(), staged.string().c_str());
      return staged;
    }
  }
  *message = std::string("missing plugins/") + kDlssPluginName +
             " and no signed ProgramData NGX model";
  // Empty path: the caller gets no model, and `message` says that both sources failed.
  return {};
}

}  // namespace upscale
