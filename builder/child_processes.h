#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"

// The build's tools run as one group: ending the group ends them all, and
// their output goes to logs/compile.log, created anew for every build run.

struct ChildProcessGroup {
  platform::ProcessGroup job;
  int log = -1;  // the compile log, -1 when it could not be created
};

// Creates the logs folder when needed, then the compile log anew (append
// only, close-on-exec). -1 on failure.
int OpenCompileLog();

// Makes the group: the process group and the compile log.
void OpenChildProcessGroup(ChildProcessGroup* group);
// Ends every process still in the group and closes the log.
void CloseChildProcessGroup(ChildProcessGroup* group);

// Starts one tool in the group, in `folder`. None when it could not start;
// then "game code: could not start <command line> (<error>)" is logged.
std::optional<platform::ChildProcess> SpawnBuildProcess(const ChildProcessGroup& group,
                                                        const std::vector<std::string>& argv,
                                                        const std::filesystem::path& folder);

// `text` in double quotes, nothing escaped: for absolute paths in the
// logged command lines.
std::string QuoteArgument(const std::string& text);
// The argv as one line, arguments holding blanks quoted.
std::string CommandLineText(const std::vector<std::string>& argv);
