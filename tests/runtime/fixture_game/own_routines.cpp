// The game's own routine behind the pseudo-address 0xFFFF0001. The program
// exports a replacement of the same name; translated callers bind to the
// program's (ELF interposition) and the program reaches this one through the
// library handle. Kept in its own file so no caller is bound to it at
// compile time.

#include <cstdint>

#include "runtime/x86_abi.h"
#include "tests/runtime/fixture_game/fixture_layout.h"

extern "C" void sub_FFFF0001(X86Context& ctx, unsigned char* mem) {
  uint32_t argument = *reinterpret_cast<uint32_t*>(mem + ctx.esp + 4);
  *reinterpret_cast<uint32_t*>(mem + fixture::kResults + fixture::kOwnRoutine) = argument;
  ctx.esp += 8;
}
