#pragma once

#include <cstdint>

#include "kernel/guest_access.h"
#include "runtime/x86_abi.h"

// The guest-routine convention for kernel handlers and sub_ replacements: the
// return address is at esp, stdcall argument n (from 1) at esp + 4n; the
// result goes in eax and the routine pops its return address and arguments.

namespace runtime {

// Stdcall argument n, counted from 1. Reads past the guest space give 0.
inline uint32_t StdcallArg(const X86Context& ctx, int n) {
  return kernel::ReadGuestU32(ctx.esp + 4u * static_cast<uint32_t>(n));
}

// The u32 at esp: the caller's return address.
inline uint32_t StdcallReturnAddress(const X86Context& ctx) { return kernel::ReadGuestU32(ctx.esp); }

// Sets eax and pops the return address and `arg_count` arguments.
inline void StdcallReturn(X86Context& ctx, int arg_count, uint32_t eax) {
  ctx.eax = eax;
  ctx.esp += 4u + 4u * static_cast<uint32_t>(arg_count);
}

// Sets edx:eax and pops as StdcallReturn does.
inline void StdcallReturn64(X86Context& ctx, int arg_count, uint64_t value) {
  ctx.edx = static_cast<uint32_t>(value >> 32);
  StdcallReturn(ctx, arg_count, static_cast<uint32_t>(value));
}

}  // namespace runtime
