#pragma once

#include <cstddef>

#include "runtime/x86_abi.h"

// A replacement of one of the game's routines runs the game's own routine
// through the entry the game-code library exports under the same name (the
// program's definition of that name is the replacement itself).

// The library's own `sub_XXXXXXXX`; null when no library is loaded.
TranslatedFunction FindGameRoutine(const char* name);
// Runs it; a library without the routine is a fatal guest fault.
void RunGameRoutine(X86Context& ctx, unsigned char* mem, const char* name);

// Tests stand in for the game-code library: routines found by name here when
// no library provides them. Null removes the table.
struct GameRoutineEntry {
  const char* name;
  TranslatedFunction function;
};
void SetGameRoutinesForTest(const GameRoutineEntry* entries, size_t count);
