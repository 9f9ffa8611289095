/*
 * Exercises the guest object layer: guest-memory headers become host Object records through
 * GetDispatcherObject, handles and names are issued through tables, and signal state is written
 * back to the header. Each test builds its inputs through the GuestTest fixture, so guest memory
 * comes from AllocateSystemMemory and is read and written with the guest access helpers. Tests
 * that set the current guest thread set it back to null at the end, so later tests start without
 * one.
 */
#include "kernel/objects.h"

#include <gtest/gtest.h>

#include "kernel/guest_access.h"
#include "kernel/threads.h"
#include "tests/support/guest_fixture.h"

namespace {

using namespace kernel;

class ObjectsTest : public test_support::GuestTest {
 protected:
  // Builds a fake 32-byte, 16-byte-aligned dispatcher header: the type byte at offset 0, the
  // 32-bit signal state at 4 and a third word at 16, which the semaphore case reads back as its
  // limit.
  uint32_t Header(uint8_t type, int32_t state, uint32_t extra = 0) {
    uint32_t header = AllocateSystemMemory(32, 16);
    WriteGuest<uint8_t>(header, type);
    WriteGuest<int32_t>(header + 4, state);
    WriteGuestU32(header + 16, extra);
    return header;
  }
};

TEST_F(ObjectsTest, HeadersMakeObjectsByType) {
  // Address 0 never yields an object, so a null header from the guest is not bound.
  EXPECT_EQ(GetDispatcherObject(0), nullptr);
  struct Case {
    uint8_t type;
    ObjectKind kind;
    bool manual_reset;
  };
  // Types 0 and 3 both give manual-reset events, 8 and 9 split timers into manual and automatic
  // reset, and type 6 binds a thread record whose signal state is 0 whatever the header holds.
  const Case cases[] = {
      {0, ObjectKind::Event, true},  {1, ObjectKind::Event, false}, {2, ObjectKind::Mutant, false},
      {5, ObjectKind::Semaphore, false}, {8, ObjectKind::Timer, true}, {9, ObjectKind::Timer, false},
      {3, ObjectKind::Event, true},  {6, ObjectKind::ForeignThread, false},
  };
  for (const Case& c : cases) {
    uint32_t header = Header(c.type, 1, 7);
    auto object = GetDispatcherObject(header);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->kind, c.kind) << int(c.type);
    EXPECT_EQ(object->manual_reset, c.manual_reset) << int(c.type);
    EXPECT_EQ(object->signal_state, c.type == 6 ? 0 : 1) << int(c.type);
    EXPECT_EQ(object->guest_header, header);
    // Binding stamps kObjectMarker into offset 12 of the guest header.
    EXPECT_EQ(ReadGuestU32(header + 12), kObjectMarker);
    if (c.type == 5) {
      EXPECT_EQ(object->limit, 7);
    }
  }
}

TEST_F(ObjectsTest, BindingHoldsUntilTheGuestRewritesTheHeader) {
  // Type 1 with state 0 binds as an unsignalled auto-reset event, and a second lookup returns the
  // same shared_ptr.
  uint32_t header = Header(1, 0);
  auto first = GetDispatcherObject(header);
  EXPECT_EQ(GetDispatcherObject(header), first);
  // The guest initialises the structure again as a notification event.
  WriteGuest<uint8_t>(header, 0);
  WriteGuest<int32_t>(header + 4, 1);
  // With the word at offset 8 set to its own address and the new type and state, the next lookup
  // builds a fresh signalled manual-reset object instead of reusing the first.
  WriteGuestU32(header + 8, header + 8);
  auto second = GetDispatcherObject(header);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->manual_reset);
  EXPECT_EQ(second->signal_state, 1);

  // A thread record keeps its thread even with the marker overwritten.
  auto thread = CreateGuestThread(0, 0, 0, 0, 0, true);
  ASSERT_NE(thread, nullptr);
  WriteGuestU32(thread->kthread + 12, 0);
  EXPECT_EQ(GetDispatcherObject(thread->kthread), thread);
}

