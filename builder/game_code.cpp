#include "builder/game_code.h"

#include <filesystem>

#include "app/command_line.h"
#include "app/log.h"
#include "runtime/dispatch.h"
#include "title/game_descriptor.h"

bool EnsureGameCode(files::SelectedGameImage&) {
  for (const GameImageTarget& target : GetGameDescriptor().images) {
    const std::filesystem::path library =
        ExeDirectory() / (std::string(target.module_name) + ".so");
    std::error_code ec;
    if (!std::filesystem::exists(library, ec)) {
      LogPrint(kLogError, "builder: %s is missing and this build cannot build it",
               library.string().c_str());
      return false;
    }
    if (!runtime::LoadGameCode(library.string())) {
      LogPrint(kLogError, "builder: %s could not be loaded", library.string().c_str());
      return false;
    }
  }
  return true;
}
