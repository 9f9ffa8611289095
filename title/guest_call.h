#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "runtime/x86_abi.h"

// How title code calls one of the game's routines from inside a hook or a
// replacement: on the hook's own guest stack, with the hook's registers put
// back afterwards so the translated routine around it carries on unchanged.

struct GuestCallRegisters {
  std::optional<uint32_t> eax, ecx, edx, ebx, esi, edi;
};

// Skipped (false) when the guest stack has no room: esp - 1 below 0x103FF
// or the pages of esp - 0x400 and esp - 1 not committed. Stack arguments
// are pushed last first, then the return sentinel, within 512 bytes. The
// routine's result is not used. An exception leaving the routine passes on
// without the registers being restored.
bool CallGuestFromHook(X86Context& ctx, unsigned char* mem, uint32_t target,
                       const GuestCallRegisters& registers,
                       std::initializer_list<uint32_t> stack_args = {});
