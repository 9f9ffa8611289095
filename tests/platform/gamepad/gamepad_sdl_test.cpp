#include "platform/gamepad/gamepad.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/audio/audio_output.h"
#include "tests/support/scoped_env.h"

namespace {

bool DefaultAction(int signal_number) {
  struct sigaction current = {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

// Headless runs have no window to turn SDL's quit event into an exit: Ctrl+C
// and SIGTERM must keep ending the process whichever SDL part comes up.
TEST(GamepadSdlTest, BringingUpSdlKeepsTheStopSignals) {
  test_support::ScopedEnv audio_driver("SDL_AUDIODRIVER", "dummy");
  ASSERT_TRUE(DefaultAction(SIGINT));
  ASSERT_TRUE(DefaultAction(SIGTERM));
  ASSERT_TRUE(platform::gamepad::Init());
  EXPECT_TRUE(DefaultAction(SIGINT));
  EXPECT_TRUE(DefaultAction(SIGTERM));
  auto audio = platform::OpenSdlAudioOutput();
  EXPECT_TRUE(DefaultAction(SIGINT));
  EXPECT_TRUE(DefaultAction(SIGTERM));
  audio.reset();
  platform::gamepad::Quit();
}

}  // namespace
