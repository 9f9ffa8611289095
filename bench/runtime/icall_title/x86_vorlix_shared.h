// A title in the translator's shape, for measuring guest indirect calls
// against direct calls inside the same library: one call site calling one
// target, and many call sites each calling a target of its own.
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
constexpr uint32_t kManyIndirectLoop = 0x11500;  // ecx rounds of kManyTargets indirect call sites
constexpr uint32_t kManyDirectLoop = 0x11600;    // ecx rounds of kManyTargets direct calls
constexpr uint32_t kManyTargets = 16;
constexpr uint32_t kManyTarget = 0x11800;      // target n at kManyTarget + 0x10 * n
constexpr uint32_t kManyTable = 0x100;         // guest memory: the address of target n at + 4 * n

}  // namespace icall_title

void sub_00011000(X86Context& ctx, unsigned char* mem);
void sub_00011100(X86Context& ctx, unsigned char* mem);
void sub_00011200(X86Context& ctx, unsigned char* mem);
void sub_00011300(X86Context& ctx, unsigned char* mem);
void sub_00011400(X86Context& ctx, unsigned char* mem);
void sub_00011500(X86Context& ctx, unsigned char* mem);
void sub_00011600(X86Context& ctx, unsigned char* mem);
void sub_00011800(X86Context& ctx, unsigned char* mem);
void sub_00011810(X86Context& ctx, unsigned char* mem);
void sub_00011820(X86Context& ctx, unsigned char* mem);
void sub_00011830(X86Context& ctx, unsigned char* mem);
void sub_00011840(X86Context& ctx, unsigned char* mem);
void sub_00011850(X86Context& ctx, unsigned char* mem);
void sub_00011860(X86Context& ctx, unsigned char* mem);
void sub_00011870(X86Context& ctx, unsigned char* mem);
void sub_00011880(X86Context& ctx, unsigned char* mem);
void sub_00011890(X86Context& ctx, unsigned char* mem);
void sub_000118A0(X86Context& ctx, unsigned char* mem);
void sub_000118B0(X86Context& ctx, unsigned char* mem);
void sub_000118C0(X86Context& ctx, unsigned char* mem);
void sub_000118D0(X86Context& ctx, unsigned char* mem);
void sub_000118E0(X86Context& ctx, unsigned char* mem);
void sub_000118F0(X86Context& ctx, unsigned char* mem);
