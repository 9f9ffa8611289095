// The callees, in a partition of their own as translated routines are. Each
// writes a register it does not read.
#include "x86_vorlix_shared.h"

// The single routine that the one-site loops call. It reads only eax and writes only ebx, so no
// call's output feeds the next call. eax never changes, so each call writes the same ebx value.
void sub_00011000(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 1; }

// Target n of the many-site loops, at kManyTarget + 0x10 * n. Each target adds its own constant,
// so no two of the sixteen bodies are the same. For example, sub_00011830 is target 3 and sets ebx
// to eax + 0x30.
void sub_00011800(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x00; }
void sub_00011810(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x10; }
void sub_00011820(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x20; }
void sub_00011830(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x30; }
void sub_00011840(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x40; }
void sub_00011850(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x50; }
void sub_00011860(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x60; }
void sub_00011870(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x70; }
void sub_00011880(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x80; }
void sub_00011890(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0x90; }
void sub_000118A0(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0xA0; }
void sub_000118B0(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0xB0; }
void sub_000118C0(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0xC0; }
void sub_000118D0(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0xD0; }
void sub_000118E0(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0xE0; }
void sub_000118F0(X86Context& ctx, unsigned char*) { ctx.ebx = ctx.eax + 0xF0; }
