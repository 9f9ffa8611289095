#include <filesystem>

#include "app/log.h"

// Process entry. Start-up grows here in the order the shell defines:
// log, settings, tool modes, telemetry, title, disc image, game code, boot.
int main(int argc, char** argv) {
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  OpenLog((exe.parent_path() / "logs").string(), "Zemtar", false);
  LogPrint(kLogInfo, "Zemtar starting");
  LogFlush();
  return 0;
}
