#pragma once

#include <cstdint>
#include <string>

#include "runtime/x86_abi.h"

// Loading the game-code library, the dispatch tables built from its exports,
// host callbacks at synthetic guest addresses, and calls from host code into
// guest code.

namespace runtime {

constexpr uint32_t kKernelThunkBase = 0xFE000000;
constexpr uint32_t kKernelThunkEnd = 0xFE000640;
constexpr uint32_t kHostCallbackBase = 0xFD000000;
constexpr uint32_t kGuestReturnSentinel = 0xFFFFFFF0;

// The five exports of a game-code library, as read by LoadGameCode.
struct GameCodeExports {
  const X86FuncMapping* mappings = nullptr;
  const uint32_t* continuations = nullptr;
  uint32_t code_base = 0;
  uint32_t code_end = 0;
  uint32_t entry_point = 0;
};

// Loads the library and reads its five exports; false without a message when
// the library or an export is missing (the caller reports).
bool LoadGameCode(const std::string& path);
// The second half of LoadGameCode: takes the exports of a library that is
// already loaded (tests install hand-made tables this way).
void InstallGameCodeExports(const GameCodeExports& exports);
// The library's own definition of `name` (not the program's replacement of
// the same name); null when no library is loaded or it has no such export.
TranslatedFunction FindGameCodeExport(const char* name);

// Fills the dispatch table and the continuation bitmap; once, before the
// first guest thread runs.
void BuildDispatchTable();
uint32_t GuestEntryPoint();
bool IsGuestCodeAddress(uint32_t address);
TranslatedFunction LookupGuestFunction(uint32_t address);

// The synthetic guest address of a host function; an equal function already
// registered keeps its address.
uint32_t RegisterHostCallback(TranslatedFunction function);
inline uint32_t KernelThunkAddress(uint32_t ordinal) { return kKernelThunkBase + 4 * ordinal; }

// Host address of guest address 0.
unsigned char* GuestMemoryBase();

// Calls the guest function at `target` with stdcall arguments and returns its
// eax. The eight general registers are restored afterwards, so whatever the
// callee popped is discarded. Runs on the thread that owns `ctx`.
uint32_t CallGuest(X86Context& ctx, uint32_t target, const uint32_t* args, uint32_t count);

// Logs the registers and those of the first `count` stack words that look
// like return addresses.
void DumpGuestRegisters(const X86Context& ctx, uint32_t count);

}  // namespace runtime
