/*
 * Starts every build tool inside one process group whose output is appended to the compile log.
 * OpenChildProcessGroup must run before SpawnBuildProcess. CloseChildProcessGroup ends the group
 * and sets the log back to -1. CommandLineText only renders an argv for log lines.
 */
#include "builder/child_processes.h"

#include <system_error>

#include "base/log.h"
#include "builder/build_paths.h"

int OpenCompileLog() {
  const std::filesystem::path path = CompileLogPath();
  // The folder first: without it the tools' output would be lost.
  std::error_code ec;
  // The error_code keeps a failure from throwing; the log file is opened whether or not the folder
  // could be made.
  std::filesystem::create_directories(path.parent_path(), ec);
  return platform::OpenAppendLogFile(path.string());
}

void OpenChildProcessGroup(ChildProcessGroup* group) {
  platform::OpenProcessGroup(&group->job);
  group->log = OpenCompileLog();
}

void CloseChildProcessGroup(ChildProcessGroup* group) {
  platform::CloseProcessGroup(&group->job);
  platform::CloseOutputFile(group->log);
  group->log = -1;
}

std::optional<platform::ChildProcess> SpawnBuildProcess(const ChildProcessGroup& group,
                                                        const std::vector<std::string>& argv,
                                                        const std::filesystem::path& folder) {
  platform::ChildProcess child;
  int error = 0;
  // The group's log descriptor is passed as it stands, -1 included.
  if (!platform::SpawnInGroup(group.job, argv, folder.string(), group.log, &child, &error)) {
    LogPrint(kLogError, "game code: could not start %s (%d)", CommandLineText(argv).c_str(), error);
    return std::nullopt;
  }
  return child;
}

std::string QuoteArgument(const std::string& text) { return "\"" + text + "\""; }

std::string CommandLineText(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) {
    if (!line.empty()) line += ' ';
    // Empty arguments are quoted so they stay visible: {"ld.lld", "-o", "my lib.so", ""} gives
    // ld.lld -o "my lib.so" "".
    line += arg.find_first_of(" \t") == std::string::npos && !arg.empty() ? arg : QuoteArgument(arg);
  }
  return line;
}
