/*
 * Checks StepQuickCheatsKey, which takes two kinds of F2 evidence, running counts of key-down
 * messages and the polled key state, and returns how many times to toggle. The test's aim is that
 * each press toggles once, whichever kind of evidence shows it first. Each case drives one
 * QuickCheatsKey through calls in order, because the key remembers which presses earlier calls
 * already claimed. A toggle can also wait for a later call, as when a rebind is pending or the
 * toggle is not allowed.
 */
#include "ui/quick_cheats_key.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One predicate call: the message counts and whether the messages hold F2
// down, the key state, and the toggles it must give.
struct Call {
  // Both counts are running totals since the key was made, and unbound leaves out presses a rebind
  // took. A toggle comes from a rise between calls: {0,0} then {1,1} gives 1, and a repeat of
  // {1,1} gives 0.
  uint32_t all, unbound;
  bool message_down, state_down;
  int toggles;
  // With these defaults most calls list five values; only calls that are not allowed or that
  // happen during a rebind add the last two.
  bool allowed = true, rebinding = false;
};

struct Case {
  const char* name;
  std::vector<Call> calls;
};

TEST(QuickCheatsKeyTest, EveryPressTogglesOnceWhicheverWitnessSeesItFirst) {
  const Case cases[] = {
      {"tap between two calls", {{0, 0, false, false, 0}, {1, 1, false, false, 1}, {1, 1, false, false, 0}}},
      {"two taps between two calls", {{2, 2, false, false, 2}, {2, 2, false, false, 0}}},
      {"state first, message a call later",
       {{0, 0, false, true, 1}, {1, 1, true, true, 0}, {1, 1, false, false, 0}}},
      {"message and state in one call", {{1, 1, true, true, 1}, {1, 1, true, true, 0}, {1, 1, false, false, 0}}},
      {"state saw it, message only after the release",
       {{0, 0, false, true, 1}, {0, 0, false, false, 0}, {1, 1, false, false, 0}}},
      {"held through the system's repeats",
       {{0, 0, false, true, 1}, {1, 1, true, true, 0}, {1, 1, true, true, 0}, {1, 1, true, true, 0},
        {1, 1, false, false, 0}}},
      {"a tap's messages done, the next press on the state only",
       {{1, 1, false, true, 2}, {2, 2, true, true, 0}, {2, 2, false, false, 0}}},
      {"a tap's release not handled yet, the next press on the state",
       {{1, 1, true, true, 1}, {2, 2, true, true, 1}, {2, 2, false, false, 0}}},
      {"state and messages each see a tap of their own",
       {{0, 0, false, true, 1}, {0, 0, false, false, 0}, {2, 2, false, false, 1}}},
      {"pressed while not allowed, still held once allowed",
       {{1, 1, true, false, 0, false}, {1, 1, true, true, 0}, {1, 1, false, false, 0}, {2, 2, false, false, 1}}},
      {"state's press claimed, its message comes while not allowed",
       {{0, 0, false, true, 1}, {1, 1, true, false, 0, false}, {1, 1, false, false, 0}, {2, 2, false, false, 1}}},
      {"a rebind waits: the state's press does nothing, its message is bound",
       {{0, 0, false, true, 0, true, true}, {1, 0, true, true, 0}, {1, 0, false, false, 0}, {2, 1, false, false, 1}}},
      {"a rebind took the message before the state was read",
       {{1, 0, true, true, 0}, {1, 0, false, false, 0}, {2, 1, false, false, 1}}},
      {"a rebind waits while a tap's message comes", {{1, 1, false, false, 0, true, true}, {2, 2, false, false, 1}}},
  };
  for (const Case& c : cases) {
    // A fresh key for each case, so a press claimed in one case cannot cancel a toggle in the
    // next.
    QuickCheatsKey key;
    for (size_t i = 0; i < c.calls.size(); ++i) {
      const Call& call = c.calls[i];
      const F2Presses now{call.all, call.unbound, call.message_down};
      // The key state is passed only when the call is allowed, so a call that is not allowed never
      // reports F2 as held.
      EXPECT_EQ(StepQuickCheatsKey(key, now, call.allowed, call.allowed && call.state_down, call.rebinding),
                call.toggles)
          << c.name << ", call " << i;
    }
  }
}

}  // namespace
