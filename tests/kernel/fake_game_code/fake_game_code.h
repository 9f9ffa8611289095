#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "runtime/dispatch.h"
#include "tests/support/export_call.h"

namespace test_support {

// Guest addresses of the fake library's routines (fake_game_code.cpp).
constexpr uint32_t kAcceptsOdd = 0xFFFF0003;
constexpr uint32_t kHandlerContinue = 0xFFFF0100;
constexpr uint32_t kHandlerSearchOn = 0xFFFF0110;
constexpr uint32_t kHandlerCatch = 0xFFFF0120;
constexpr uint32_t kRaiser = 0xFFFF0300;
constexpr uint32_t kCompletionRoutine = 0xFFFF0400;
constexpr uint32_t kJournal = 0x80010000;

struct JournalEntry {
  uint32_t id, a, b, c;
  bool operator==(const JournalEntry&) const = default;
};

// Export calls with the fake game-code library loaded, a thread information
// block whose registration chain is empty, and an empty journal.
class FakeGameCodeTest : public ExportCallTest {
 protected:
  void SetUp() override {
    ExportCallTest::SetUp();
    static const bool loaded = runtime::LoadGameCode(FAKE_GAME_CODE_PATH);
    ASSERT_TRUE(loaded) << FAKE_GAME_CODE_PATH;
    runtime::BuildDispatchTable();
    ctx.tib = Alloc(16);
    kernel::WriteGuestU32(ctx.tib, 0xFFFFFFFF);
    kernel::WriteGuestU32(kJournal, 0);
  }

  std::vector<JournalEntry> Journal() {
    std::vector<JournalEntry> out(kernel::ReadGuestU32(kJournal));
    if (!out.empty()) kernel::CopyFromGuest(out.data(), kJournal + 4, out.size() * sizeof(JournalEntry));
    return out;
  }

  // Links a registration {next = current head, handler} and returns it.
  uint32_t Link(uint32_t handler) {
    uint32_t registration = Alloc(8);
    kernel::WriteGuestU32(registration, kernel::ReadGuestU32(ctx.tib));
    kernel::WriteGuestU32(registration + 4, handler);
    kernel::WriteGuestU32(ctx.tib, registration);
    return registration;
  }
};

}  // namespace test_support
