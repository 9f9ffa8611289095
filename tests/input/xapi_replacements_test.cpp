/*
 * Tests the host replacements for the game's controller, storage and launch routines, each run the
 * way translated code would call it. Call builds a stdcall frame: the arguments go into the guest
 * stack slots above one left for the return address. It runs the routine on a fresh X86Context
 * over guest memory, checks that the routine popped exactly its arguments, and returns eax. The
 * routines fill or read a 0x100-byte system-memory record. Attach, Tick, Detach, Clear and Sent
 * come from the gamepad fixture: they drive a virtual pad and capture the rumble sent to it.
 */
#include "input/xapi_replacements.h"

#include <gtest/gtest.h>

#include <memory>

#include "files/guest_paths.h"
#include "files/guest_strings.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/objects.h"
#include "platform/gamepad/gamepad.h"
#include "tests/input/gamepad_fixture.h"

namespace gp = platform::gamepad;

namespace {

class XapiTest : public test_input::GamepadTest {
 protected:
  void SetUp() override {
    GamepadTest::SetUp();
    ASSERT_TRUE(kernel::ReserveGuestSpace());
    kernel::ResetGuestMemoryForTest();
    ASSERT_TRUE(kernel::CommitGuestRange(0x004CA000, 0x1000));
    const uint32_t stack_top = kernel::CreateKernelStack(0x10000);
    ASSERT_NE(stack_top, 0u);
    // Frames start 0x100 below the stack top, so even the argument slots of the widest call stay
    // inside the stack.
    base_esp = stack_top - 0x100;
    record = kernel::AllocateSystemMemory(0x100, 16);
  }
  // Calls a replacement with stdcall arguments; checks what it popped.
  uint32_t Call(void (*routine)(X86Context&, unsigned char*), std::initializer_list<uint32_t> args) {
    ctx = X86Context{};
    ctx.esp = base_esp - 4 * uint32_t(args.size() + 1);
    uint32_t at = ctx.esp + 4;
    for (uint32_t arg : args) {
      kernel::WriteGuestU32(at, arg);
      at += 4;
    }
    routine(ctx, kernel::GetGuestBase());
    EXPECT_EQ(ctx.esp, base_esp);
    return ctx.eax;
  }
  // Opening asks for the gamepad device type on the given port, with two zero arguments; a zero
  // handle means the open was refused.
  uint32_t Open(uint32_t port) {
    return Call(sub_004CB7E9, {kGamepadDeviceType, port, 0, 0});
  }

