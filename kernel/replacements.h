#pragma once

#include "runtime/x86_abi.h"

// Replacements of game routines, exported to the game-code library under the
// routine's name ("sub_" and its guest address). The maths ones take and
// leave their value in ST(0) and pop only the return address; sub_0037E048
// (pow) takes x and y as doubles on the stack. The pseudo-routines at
// 0xFFFF0000-0xFFFF0002 run the game's own routine of the same name, reached
// through the library's handle.

extern "C" {

void sub_FFFF0022(X86Context& ctx, unsigned char* mem);  // sin
void sub_FFFF001F(X86Context& ctx, unsigned char* mem);  // cos
void sub_FFFF0024(X86Context& ctx, unsigned char* mem);  // tan
void sub_004434ED(X86Context& ctx, unsigned char* mem);  // asin
void sub_004434D0(X86Context& ctx, unsigned char* mem);  // asin
void sub_0037DA8D(X86Context& ctx, unsigned char* mem);  // acos
void sub_0037DA70(X86Context& ctx, unsigned char* mem);  // acos
void sub_FFFF001E(X86Context& ctx, unsigned char* mem);  // atan
void sub_FFFF0023(X86Context& ctx, unsigned char* mem);  // sqrt
void sub_FFFF0020(X86Context& ctx, unsigned char* mem);  // log
void sub_FFFF0021(X86Context& ctx, unsigned char* mem);  // log10
void sub_0037E048(X86Context& ctx, unsigned char* mem);  // pow

void sub_FFFF0000(X86Context& ctx, unsigned char* mem);
void sub_FFFF0001(X86Context& ctx, unsigned char* mem);
void sub_FFFF0002(X86Context& ctx, unsigned char* mem);
}
