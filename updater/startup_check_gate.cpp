/*
 * Decides whether a release check may start on its own at start-up. It tests, in order, a
 * mock-response override, an explicit opt-out, the program's automation modes, a list of
 * environment variables and the command-line arguments. The first match decides, and if nothing
 * matches the answer is true.
 */
#include "updater/startup_check_gate.h"

#include <string>
#include <vector>

#include "base/command_line.h"
#include "app/instance.h"
#include "input/autotest_script.h"
#include "input/input_recorder.h"
#include "input/mkb_frame.h"
#include "updater/update_text.h"

namespace zemtar {

namespace {

constexpr const char* kAutomationVariables[] = {
    "ZEMTAR_AUTOTEST",     "XBE_AUTOTEST",       "XBE_MKB_AUTOTEST",         "XBE_AUTOTEST_SCRIPT",
    "XBE_AUTOTEST_OUT_DIR", "XBE_AUTO_START",    "XBE_LAUNCHER_AUTOPLAY_MS", "XBE_INPUT_REPLAY",
    "XBE_INPUT_RECORD",    "XBE_STATE_LOG",      "XBE_OPEN_SETTINGS",        "XBE_CAPTURE_UI_BMP",
    "XBE_CAPTURE_DIR",     "CI",
};

constexpr const char* kAutomationSwitches[] = {
    "--launcher-exit", "--capture-ui-exit",   "--auto-start",    "--headless",
    "--open-file-browser", "--open-settings", "--query-pacing",
};

constexpr const char* kAutomationPrefixes[] = {
    "--launcher-autoplay-ms", "--capture-", "--replay",       "--record",       "--state-log",
    "--perf-log",             "--simulate-refresh-hz", "--autotest", "--validate-iso", "--create-shortcut",
};

// A variable counts when set to anything but blank, "0" or "false" in any case. For example, "
// FALSE " does not count, but "no" does.
bool VariableCounts(const char* name) {
  std::string value = TrimSpace(GetEnvUtf8(name));
  return !value.empty() && value != "0" && ToLowerAscii(value) != "false";
}

}  // namespace

bool ShouldAutoCheckForUpdates() {
  // A mock response turns the check on even when the opt-out or an automation mode below is set.
  if (!TrimSpace(GetEnvUtf8("ZEMTAR_UPDATE_MOCK_JSON")).empty()) return true;

  std::string disable = ToLowerAscii(TrimSpace(GetEnvUtf8("ZEMTAR_DISABLE_UPDATE_CHECK")));
  // Only 1, yes or true, in any case, opt out; "on" or "0" fall through to the tests below.
  if (disable == "1" || disable == "yes" || disable == "true") return false;

  if (IsScriptedRun() || IsAutotestActive() || IsMkbAutotestActive() || IsReplayingInput() ||
      IsRecordingInput() || IsStateLogEnabled()) {
    return false;
  }

  for (const char* name : kAutomationVariables) {
    if (VariableCounts(name)) return false;
  }

  std::vector<std::string> args = GetCommandLineArgs();
  // Starts at index 1, skipping the program path.
  for (size_t i = 1; i < args.size(); ++i) {
    for (const char* name : kAutomationSwitches) {
      if (args[i] == name) return false;
    }
    // Prefixes match any argument that starts with them, so "--capture-dir=x" and "--replay" both
    // stop the check. The switches above must match whole.
    for (const char* prefix : kAutomationPrefixes) {
      if (args[i].rfind(prefix, 0) == 0) return false;
    }
  }
  return true;
}

}  // namespace zemtar
