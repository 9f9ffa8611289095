/*
 * Calls object-service exports through their registered handlers, as the memory export tests do,
 * with Run checking that each handler pops its own arguments. Alloc bump-allocates 16-byte-aligned
 * chunks from an 8 KiB pool block, and nothing is returned during a test. Named builds the counted
 * name and attribute block that creation and open calls read names from. The tests cover sharing
 * objects by name, type checks on open, signal-and-wait, completion ports, timers, DPCs, interrupt
 * calls and reference lookups.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "files/guest_paths.h"
#include "kernel/export_families.h"
#include "kernel/guest_memory.h"
#include "kernel/io_completion.h"
#include "kernel/objects.h"
#include "kernel/waits.h"
#include "runtime/kernel_data.h"
#include "runtime/kernel_exports.h"
#include "tests/support/guest_fixture.h"

namespace {

class ObjectServiceExportsTest : public test_support::GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    // The kernel data exports are set up first, because tests pass KernelDataAddress(n) as the
    // object-type argument.
    runtime::AllocateKernelDataExports();
    kernel::RegisterObjectServiceExports();
    scratch = kernel::AllocateSystemMemory(0x2000, 16);
    next = scratch;
  }
  uint32_t Alloc(uint32_t n) {
    uint32_t at = next;
    // Sizes round up to 16: a request of 6 uses 16 bytes and a request of 40 uses 48.
    next += (n + 15) & ~15u;
    return at;
  }
  uint32_t Run(uint32_t ordinal, std::initializer_list<uint32_t> args) {
    const uint32_t esp = ctx.esp;
    PushCall(0, args);
    runtime::KernelExportHandler(ordinal)(ctx, mem());
    EXPECT_EQ(ctx.esp, esp) << ordinal;
    ctx.esp = esp;
    return ctx.eax;
  }
  // The counted name stores the length twice as 16-bit words at +0 and +2, followed by the
  // character pointer at +4, with no terminator. The attribute block points to it at +4.
  uint32_t Named(const std::string& name) {
    uint32_t chars = Alloc(static_cast<uint32_t>(name.size()));
    kernel::CopyToGuest(chars, name.data(), name.size());
    uint32_t counted = Alloc(8);
    kernel::WriteGuest<uint16_t>(counted, static_cast<uint16_t>(name.size()));
    kernel::WriteGuest<uint16_t>(counted + 2, static_cast<uint16_t>(name.size()));
    kernel::WriteGuestU32(counted + 4, chars);
    uint32_t attributes = Alloc(12);
    kernel::WriteGuestU32(attributes + 4, counted);
    return attributes;
  }
  uint32_t scratch = 0, next = 0;
};

TEST_F(ObjectServiceExportsTest, NamedObjectsAreSharedByName) {
  uint32_t h1 = Alloc(4), h2 = Alloc(4), h3 = Alloc(4);
  EXPECT_EQ(Run(189, {h1, Named("ZemtarTestEvent"), 0, 0}), 0u);
  // Creating with a name that already exists returns 0x40000000 and the same object. The object
  // keeps the settings from its first creation, where 0 gave a manual-reset event.
  EXPECT_EQ(Run(189, {h2, Named("ZemtarTestEvent"), 1, 1}), 0x40000000u);
  auto first = kernel::LookupHandle(kernel::ReadGuestU32(h1));
  EXPECT_EQ(first, kernel::LookupHandle(kernel::ReadGuestU32(h2)));
  EXPECT_TRUE(first->manual_reset);
  EXPECT_EQ(kernel::ReadGuestU32(first->guest_header + 12), kernel::kObjectMarker);

  EXPECT_EQ(Run(192, {h3, Named("ZemtarTestMutant"), 0}), 0u);
  // Asking for an event under the mutant's name still returns 0x40000000 and a handle to the
  // existing mutant.
  EXPECT_EQ(Run(189, {h3, Named("ZemtarTestMutant"), 0, 0}), 0x40000000u);
  EXPECT_EQ(kernel::LookupHandle(kernel::ReadGuestU32(h3))->kind, kernel::ObjectKind::Mutant);

  uint32_t out = Alloc(4);
  kernel::WriteGuestU32(out, 0x77);
  // An initial count of 3 above the limit of 2 is rejected without writing the handle. The
  // accepted semaphore stores its limit at header +16.
  EXPECT_EQ(Run(193, {out, 0, 3, 2}), 0xC000000Du);
  EXPECT_EQ(kernel::ReadGuestU32(out), 0x77u);
  EXPECT_EQ(Run(193, {out, 0, 1, 2}), 0u);
  auto semaphore = kernel::LookupHandle(kernel::ReadGuestU32(out));
  EXPECT_EQ(kernel::ReadGuest<int32_t>(semaphore->guest_header + 16), 2);
}

TEST_F(ObjectServiceExportsTest, OpenByNameChecksTheType) {
  uint32_t h = Alloc(4);
  Run(189, {h, Named("ZemtarOpenEvent"), 1, 0});
  uint32_t opened = Alloc(4);
  // Type 22 does not match the event and is refused. A null type accepts any object, and type 16
  // accepts the event.
  EXPECT_EQ(Run(243, {Named("ZemtarOpenEvent"), runtime::KernelDataAddress(22), 0, opened}), 0xC0000024u);
  EXPECT_EQ(Run(243, {Named("ZemtarOpenEvent"), 0, 0, opened}), 0u);
  EXPECT_EQ(Run(243, {Named("ZemtarOpenEvent"), runtime::KernelDataAddress(16), 0, opened}), 0u);
  EXPECT_EQ(Run(243, {Named("nothing by this name"), 0, 0, opened}), 0xC0000034u);
  // An empty name, a missing name and a null attribute pointer each give their own status.
  EXPECT_EQ(Run(243, {Named(""), 0, 0, opened}), 0xC0000033u);
  EXPECT_EQ(Run(243, {0, 0, 0, opened}), 0xC000000Du);

  // The guest file system is reset before and after the link test so that the link does not
  // outlive it.
  files::ResetGuestFileSystemForTest();
  files::CreateGuestLink("\\??\\D:", "\\Device\\CdRom0");
  EXPECT_EQ(Run(243, {Named("\\??\\D:"), runtime::KernelDataAddress(249), 0, opened}), 0u);
  EXPECT_EQ(kernel::LookupHandle(kernel::ReadGuestU32(opened))->kind, kernel::ObjectKind::Link);
  files::ResetGuestFileSystemForTest();
}

TEST_F(ObjectServiceExportsTest, SignalAndWaitStopsOnAnUnownedMutant) {
  uint32_t mutant = Alloc(4), event = Alloc(4);
  Run(192, {mutant, 0, 0});  // not owned by anyone
  Run(189, {event, 0, 0, 1});
  // The object to signal is a mutant nobody owns, so signalling it fails before the wait on the
  // event.
  EXPECT_EQ(Run(230, {kernel::ReadGuestU32(mutant), kernel::ReadGuestU32(event), 0, 0, 0}), 0xC0000046u);
  uint32_t zero = Alloc(8);
  kernel::WriteGuest<int64_t>(zero, 0);
  // An event signals and the wait on the signalled event returns at once.
  uint32_t other = Alloc(4);
  Run(189, {other, 0, 1, 0});
  // Signalling an event instead succeeds, and the wait on the already signalled event returns
  // without blocking.
  EXPECT_EQ(Run(230, {kernel::ReadGuestU32(other), kernel::ReadGuestU32(event), 0, 0, zero}), 0u);
  EXPECT_EQ(Run(230, {0x7FFFFFF0, kernel::ReadGuestU32(event), 0, 0, zero}), 0xC0000008u);
}

TEST_F(ObjectServiceExportsTest, CompletionPortTakesEntriesInOrder) {
  uint32_t h = Alloc(4);
  // Ordinal 227 posts key, context, status and information. Ordinal 223 removes entries in posting
  // order, writing the status to block +0 and the information to +4.
  EXPECT_EQ(Run(191, {h, 0, 0, 2}), 0u);
  uint32_t port = kernel::ReadGuestU32(h);
  EXPECT_EQ(Run(227, {port, 1, 0x10, 0, 5}), 0u);
  EXPECT_EQ(Run(227, {port, 2, 0x20, 0xC0000011, 0}), 0u);
  uint32_t key = Alloc(4), context = Alloc(4), block = Alloc(8), zero = Alloc(8);
  kernel::WriteGuest<int64_t>(zero, 0);
  EXPECT_EQ(Run(223, {port, key, context, block, zero}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(key), 1u);
  EXPECT_EQ(kernel::ReadGuestU32(context), 0x10u);
  EXPECT_EQ(kernel::ReadGuestU32(block + 4), 5u);
  EXPECT_EQ(Run(223, {port, key, context, block, zero}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(block), 0xC0000011u);
  // Once both entries are taken, a zero-timeout remove returns 0x102, and the port reads as
  // unsignalled.
  EXPECT_EQ(Run(223, {port, key, context, block, zero}), 0x102u);
  EXPECT_EQ(kernel::LookupHandle(port)->signal_state, 0);
  uint32_t event = Alloc(4);
  Run(189, {event, 0, 0, 0});
  // Posting through an event handle is refused.
  EXPECT_EQ(Run(227, {kernel::ReadGuestU32(event), 0, 0, 0, 0}), 0xC0000024u);
}

TEST_F(ObjectServiceExportsTest, TimersFireAndRearm) {
  uint32_t timer = Alloc(40);
  Run(113, {timer, 0});  // notification timer
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(timer), 8);
  // Negative due times are relative, in 100 ns units: -10000000 × 3600 is one hour, and -10000 is
  // 1 ms.
  const int64_t far = -10000000ll * 3600;  // an hour from now
  EXPECT_EQ(Run(150, {timer, static_cast<uint32_t>(far), static_cast<uint32_t>(far >> 32), 0, 0}), 0u);
  // Re-arming reports the earlier arming, which then never fires.
  const int64_t soon = -10000;  // 1 ms
  EXPECT_EQ(Run(150, {timer, static_cast<uint32_t>(soon), static_cast<uint32_t>(soon >> 32), 0, 0}), 1u);
  auto object = kernel::GetDispatcherObject(timer);
  // The wait allows up to 30 s. It is released by the 1 ms arming, and ordinal 97 then finds
  // nothing left to cancel.
  EXPECT_EQ(kernel::WaitForObjects({object}, false, -10000000ll * 30, false), 0u);
  EXPECT_EQ(Run(97, {timer}), 0u);  // fired once: no longer armed

  // Arming through ordinal 149 clears the signal left by the last firing. Cancel reports 1 while
  // the timer is armed and 0 afterwards.
  EXPECT_EQ(Run(149, {timer, static_cast<uint32_t>(far), static_cast<uint32_t>(far >> 32), 0}), 0u);
  EXPECT_EQ(object->signal_state, 0);
  EXPECT_EQ(Run(97, {timer}), 1u);
  EXPECT_EQ(Run(97, {timer}), 0u);

  // A periodic synchronisation timer releases one wait per firing.
  uint32_t handle = Alloc(4), previous = Alloc(4), due = Alloc(8);
  EXPECT_EQ(Run(194, {handle, 0, 1}), 0u);
  auto periodic = kernel::LookupHandle(kernel::ReadGuestU32(handle));
  kernel::WriteGuest<int64_t>(due, -10000);
  // The period argument of 2 re-arms the timer after each firing, so both waits below return, one
  // per firing, before ordinal 185 cancels it.
  EXPECT_EQ(Run(229, {kernel::ReadGuestU32(handle), due, 0, 0, 0, 0, 2, previous}), 0u);
  EXPECT_EQ(kernel::WaitForObjects({periodic}, false, -10000000ll * 30, false), 0u);
  EXPECT_EQ(kernel::WaitForObjects({periodic}, false, -10000000ll * 30, false), 0u);
  EXPECT_EQ(Run(185, {kernel::ReadGuestU32(handle), previous}), 0u);
  EXPECT_EQ(Run(229, {0x7FFFFFF0, due, 0, 0, 0, 0, 0, 0}), 0xC0000008u);
}

TEST_F(ObjectServiceExportsTest, DpcQueuesOnceUntilItRan) {
  uint32_t dpc = Alloc(28);
  Run(107, {dpc, 0, 0x1234});
  // Initialising the DPC writes 19 into the word at +0. Ordinal 119 returns 1 when it queues the
  // DPC and keeps its first argument at +20.
  EXPECT_EQ(kernel::ReadGuest<uint16_t>(dpc), 19);
  EXPECT_EQ(Run(119, {dpc, 5, 6}), 1u);
  // The worker clears the flag when it takes the DPC.
  for (int i = 0; i < 5000 && kernel::ReadGuest<uint8_t>(dpc + 2) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(dpc + 2), 0);
  EXPECT_EQ(kernel::ReadGuestU32(dpc + 20), 5u);
  kernel::WriteGuest<uint8_t>(dpc + 2, 1);  // as if still queued
  // With the queued byte at +2 forced back to 1, insert returns 0. Remove returns 1 once and
  // clears the byte, so the second remove returns 0.
  EXPECT_EQ(Run(119, {dpc, 0, 0}), 0u);
  EXPECT_EQ(Run(137, {dpc}), 1u);
  EXPECT_EQ(Run(137, {dpc}), 0u);
}

TEST_F(ObjectServiceExportsTest, InterruptsAndReferences) {
  uint32_t irql = Alloc(4);
  // Ordinal 44, given 1 and a byte pointer, returns 49 and stores 1 through the pointer.
  EXPECT_EQ(Run(44, {1, irql}), 49u);
  EXPECT_EQ(kernel::ReadGuest<uint8_t>(irql), 1);
  EXPECT_EQ(Run(98, {0}), 1u);
  uint32_t h = Alloc(4), out = Alloc(4);
  Run(189, {h, 0, 0, 0});
  // A reference by handle writes the object's guest header address, and a handle that does not
  // resolve is refused.
  EXPECT_EQ(Run(246, {kernel::ReadGuestU32(h), 0, out}), 0u);
  EXPECT_EQ(kernel::ReadGuestU32(out), kernel::LookupHandle(kernel::ReadGuestU32(h))->guest_header);
  EXPECT_EQ(Run(246, {0x7FFFFFF0, 0, out}), 0xC0000008u);
  EXPECT_EQ(Run(250, {}), 0u);  // fast-call: pops only the return address
}

}  // namespace
