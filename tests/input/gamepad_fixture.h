/*
 * Runs the real gamepad module on SDL's virtual joysticks while the fixture owns its clock and its
 * rumble output. SetUp installs a tick source that reads the shared counter now. It also installs
 * an observer that appends every rumble send to sent under sent_mutex, starts the module with
 * fixed settings, and then clears what setup sent. Tests attach or detach pads, then call Tick
 * before GetPadState so the module pumps SDL again and sees the change.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <tuple>
#include <vector>

#include "input/gamepads.h"
#include "platform/gamepad/gamepad.h"
#include "tests/support/scoped_env.h"

namespace test_input {

// One observed rumble send; the defaulted == lets tests compare whole vectors of sends with
// EXPECT_EQ.
struct SentRumble {
  uint32_t id;
  uint16_t low;
  uint16_t high;
  uint32_t duration;
  bool operator==(const SentRumble&) const = default;
};

// Gamepads started on SDL's virtual joysticks, with a clock the test moves.
class GamepadTest : public testing::Test {
 protected:
  void SetUp() override {
    // Pushes the shared clock past anything an earlier test reached, so this test's first read
    // counts as a new tick.
    now += 100000;
    platform::gamepad::SetTicksForTest([] { return now.load(); });
    platform::gamepad::SetRumbleObserverForTest(
        [this](uint32_t id, uint16_t low, uint16_t high, uint32_t duration) {
          std::lock_guard lock(sent_mutex);
          sent.push_back({id, low, high, duration});
        });
    StartGamepads();
    SetStickDeadzones(15, 15);
    SetRumbleStrength(100);
    SetTouchpadAsBack(true);
    // Zeroes the game rumble on all four ports before Clear, so no test starts with rumble left
    // over and the stops sent here are not seen.
    for (uint32_t port = 0; port < 4; ++port) SetPadRumble(port, 0, 0);
    Clear();
  }
  void TearDown() override {
    for (uint32_t id : attached) platform::gamepad::DetachVirtualPad(id);
    // Pumps once after detaching so the module drops the pads before both hooks are removed.
    Tick();
    GetPadState(0);
    platform::gamepad::SetRumbleObserverForTest(nullptr);
    platform::gamepad::SetTicksForTest(nullptr);
  }
  uint32_t Attach(uint16_t vendor = 0x1209, uint16_t product = 0x0001) {
    platform::gamepad::VirtualPadDesc desc;
    desc.vendor_id = vendor;
    desc.product_id = product;
    uint32_t id = platform::gamepad::AttachVirtualPad(desc);
    EXPECT_NE(id, 0u);
    attached.push_back(id);
    Tick();
    GetPadState(0);  // the pump opens it
    return id;
  }
  void Detach(uint32_t id) {
    platform::gamepad::DetachVirtualPad(id);
    // Removed here so TearDown does not detach the same id a second time.
    std::erase(attached, id);
    Tick();
    GetPadState(0);
  }
  // Moves the clock so the next read pumps SDL again.
  void Tick(uint64_t ms = 1) { now += ms; }
  std::vector<SentRumble> Sent() {
    std::lock_guard lock(sent_mutex);
    return sent;
  }
  void Clear() {
    std::lock_guard lock(sent_mutex);
    sent.clear();
  }

  test_support::ScopedEnv no_script{"XBE_AUTOTEST_SCRIPT", std::nullopt};
  // Never goes back between tests: the module pumps only when the tick moved.
  static inline std::atomic<uint64_t> now{1000};
  std::vector<uint32_t> attached;
  std::mutex sent_mutex;
  std::vector<SentRumble> sent;
};

}  // namespace test_input
