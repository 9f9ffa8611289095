// The callers. Nothing carries from one call to the next but the loop
// counter: the target writes a register it does not read, so neither loop
// waits on memory the other does not.
#include "x86_vorlix_shared.h"

void sub_00011100(X86Context& ctx, unsigned char* mem) {
  for (uint32_t n = ctx.ecx; n != 0; --n) x86_icall(ctx, mem, ctx.edx);
}

void sub_00011200(X86Context& ctx, unsigned char* mem) {
  for (uint32_t n = ctx.ecx; n != 0; --n) sub_00011000(ctx, mem);
}

// A call through a function pointer in a register, for comparison.
void sub_00011400(X86Context& ctx, unsigned char* mem) {
  TranslatedFunction function = sub_00011000;
  asm("" : "+r"(function));  // not known to the compiler, so it stays an indirect call
  for (uint32_t n = ctx.ecx; n != 0; --n) function(ctx, mem);
}
