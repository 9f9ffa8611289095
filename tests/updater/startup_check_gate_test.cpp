/*
 * Checks the rule that decides whether the program checks for updates on its own at startup. Each
 * test starts with every gate variable unset and a plain command line, then sets a single variable
 * or command line and reads the decision. The cases fix the precedence of the mock variable, which
 * words the disable variable accepts, how automation variables are read, and which command-line
 * switches count.
 */
#include "updater/startup_check_gate.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "tests/support/scoped_env.h"

namespace {

using test_support::ScopedEnv;

// Every environment variable the gate reads; the fixture clears each one, so the machine's own
// environment, such as CI being set, cannot change the results.
const char* kGateVariables[] = {
    "ZEMTAR_UPDATE_MOCK_JSON", "ZEMTAR_DISABLE_UPDATE_CHECK", "ZEMTAR_AUTOTEST",   "XBE_AUTOTEST",
    "XBE_MKB_AUTOTEST",        "XBE_AUTOTEST_SCRIPT",         "XBE_AUTOTEST_OUT_DIR", "XBE_AUTO_START",
    "XBE_LAUNCHER_AUTOPLAY_MS", "XBE_INPUT_REPLAY",           "XBE_INPUT_RECORD",  "XBE_STATE_LOG",
    "XBE_OPEN_SETTINGS",       "XBE_CAPTURE_UI_BMP",          "XBE_CAPTURE_DIR",   "CI",
};

// Every variable the gate reads starts unset, the command line plain.
class StartupCheckGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stored in the fixture so the cleared state lasts for the whole test, not just for this loop.
    for (const char* name : kGateVariables) cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    SetRawCommandLine(u"/opt/zemtar/Zemtar");
  }
  // Leaves an empty command line behind so later tests do not inherit the last one set.
  void TearDown() override { SetRawCommandLine(u""); }

  // Sets a single variable for the duration of one decision and returns that decision.
  bool WithEnv(const char* name, const char* value) {
    ScopedEnv env(name, value);
    return zemtar::ShouldAutoCheckForUpdates();
  }

  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST_F(StartupCheckGateTest, AnOrdinaryStartChecks) { EXPECT_TRUE(zemtar::ShouldAutoCheckForUpdates()); }

// The mock JSON variable wins over both the disable variable and an automation variable.
TEST_F(StartupCheckGateTest, MockJsonAlwaysChecks) {
  ScopedEnv mock("ZEMTAR_UPDATE_MOCK_JSON", "[]");
  ScopedEnv disable("ZEMTAR_DISABLE_UPDATE_CHECK", "1");
  ScopedEnv ci("CI", "true");
  EXPECT_TRUE(zemtar::ShouldAutoCheckForUpdates());
}

// Only yes-words disable the check, matched with surrounding spaces trimmed and in any letter
// case; other values, including "on" and "enable", leave the check on.
TEST_F(StartupCheckGateTest, DisableVariableTakesOnlyYesWords) {
  struct Case {
    const char* value;
    bool checks;
  } cases[] = {{"1", false}, {"Yes", false}, {" TRUE ", false}, {"0", true}, {"no", true}, {"on", true},
               {"enable", true}};
  for (const auto& c : cases) EXPECT_EQ(WithEnv("ZEMTAR_DISABLE_UPDATE_CHECK", c.value), c.checks) << c.value;
}

TEST_F(StartupCheckGateTest, AutomationVariablesCountUnlessZeroOrFalse) {
  struct Case {
    const char* value;
    bool checks;
  } cases[] = {{"false", true}, {"FALSE", true}, {"0", true}, {"  ", true}, {"true", false}, {"anything", false}};
  for (const auto& c : cases) EXPECT_EQ(WithEnv("CI", c.value), c.checks) << c.value;
  for (const char* name : kGateVariables) {
    // Skips the mock and disable variables, which follow their own rules; every other gate
    // variable set to "1" must stop the check.
    if (std::string(name).rfind("ZEMTAR_UPDATE", 0) == 0 || std::string(name) == "ZEMTAR_DISABLE_UPDATE_CHECK") continue;
    EXPECT_FALSE(WithEnv(name, "1")) << name;
  }
}

// Switches match exactly and with case: "--Headless" and "--launcher-exit=1" do not count, while
// "--capture-ui-exit=1" does. Text that looks like a switch inside the program path is not treated
// as a switch.
TEST_F(StartupCheckGateTest, AutomationSwitchesOnTheCommandLine) {
  struct Case {
    const char16_t* command_line;
    bool checks;
  } cases[] = {
      {u"Zemtar --headless", false},
      {u"Zemtar --Headless", true},
      {u"Zemtar --launcher-exit", false},
      {u"Zemtar --launcher-exit=1", true},
      {u"Zemtar --capture-ui-exit=1", false},
      {u"Zemtar --replay-input x.rec", false},
      {u"Zemtar --perf-log=run", false},
      {u"Zemtar --validate-iso=a.iso", false},
      {u"Zemtar --iso game.iso", true},
      {u"/opt/--headless/Zemtar", true},
  };
  for (const auto& c : cases) {
    SetRawCommandLine(c.command_line);
    EXPECT_EQ(zemtar::ShouldAutoCheckForUpdates(), c.checks) << WideToUtf8(c.command_line);
  }
}

}  // namespace
