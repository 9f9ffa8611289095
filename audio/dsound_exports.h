#pragma once

#include "runtime/x86_abi.h"

// The DirectSound replacements the program exports to the game-code library,
// each named for the guest address of the routine it replaces. Nothing in the
// program calls them; the game's translated code does.

extern "C" {

// Device, listener and effects.
void sub_004A5275(X86Context& ctx, unsigned char* mem);  // create device
void sub_0049F781(X86Context& ctx, unsigned char* mem);
void sub_0049F809(X86Context& ctx, unsigned char* mem);
void sub_0049F7F9(X86Context& ctx, unsigned char* mem);  // sample clock
void sub_004A19D0(X86Context& ctx, unsigned char* mem);  // speaker configuration
void sub_004A19B4(X86Context& ctx, unsigned char* mem);  // capabilities
void sub_004A1A3A(X86Context& ctx, unsigned char* mem);  // write effect data
void sub_004A1A7C(X86Context& ctx, unsigned char* mem);
void sub_004A1A98(X86Context& ctx, unsigned char* mem);  // mix-bin headroom
void sub_004A494A(X86Context& ctx, unsigned char* mem);
void sub_004A4FB3(X86Context& ctx, unsigned char* mem);
void sub_004A5056(X86Context& ctx, unsigned char* mem);
void sub_004A4F8F(X86Context& ctx, unsigned char* mem);
void sub_004A507A(X86Context& ctx, unsigned char* mem);
void sub_004A50AF(X86Context& ctx, unsigned char* mem);  // reverb parameters
void sub_004A5021(X86Context& ctx, unsigned char* mem);  // listener position
void sub_004A4F6F(X86Context& ctx, unsigned char* mem);  // listener record
void sub_004A4FD7(X86Context& ctx, unsigned char* mem);  // listener orientation
void sub_004A1EB4(X86Context& ctx, unsigned char* mem);  // do-work
void sub_004A1AF4(X86Context& ctx, unsigned char* mem);  // synchronised start
void sub_004A1EDD(X86Context& ctx, unsigned char* mem);  // effects image by name
void sub_004A19EC(X86Context& ctx, unsigned char* mem);  // effects image from memory
void sub_004A1A13(X86Context& ctx, unsigned char* mem);  // read effect data
void sub_004A1A64(X86Context& ctx, unsigned char* mem);
void sub_004A1AD4(X86Context& ctx, unsigned char* mem);  // zero a 64-byte record
}