TEST_F(ObjectsTest, HandlesAreNeverReused) {
  auto event = std::make_shared<Object>(ObjectKind::Event);
  // Handles start at 0x1000 or above and step by 4; a closed value is not handed out again, so the
  // later duplicate gets first + 8 rather than the freed first.
  uint32_t first = InsertHandle(event);
  uint32_t second = InsertHandle(event);
  EXPECT_GE(first, 0x1000u);
  EXPECT_EQ(second, first + 4);
  EXPECT_TRUE(CloseObjectHandle(first));
  // A second close of the same value fails and its lookup returns null.
  EXPECT_FALSE(CloseObjectHandle(first));
  EXPECT_EQ(LookupHandle(first), nullptr);
  uint32_t duplicate = DuplicateObjectHandle(second);
  EXPECT_EQ(duplicate, first + 8);
  EXPECT_TRUE(CloseObjectHandle(second));
  EXPECT_EQ(LookupHandle(duplicate), event);
  // Duplicating a closed handle yields 0, even though the object is still alive through the
  // duplicate.
  EXPECT_EQ(DuplicateObjectHandle(second), 0u);
}

TEST_F(ObjectsTest, CurrentThreadPseudoHandle) {
  // The pseudo-handle resolves through the current guest thread, so with none set it resolves to
  // null.
  EXPECT_EQ(LookupHandle(kCurrentThreadHandle), nullptr);
  auto thread = CreateGuestThread(0, 0, 0, 0, 0, true);
  SetCurrentGuestThreadForTest(thread);
  EXPECT_EQ(LookupHandle(kCurrentThreadHandle), thread);
  // Duplicating the pseudo-handle gives an ordinary handle bound to that thread object.
  uint32_t real = DuplicateObjectHandle(kCurrentThreadHandle);
  EXPECT_EQ(LookupHandle(real), thread);
  // Clearing the current thread keeps it from leaking into later tests.
  SetCurrentGuestThreadForTest(nullptr);
}

TEST_F(ObjectsTest, NamesMatchExactlyFirstThenIgnoringCase) {
  auto lower = std::make_shared<Object>(ObjectKind::Event);
  auto upper = std::make_shared<Object>(ObjectKind::Event);
  InsertNamedObject("\\BaseNamedObjects\\ready", lower);
  // With only the lower-case spelling registered, the upper-case query still finds it by the
  // case-insensitive fallback.
  EXPECT_EQ(FindNamedObject("\\BASENAMEDOBJECTS\\READY"), lower);
  InsertNamedObject("\\BaseNamedObjects\\READY", upper);
  EXPECT_EQ(FindNamedObject("\\BaseNamedObjects\\ready"), lower);
  EXPECT_EQ(FindNamedObject("\\BaseNamedObjects\\READY"), upper);
  EXPECT_EQ(lower->name, "\\BaseNamedObjects\\ready");

  auto dying = std::make_shared<Object>(ObjectKind::Mutant);
  InsertNamedObject("gone", dying);
  // Dropping the last strong reference makes the entry dead: it is no longer found, and the same
  // name can then be taken by a new object, found even through a differently cased query.
  dying.reset();
  EXPECT_EQ(FindNamedObject("gone"), nullptr);
  auto next = std::make_shared<Object>(ObjectKind::Mutant);
  InsertNamedObject("gone", next);
  EXPECT_EQ(FindNamedObject("GONE"), next);
}

TEST_F(ObjectsTest, SignalStateIsMirroredToTheHeader) {
  uint32_t header = Header(1, 0);
  auto object = GetDispatcherObject(header);
  // SetSignalState changes the host object and also writes the value to offset 4 of the guest
  // header.
  SetSignalState(*object, 3);
  EXPECT_EQ(ReadGuest<int32_t>(header + 4), 3);
}

}  // namespace
