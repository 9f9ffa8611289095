#pragma once

#include <cstdint>

#include "runtime/x86_abi.h"

// Structured exception handling for guest code: dispatch walks the guest's
// chain of exception registrations (head at the thread information block)
// and calls each handler through CallGuest; unwind calls the handlers of the
// frames being left. A handler that jumps to a catch or except block leaves
// through X86Resume, which passes through here untouched.

namespace kernel {

constexpr uint32_t kThrowExceptionCode = 0xE06D7363;
constexpr uint32_t kStatusUnwind = 0xC0000027;
constexpr uint32_t kExceptionUnwinding = 2;
constexpr uint32_t kExceptionExitUnwind = 4;

// EXCEPTION_RECORD, guest layout.
struct GuestExceptionRecord {
  uint32_t code;
  uint32_t flags;
  uint32_t chained_record;
  uint32_t address;
  uint32_t parameter_count;
  uint32_t information[15];
};
static_assert(sizeof(GuestExceptionRecord) == 80);

// Dispatches the record whose address is the u32 at esp + 4 (`esp` of the
// raising handler, the return address at esp). Returns when a handler
// continued execution; a raise that no handler takes ends in x86_trap.
void DispatchGuestException(X86Context& ctx, uint32_t esp);

// Calls the handlers from the chain head up to `target_frame` (0: the whole
// chain, an exit unwind) with `record`, or a STATUS_UNWIND record when 0, and
// removes them from the chain.
void UnwindGuestFrames(X86Context& ctx, uint32_t target_frame, uint32_t record);

// Throw exceptions seen so far (the first 64 are logged).
uint32_t ThrowExceptionCount();

}  // namespace kernel
