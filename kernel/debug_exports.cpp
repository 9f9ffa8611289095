/*
 * Implements the kernel's debugging exports as stdcall handlers over the guest stack. They cover
 * formatted output built by FormatGuestString from guest argument words, assertion and rip
 * logging, break points that only log, bug checks that trap, and a dispatcher that calls a guest
 * I/O completion routine. Each handler reads its arguments with StdcallArg and leaves through
 * StdcallReturn, popping its fixed argument count, or through x86_trap. The variadic ones pop
 * nothing, since the caller cleans the stack.
 */
#include <string>

#include "base/log.h"
#include "kernel/export_families.h"
#include "kernel/export_rows.h"
#include "kernel/guest_access.h"
#include "kernel/guest_format.h"
#include "kernel/guest_memory.h"
#include "kernel/guest_text.h"
#include "kernel/rtl_numbers.h"
#include "runtime/dispatch.h"
#include "runtime/stdcall.h"

// The kernel's debugging exports: formatted output, assertions, break points,
// bug checks, and the I/O completion-routine dispatcher.

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;
using runtime::StdcallReturnAddress;

// Upper bound on each text read for the RtlAssert and RtlRip messages.
constexpr uint32_t kDiagnosticTextLimit = 4096;

// Variadic exports: the caller pops the arguments.
void ReturnVariadic(X86Context& ctx, uint32_t eax) { StdcallReturn(ctx, 0, eax); }

// The first argument word after `fixed` fixed ones.
uint32_t VariadicArgs(const X86Context& ctx, int fixed) { return ctx.esp + 4 + 4u * static_cast<uint32_t>(fixed); }

// Bytes from `address` on that lie on committed pages, up to `limit`.
uint32_t WritableLength(uint32_t address, uint32_t limit) {
  // Walks page by page: each committed page extends n to that page's end, capped at limit. For
  // example, address 0x1FF0 with limit 0x40 gives 0x10 after the first page, and stays 0x10 if the
  // page at 0x2000 is uncommitted.
  uint32_t n = 0;
  while (n < limit) {
    uint64_t at = uint64_t{address} + n;
    // At the 4 GB top or at the first uncommitted page the count stops, and the earlier pages stay
    // counted.
    if (at >= 0x100000000ull || !IsGuestPageCommitted(static_cast<uint32_t>(at))) break;
    // Rounds up to the next page boundary by setting the low bits, which needs kPageSize to be a
    // power of two.
    uint64_t page_end = (at | (kPageSize - 1)) + 1;
    n = static_cast<uint32_t>(std::min<uint64_t>(limit, page_end - address));
  }
  return n;
}

void DbgPrint(X86Context& ctx, unsigned char*) {
  std::string text;
  // The format is argument 1, so the variadic words begin at esp + 8, since esp holds the return
  // address.
  FormatGuestString(text, StdcallArg(ctx, 1), VariadicArgs(ctx, 1), true);
  LogPrint(kLogDebug, "DbgPrint: %s", text.c_str());
  ReturnVariadic(ctx, 0);
}

// The guest gives no size: the copy stops where the guest's committed memory
// does, so a long text cannot run past the buffer into unmapped space.
void RtlSprintf(X86Context& ctx, unsigned char*) {
  std::string text;
  uint32_t buffer = StdcallArg(ctx, 1);
  FormatGuestString(text, StdcallArg(ctx, 2), VariadicArgs(ctx, 2), false);
  // The limit is the text plus its NUL; a buffer on fewer committed bytes receives only the part
  // that fits, possibly without the NUL.
  uint32_t n = WritableLength(buffer, static_cast<uint32_t>(text.size()) + 1);
  CopyToGuest(buffer, text.c_str(), n);
  // Returns the full formatted length even when the copy was cut short.
  ReturnVariadic(ctx, static_cast<uint32_t>(text.size()));
}

