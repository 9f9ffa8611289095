/*
 * Reads process-wide facts from the raw command line and the environment, and caches the instance
 * number and the scripted-run flag in function statics on first use.
 */
#include "app/instance.h"

#include <algorithm>
#include <vector>

#include "base/command_line.h"
#include "title/game_descriptor.h"

// Whole arguments only: a path that merely contains the switch text (a
// settings folder named "x--instance7") must not pick the instance.
int ParseInstanceArg() {
  const std::vector<WideString> args = SplitCommandLine(RawCommandLine());
  // Starts at 1 to skip the program name. The first "--instance" decides, and the clamp turns 12
  // into 8 and a negative value into 0.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] != u"--instance") continue;
    if (i + 1 == args.size()) return 0;
    return std::clamp(LeadingDecimal(args[i + 1]), 0, 8);
  }
  return 0;
}

int InstanceNumber() {
  static const int instance = ParseInstanceArg();
  return instance;
}

bool IsRelaunchedRun() {
  const std::vector<WideString> args = SplitCommandLine(RawCommandLine());
  // std::min guards an empty argument list, where begin() + 1 would pass end().
  return std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), u"--relaunched") !=
         args.end();
}

bool DetectScriptedRun() {
  if (HasArg(SplitCommandLine(RawCommandLine()), u"--replay-input")) return true;
  for (const char* flag : {"XBE_INPUT_REPLAY", "XBE_AUTOTEST", "ZEMTAR_AUTOTEST", "XBE_MKB_AUTOTEST"}) {
    if (EnvFlag(flag)) return true;
  }
  return false;
}

bool IsScriptedRun() {
  static const bool scripted = DetectScriptedRun();
  return scripted;
}

std::string LogBaseName(int instance) {
  std::string name = GetGameDescriptor().log_name;
  // Instances 0 and 1 share the plain name; instance 3 logs to the name plus "-3".
  if (instance >= 2) {
    name += '-';
    name += std::to_string(instance);
  }
  return name;
}
