/*
 * Calls object exports through KernelCallTest on guest dispatcher structures and on handles. It
 * checks both the status each call returns and the guest bytes into which the exports mirror the
 * host object's state. InsertHandle and LookupHandle connect host objects to the handle numbers
 * the exports take.
 */
#include <gtest/gtest.h>

#include <future>

#include "kernel/guest_access.h"
#include "kernel/objects.h"
#include "kernel/waits.h"
#include "tests/support/kernel_call.h"

namespace {

using namespace kernel;

class ObjectExportsTest : public test_support::KernelCallTest {};

TEST_F(ObjectExportsTest, GuestEventsThroughKeExports) {
  uint32_t event = Scratch(16);
  EXPECT_EQ(Call(108, {event, 1, 0}), 0u);
  EXPECT_EQ(ReadGuest<uint8_t>(event + 2), 4);
  uint32_t timeout = Scratch(8);
  WriteGuest<int64_t>(timeout, 0);
  // A zero timeout on an unsignalled event returns 0x102 at once. After ordinal 145 signals the
  // event, the state at +4 reads 1.
  EXPECT_EQ(Call(159, {event, 0, 0, 0, timeout}), 0x102u);
  EXPECT_EQ(Call(145, {event, 0, 0}), 0u);
  EXPECT_EQ(ReadGuest<int32_t>(event + 4), 1);
  EXPECT_EQ(Call(159, {event, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(ReadGuest<int32_t>(event + 4), 0);  // auto-reset, mirrored
  EXPECT_EQ(Call(145, {event, 0, 0}), 0u);
  // Ordinal 138 returns the state before it ran, which is 1 because ordinal 145 signalled the
  // event again.
  EXPECT_EQ(Call(138, {event}), 1u);
}

TEST_F(ObjectExportsTest, MutantsAndSemaphores) {
  uint32_t mutant = Scratch(32);
  EXPECT_EQ(Call(110, {mutant, 1}), 0u);
  auto object = GetDispatcherObject(mutant);
  // Initialising with 1 makes the host the owner, and a release by that owner leaves the mutant
  // signalled.
  EXPECT_EQ(object->owner, kHostOwner);
  EXPECT_EQ(Call(131, {mutant, 0, 0, 0}), 0u);
  EXPECT_EQ(object->signal_state, 1);

  uint32_t semaphore = Scratch(20);
  EXPECT_EQ(Call(112, {semaphore, 2, 2}), 0u);
  // The initial count equals the limit of 2, so a release of 1 is refused and the count at +4
  // stays 2.
  EXPECT_EQ(Call(132, {semaphore, 0, 1, 0}), 2u);  // over the limit: refused
  EXPECT_EQ(ReadGuest<int32_t>(semaphore + 4), 2);

  uint32_t handle = InsertHandle(GetDispatcherObject(semaphore));
  uint32_t out = Scratch(8);
  EXPECT_EQ(Call(222, {handle, 1, out}), 0xC0000047u);
  uint32_t event_handle = InsertHandle(std::make_shared<Object>(ObjectKind::Event));
  EXPECT_EQ(Call(222, {event_handle, 1, out}), 0xC0000024u);
}

TEST_F(ObjectExportsTest, HandleWaitsCloseAndDuplicate) {
  auto event = std::make_shared<Object>(ObjectKind::Event);
  event->manual_reset = true;
  uint32_t handle = InsertHandle(event);
  uint32_t handles = Scratch(12);
  WriteGuestU32(handles, handle);
  WriteGuestU32(handles + 4, 0xBAD0);
  WriteGuestU32(handles + 8, handle);
  // The middle handle does not resolve, so the whole call fails before waiting on the valid ones.
  EXPECT_EQ(Call(235, {3, handles, 1, 0, 0, 0}), 0xC0000008u);  // no wait made
  // A huge count stops at the first handle that does not resolve.
  uint32_t short_list = Scratch(16);
  WriteGuestU32(short_list, handle);
  EXPECT_EQ(Call(235, {0xFFFFFFFF, short_list, 1, 0, 0, 0}), 0xC0000008u);

  // The waiter has no timeout; only the set through ordinal 225 on the handle lets waiter.get()
  // return.
  auto waiter = std::async(std::launch::async, [&] { return WaitForObjects({event}, false, kNoTimeout, false); });
  uint32_t previous = Scratch(4);
  EXPECT_EQ(Call(225, {handle, previous}), 0u);
  EXPECT_EQ(waiter.get(), 0u);
  EXPECT_EQ(Call(233, {handle, 0, 0}), 0u);

  uint32_t copy = Scratch(4);
  // Option 1 closes the source while duplicating: the old handle no longer resolves, and the copy
  // resolves to the same event.
  EXPECT_EQ(Call(197, {handle, copy, 1}), 0u);
  EXPECT_EQ(LookupHandle(handle), nullptr);
  EXPECT_EQ(LookupHandle(ReadGuestU32(copy)), event);
  EXPECT_EQ(Call(187, {ReadGuestU32(copy)}), 0u);
  // A handle that is already closed fails on a second close.
  EXPECT_EQ(Call(187, {ReadGuestU32(copy)}), 0xC0000008u);
}

}  // namespace
