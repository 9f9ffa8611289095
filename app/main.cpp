#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/instance.h"
#include "app/log.h"
#include "app/perf_report.h"
#include "app/settings_file.h"
#include "app/telemetry.h"

namespace {

// The command-line tool modes end the process here. True when one ran.
bool RunToolModes(int* exit_code) {
  const std::vector<WideString> args = SplitCommandLine(RawCommandLine());
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == u"--save-settings-exit") {
      // Run-only overrides on the same command line are not written.
      const bool saved = SaveSettings();
      LogPrint(kLogInfo, "save_settings_exit: %s", saved ? "ok" : "failed");
      LogFlush();
      *exit_code = saved ? 0 : 1;
      return true;
    }
  }
  return false;
}

}  // namespace

// Process entry. Start-up grows here in the order the shell defines:
// log, settings, tool modes, telemetry, title, disc image, game code, boot.
int main(int argc, char** argv) {
  SetCommandLineFromArgv(argc, argv);

  const bool relaunched = IsRelaunchedRun();
  OpenLog((ExeDirectory() / "logs").string(), LogBaseName(InstanceNumber()), relaunched);

  LoadSettings();

  int exit_code = 0;
  if (RunToolModes(&exit_code)) return exit_code;

  InitPerfTelemetry();

  if (relaunched) {
    LogPrint(kLogInfo, "Relaunched: %s", "default.xbe");
  } else {
    LogSettings();  // part of the system-information log
  }

  WritePerfReport();
  LogFlush();
  return 0;
}
