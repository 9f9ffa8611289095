/*
 * Finds a game routine by name, first among the game-code library's exports and then in a table
 * set by tests, and runs it.
 */
#include "title/game_routine.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "runtime/dispatch.h"
#include "runtime/stdcall.h"

namespace {

std::mutex test_mutex;
std::vector<GameRoutineEntry> test_routines;  // guarded by test_mutex

}  // namespace

TranslatedFunction FindGameRoutine(const char* name) {
  if (TranslatedFunction own = runtime::FindGameCodeExport(name)) return own;
  std::lock_guard lock(test_mutex);
  for (const GameRoutineEntry& e : test_routines)
    if (std::strcmp(e.name, name) == 0) return e.function;
  return nullptr;
}

void RunGameRoutine(X86Context& ctx, unsigned char* mem, const char* name) {
  const TranslatedFunction routine = FindGameRoutine(name);
  if (routine == nullptr) {
    LogPrint(kLogError, "title: the game code has no %s", name);
    // A name found nowhere is logged and then trapped at the caller's return address instead of
    // being called as null.
    x86_trap(ctx, runtime::StdcallReturnAddress(ctx), "missing game routine");
  }
  routine(ctx, mem);
}

void SetGameRoutinesForTest(const GameRoutineEntry* entries, size_t count) {
  std::lock_guard lock(test_mutex);
  // A null table pointer empties the table, whatever count is.
  test_routines.assign(entries, entries + (entries != nullptr ? count : 0));
}
