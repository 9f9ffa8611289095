/*
 * Checks how the command line is read: the instance number after --instance, the log base name
 * made from it, the whole-argument --relaunched switch, and when a run counts as scripted, by
 * argument or by environment.
 */
#include "app/instance.h"

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "tests/support/scoped_env.h"

namespace {

TEST(InstanceTest, ParsesTheTextBehindTheSwitch) {
  struct Case {
    const char16_t* line;
    int expected;
  };
  // The value must be a separate argument, and 20 is cut down to 8. The '=' form, a negative
  // value, a missing value, attached digits, or the switch inside a path or a quoted argument all
  // give 0.
  const Case cases[] = {
      {u"Zemtar", 0},
      {u"Zemtar --instance 1", 1},
      {u"Zemtar --instance 2", 2},
      {u"Zemtar --instance 20", 8},
      {u"Zemtar --instance=3", 0},
      {u"Zemtar --instance -4", 0},
      {u"Zemtar --instance", 0},
      {u"Zemtar --instance3", 0},
      {u"Zemtar --settings /tmp/x--instance7/settings.toml", 0},
      {u"Zemtar --settings \"/tmp/a b--instance 5\" --instance 4", 4},
  };
  for (const Case& c : cases) {
    SetRawCommandLine(c.line);
    EXPECT_EQ(ParseInstanceArg(), c.expected) << WideToUtf8(c.line);
  }
}

TEST(InstanceTest, LogBaseNameGetsTheNumberFromTwoOn) {
  EXPECT_EQ(LogBaseName(0), "zemtar");
  EXPECT_EQ(LogBaseName(1), "zemtar");
  EXPECT_EQ(LogBaseName(2), "zemtar-2");
  // Instances 0 and 1 share the plain name; the number is added from 2 on.
  EXPECT_EQ(LogBaseName(8), "zemtar-8");
}

TEST(InstanceTest, RelaunchedIsAWholeArgument) {
  SetRawCommandLine(u"Zemtar --relaunched");
  EXPECT_TRUE(IsRelaunchedRun());
  SetRawCommandLine(u"Zemtar --iso=/x--relaunched.iso");
  EXPECT_FALSE(IsRelaunchedRun());
  // The first token is the program name, so a --relaunched there does not count.
  SetRawCommandLine(u"--relaunched");
  EXPECT_FALSE(IsRelaunchedRun());
  SetRawCommandLine(u"Zemtar --relaunch");
  EXPECT_FALSE(IsRelaunchedRun());
}

TEST(InstanceTest, ScriptedRunFromReplayArgumentOrEnvironment) {
  test_support::ScopedEnv replay("XBE_INPUT_REPLAY", std::nullopt);
  test_support::ScopedEnv autotest("XBE_AUTOTEST", std::nullopt);
  test_support::ScopedEnv zemtar_autotest("ZEMTAR_AUTOTEST", std::nullopt);
  // Cleared or set to "0", these variables do not count, so only the replay argument or
  // ZEMTAR_AUTOTEST decides each check.
  test_support::ScopedEnv mkb("XBE_MKB_AUTOTEST", "0");
  SetRawCommandLine(u"Zemtar");
  EXPECT_FALSE(DetectScriptedRun());
  SetRawCommandLine(u"Zemtar --replay-input=run.rec");
  EXPECT_TRUE(DetectScriptedRun());
  SetRawCommandLine(u"Zemtar");
  // Set after the command line drops the replay argument, so the environment alone makes the run
  // scripted.
  test_support::ScopedEnv set("ZEMTAR_AUTOTEST", "1");
  EXPECT_TRUE(DetectScriptedRun());
}

}  // namespace
