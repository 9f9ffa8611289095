#include "base/command_line.h"
#include "app/instance.h"
#include "app/settings_file.h"
#include "app/startup.h"
#include "app/telemetry.h"
#include "app/tool_modes.h"
#include "files/image_choice.h"

// Process entry: the start-up order of the whole program. Each step names
// the part of the system it brings up; the normal end of a game run does not
// return from here.
int main(int argc, char** argv) {
  SetCommandLineFromArgv(argc, argv);
  SetUpProcess();
  const bool relaunched = IsRelaunchedRun();
  OpenProgramLog(relaunched);
  LoadSettings();

  int exit_code = 0;
  if (RunToolModes(&exit_code)) return exit_code;
  StartWindowSystem();

  InitPerfTelemetry();
  RunTitleInit();
  LogStartupSummary(relaunched);
  // Threads run from here on (the update check the title's start began, the
  // display's): every end skips the C run-time's exit, whose clean-up of the
  // libraries would pull them from under those threads.
  if (!RunLauncherStep()) EndProcess(0);

  files::SelectedGameImage image;
  if (!PrepareGame(image)) EndProcess(1);
  const std::string hdd_folder = OpenGameWindow();
  if (!BootGame(image, hdd_folder)) EndProcess(ReportBootFailure());
  EndProcess(RunMessageLoop());
}
