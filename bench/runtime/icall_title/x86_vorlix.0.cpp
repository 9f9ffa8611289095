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

// Many call sites, each with a target of its own read from guest memory, as
// a call through a table or an object's method is translated.
void sub_00011500(X86Context& ctx, unsigned char* mem) {
  auto target = [mem](uint32_t n) { return *reinterpret_cast<uint32_t*>(mem + icall_title::kManyTable + 4 * n); };
  for (uint32_t n = ctx.ecx; n != 0; --n) {
    x86_icall(ctx, mem, target(0));
    x86_icall(ctx, mem, target(1));
    x86_icall(ctx, mem, target(2));
    x86_icall(ctx, mem, target(3));
    x86_icall(ctx, mem, target(4));
    x86_icall(ctx, mem, target(5));
    x86_icall(ctx, mem, target(6));
    x86_icall(ctx, mem, target(7));
    x86_icall(ctx, mem, target(8));
    x86_icall(ctx, mem, target(9));
    x86_icall(ctx, mem, target(10));
    x86_icall(ctx, mem, target(11));
    x86_icall(ctx, mem, target(12));
    x86_icall(ctx, mem, target(13));
    x86_icall(ctx, mem, target(14));
    x86_icall(ctx, mem, target(15));
  }
}

void sub_00011600(X86Context& ctx, unsigned char* mem) {
  for (uint32_t n = ctx.ecx; n != 0; --n) {
    sub_00011800(ctx, mem);
    sub_00011810(ctx, mem);
    sub_00011820(ctx, mem);
    sub_00011830(ctx, mem);
    sub_00011840(ctx, mem);
    sub_00011850(ctx, mem);
    sub_00011860(ctx, mem);
    sub_00011870(ctx, mem);
    sub_00011880(ctx, mem);
    sub_00011890(ctx, mem);
    sub_000118A0(ctx, mem);
    sub_000118B0(ctx, mem);
    sub_000118C0(ctx, mem);
    sub_000118D0(ctx, mem);
    sub_000118E0(ctx, mem);
    sub_000118F0(ctx, mem);
  }
}
