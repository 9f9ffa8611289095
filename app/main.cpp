#include "app/command_line.h"
#include "app/instance.h"
#include "app/log.h"

// Process entry. Start-up grows here in the order the shell defines:
// log, settings, tool modes, telemetry, title, disc image, game code, boot.
int main(int argc, char** argv) {
  SetCommandLineFromArgv(argc, argv);

  const bool relaunched = IsRelaunchedRun();
  OpenLog((ExeDirectory() / "logs").string(), LogBaseName(InstanceNumber()), relaunched);
  LogPrint(kLogInfo, "Zemtar starting");
  LogFlush();
  return 0;
}