  X86Context ctx{};
  uint32_t base_esp = 0;
  uint32_t record = 0;
};

TEST_F(XapiTest, GetStateCountsPacketsOnlyWhenSomethingChanged) {
  uint32_t pad = Attach();
  uint32_t handle = Open(0);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(handle % 16, 0u);
  // The first state read stamps packet number 1 into the record's first word. A second read with
  // nothing changed keeps it at 1.
  EXPECT_EQ(Call(sub_004CBA23, {handle, record}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(record), 1u);
  EXPECT_EQ(Call(sub_004CBA23, {handle, record}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(record), 1u);
  // Moving axis 0 and pressing button 3, then ticking, counts as a change, so the next read stamps
  // 2 and refreshes the analog byte and the 16-bit value at offset 14.
  gp::SetVirtualAxis(pad, 0, 20000);
  gp::SetVirtualButton(pad, 3, true);
  Tick();
  EXPECT_EQ(Call(sub_004CBA23, {handle, record}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(record), 2u);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(record + 6 + kAnalogY), 255);
  EXPECT_GT(kernel::ReadGuest<int16_t>(record + 14), 0);

  // A second handle on the same port has its own count.
  uint32_t other = Open(0);
  EXPECT_NE(other, handle);
  EXPECT_EQ(Call(sub_004CBA23, {other, record}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(record), 1u);

  // Once sub_004CB83F has run on the handle, both the state read and the capabilities read on it
  // return 6 instead of 0.
  EXPECT_EQ(Call(sub_004CB83F, {handle}), 0u);
  EXPECT_EQ(Call(sub_004CBA23, {handle, record}), 6u);
  EXPECT_EQ(Call(sub_004CB84B, {handle, record}), 6u);
}

TEST_F(XapiTest, OpenRefusesOtherDevicesAndPorts) {
  EXPECT_EQ(Call(sub_004CB7E9, {0x1234, 0, 0, 0}), 0u);
  EXPECT_EQ(Call(sub_004CB7E9, {kGamepadDeviceType, 4, 0, 0}), 0u);
}

TEST_F(XapiTest, AnEmptyPortLeavesTheRecordAlone) {
  uint32_t handle = Open(2);
  kernel::WriteGuestU32(record, 0xAAAAAAAA);
  // Nothing is attached on port 2, so both reads return 1167 and leave the 0xAAAAAAAA sentinel in
  // the record untouched.
  EXPECT_EQ(Call(sub_004CBA23, {handle, record}), 1167u);
  EXPECT_EQ(Call(sub_004CB84B, {handle, record}), 1167u);
  EXPECT_EQ(kernel::ReadGuestU32(record), 0xAAAAAAAAu);
}

TEST_F(XapiTest, CapabilitiesDescribeAStandardGamepad) {
  Attach();
  uint32_t handle = Open(0);
  EXPECT_EQ(Call(sub_004CB84B, {handle, record}), 0u);
  unsigned char caps[25];
  kernel::CopyFromGuest(caps, record, sizeof caps);
  const unsigned char want[25] = {1, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(caps, want, sizeof caps), 0);
}

TEST_F(XapiTest, SetStateRumblesAndSignalsTheEventBeforeReturningPending) {
  uint32_t pad = Attach();
  uint32_t handle = Open(0);
  auto event = std::make_shared<kernel::Object>(kernel::ObjectKind::Event);
  const uint32_t event_handle = kernel::InsertHandle(event);
  // The record carries a status word (preset to 0x103), an event handle at +4 and two 16-bit
  // rumble values at +66 and +68. The call must zero the status and signal the event, yet still
  // return 997.
  kernel::WriteGuestU32(record, 0x103);
  kernel::WriteGuestU32(record + 4, event_handle);
  kernel::WriteGuest<uint16_t>(record + 66, 0x8000);
  kernel::WriteGuest<uint16_t>(record + 68, 0);
  Clear();
  EXPECT_EQ(Call(sub_004CBA96, {handle, record}), 997u);
  EXPECT_EQ(kernel::ReadGuestU32(record), 0u);
  EXPECT_NE(event->signal_state, 0);
  EXPECT_EQ(Sent(), (std::vector<test_input::SentRumble>{{pad, 0x8000, 0, 0xFFFF}}));
  EXPECT_EQ(Call(sub_004CBA96, {0x1234, record}), 6u);
  // Port 0 is set back to zero rumble so no motor value outlives this test.
  SetPadRumble(0, 0, 0);
}

TEST_F(XapiTest, PortMasksFollowPlugAndUnplug) {
  // kGamepadDeviceType is also used as a guest address: +0 holds the connected-port mask, +4 the
  // changed-port mask, and +8 is cleared by sub_004CA9D8.
  kernel::WriteGuestU32(kGamepadDeviceType + 8, 5);
  Call(sub_004CA9D8, {0, 0});
  EXPECT_EQ(kernel::ReadGuestU32(kGamepadDeviceType + 8), 0u);
  uint32_t pad = Attach();
  UpdateControllerPortMasks();
  EXPECT_EQ(kernel::ReadGuestU32(kGamepadDeviceType), 1u);
  EXPECT_EQ(kernel::ReadGuestU32(kGamepadDeviceType + 4), 1u);
  kernel::WriteGuestU32(kGamepadDeviceType + 4, 0);  // the game takes the change
  Detach(pad);
  // After the game has cleared +4, unplugging clears bit 0 of the connected mask and sets the
  // changed mask again.
  UpdateControllerPortMasks();
  EXPECT_EQ(kernel::ReadGuestU32(kGamepadDeviceType), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(kGamepadDeviceType + 4), 1u);
}

TEST_F(XapiTest, UtilityDriveAndRefusedLaunch) {
  // sub_0036D0DD returns 1 and links Z: to partition 5. A launch of the dashboard image returns 2.
  EXPECT_EQ(Call(sub_0036D0DD, {0}), 1u);
  EXPECT_EQ(files::QueryGuestLink("\\??\\Z:"), "\\Device\\Harddisk0\\Partition5");
  kernel::CopyToGuest(record, "d:\\dashboard.xbe", 17);
  EXPECT_EQ(Call(sub_0036DBAF, {record, 0}), 2u);
}

}  // namespace
