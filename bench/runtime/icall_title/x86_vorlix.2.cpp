// The caller of the program's own x86_icall, reached through the library's
// import stub: the road of libraries built before translated code dispatched
// in place.
#undef X86_GAME_CODE
#include "x86_vorlix_shared.h"

void sub_00011300(X86Context& ctx, unsigned char* mem) {
  for (uint32_t n = ctx.ecx; n != 0; --n) x86_icall(ctx, mem, ctx.edx);
}
