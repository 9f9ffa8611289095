// A title of three routines in the translator's shape, for measuring a guest
// indirect call against a direct call inside the same library.
#pragma once

#include <cstdint>

#include "runtime/x86_abi.h"

namespace icall_title {

constexpr uint32_t kCodeBase = 0x11000;
constexpr uint32_t kCodeEnd = 0x20000;
constexpr uint32_t kTarget = 0x11000;         // the routine both loops call
constexpr uint32_t kIndirectLoop = 0x11100;   // ecx calls of the address in edx
constexpr uint32_t kDirectLoop = 0x11200;     // ecx direct calls of the target
constexpr uint32_t kImportedLoop = 0x11300;   // ecx calls through the program's x86_icall
constexpr uint32_t kPointerLoop = 0x11400;    // ecx calls of the target through a register

}  // namespace icall_title

void sub_00011000(X86Context& ctx, unsigned char* mem);
void sub_00011100(X86Context& ctx, unsigned char* mem);
void sub_00011200(X86Context& ctx, unsigned char* mem);
void sub_00011300(X86Context& ctx, unsigned char* mem);
void sub_00011400(X86Context& ctx, unsigned char* mem);