void RtlSnprintf(X86Context& ctx, unsigned char*) {
  std::string text;
  uint32_t buffer = StdcallArg(ctx, 1);
  uint32_t count = StdcallArg(ctx, 2);
  FormatGuestString(text, StdcallArg(ctx, 3), VariadicArgs(ctx, 3), false);
  // At most count bytes, NUL included. With count 5, "abcd" copies 5 bytes and returns 4, "abcde"
  // copies 5 bytes with no NUL and returns 0xFFFFFFFF, and count 0 copies nothing.
  uint64_t n = std::min<uint64_t>(count, text.size() + 1);
  CopyToGuest(buffer, text.c_str(), n);
  ReturnVariadic(ctx, text.size() < count ? static_cast<uint32_t>(text.size()) : 0xFFFFFFFF);
}

std::string DiagnosticText(uint32_t address) { return ReadGuestText(address, kDiagnosticTextLimit); }

void RtlAssert(X86Context& ctx, unsigned char*) {
  LogPrint(kLogError, "RtlAssert: %s at %s:%u %s", DiagnosticText(StdcallArg(ctx, 1)).c_str(),
           DiagnosticText(StdcallArg(ctx, 2)).c_str(), StdcallArg(ctx, 3),
           DiagnosticText(StdcallArg(ctx, 4)).c_str());
  // Pops the four arguments and returns 0, so the guest carries on after the assertion.
  StdcallReturn(ctx, 4, 0);
}

void RtlRip(X86Context& ctx, unsigned char*) {
  LogPrint(kLogError, "RtlRip: %s %s %s", DiagnosticText(StdcallArg(ctx, 1)).c_str(),
           DiagnosticText(StdcallArg(ctx, 2)).c_str(), DiagnosticText(StdcallArg(ctx, 3)).c_str());
  // Traps at the caller's return address instead of returning to the guest.
  x86_trap(ctx, StdcallReturnAddress(ctx), "RtlRip");
}

void DbgBreakPoint(X86Context& ctx, unsigned char*) {
  // Only logs: no debugger is involved and the guest continues.
  LogPrint(kLogWarning, "DbgBreakPoint from %08X", StdcallReturnAddress(ctx));
  StdcallReturn(ctx, 0, 0);
}

void DbgBreakPointWithStatus(X86Context& ctx, unsigned char*) {
  LogPrint(kLogWarning, "DbgBreakPointWithStatus %08X from %08X", StdcallArg(ctx, 1), StdcallReturnAddress(ctx));
  StdcallReturn(ctx, 1, 0);
}

void KeBugCheck(X86Context& ctx, unsigned char*) {
  LogPrint(kLogError, "KeBugCheck %08X", StdcallArg(ctx, 1));
  x86_trap(ctx, StdcallReturnAddress(ctx), "KeBugCheck");
}

void NtUserIoApcDispatcher(X86Context& ctx, unsigned char*) {
  uint32_t routine = StdcallArg(ctx, 1);
  uint32_t iosb = StdcallArg(ctx, 2);
  // The first word of the status block at iosb; a status at or above 0xC0000000 counts as a
  // failure.
  uint32_t status = ReadGuestU32(iosb);
  bool failed = status >= 0xC0000000;
  // The routine gets (error, word, iosb). On failure that is the DOS error for the status and 0;
  // otherwise 0 and the word at iosb + 4. For example, status 0 with 512 at iosb + 4 passes (0,
  // 512, iosb).
  const uint32_t args[3] = {failed ? NtStatusToDosError(status) : 0, failed ? 0 : ReadGuestU32(iosb + 4), iosb};
  // The routine runs to completion before this export pops its three arguments.
  runtime::CallGuest(ctx, routine, args, 3);
  StdcallReturn(ctx, 3, 0);
}

// Every row keeps the default system registrar, so RegisterDebugExports adds all of them; the
// numbers are the export ordinals.
const KernelExportRow kRows[] = {
    {8, "DbgPrint", DbgPrint},
    {362, "RtlSprintf", RtlSprintf},
    {361, "RtlSnprintf", RtlSnprintf},
    {264, "RtlAssert", RtlAssert},
    {352, "RtlRip", RtlRip},
    {5, "DbgBreakPoint", DbgBreakPoint},
    {6, "DbgBreakPointWithStatus", DbgBreakPointWithStatus},
    {95, "KeBugCheck", KeBugCheck},
    {232, "NtUserIoApcDispatcher", NtUserIoApcDispatcher},
};

}  // namespace

void RegisterDebugExports() { RegisterExportRows(kRows, ExportRegistrar::kSystem); }

}  // namespace kernel
