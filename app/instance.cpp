#include "app/instance.h"

#include <algorithm>

#include "app/command_line.h"
#include "title/game_descriptor.h"

int ParseInstanceArg() {
  const WideString line = RawCommandLine();
  constexpr std::u16string_view kSwitch = u"--instance";
  const size_t at = line.find(kSwitch);
  if (at == WideString::npos) return 0;
  return std::clamp(LeadingDecimal(std::u16string_view(line).substr(at + kSwitch.size())), 0, 8);
}

int InstanceNumber() {
  static const int instance = ParseInstanceArg();
  return instance;
}

bool IsRelaunchedRun() { return RawCommandLine().find(u"--relaunched") != WideString::npos; }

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
  if (instance >= 2) name += "-" + std::to_string(instance);
  return name;
}
