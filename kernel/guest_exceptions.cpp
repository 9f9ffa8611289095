/*
 * Performs guest structured exception dispatch and unwind for the RtlRaiseException,
 * ExRaiseException and RtlUnwind exports. Both walk the chain of registrations whose head is the
 * u32 at the thread information block; each registration holds the next one at offset 0 and its
 * handler at offset 4. Before calling handlers they move esp below a 16-byte-aligned, zeroed
 * scratch area that holds the context record and dispatcher context passed to every handler, and
 * they restore esp afterwards. Throws whose object is readable are counted, and the first ones are
 * logged with their text.
 */
#include "kernel/guest_exceptions.h"

#include <atomic>
#include <string>

#include "base/log.h"
#include "kernel/export_families.h"
#include "kernel/export_rows.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "runtime/dispatch.h"
#include "runtime/stdcall.h"

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;

// Chain terminator; a 0 link also ends a walk.
constexpr uint32_t kChainEnd = 0xFFFFFFFF;
constexpr uint32_t kThrowTextLimit = 256;
// Throws beyond this many are still counted but no longer logged.
constexpr uint32_t kLoggedThrows = 64;

std::atomic<uint32_t> throw_count{0};

// The message of a thrown guest object: its first u32 addresses a 16-bit
// text. Empty when the object or the text is not readable.
std::string ThrowText(const GuestExceptionRecord& record) {
  std::string text;
  // Only a throw record with at least two parameters carries the thrown object in information[1].
  if (record.code != kThrowExceptionCode || record.parameter_count < 2) return text;
  uint32_t object = record.information[1];
  if (!IsGuestRangeCommitted(object, 4)) return text;
  uint32_t at = ReadGuestU32(object);
  // At most 256 characters; any above 127 becomes '?', so the result is plain ASCII.
  for (uint32_t n = 0; n < kThrowTextLimit; ++n, at += 2) {
    if (!IsGuestRangeCommitted(at, 2)) break;
    char16_t c = ReadGuest<char16_t>(at);
    if (c == 0) break;
    text.push_back(c < 128 ? static_cast<char>(c) : '?');
  }
  return text;
}

uint32_t ChainHead(const X86Context& ctx) {
  // An uncommitted thread block gives an empty chain instead of a failed read.
  return IsGuestRangeCommitted(ctx.tib, 4) ? ReadGuestU32(ctx.tib) : kChainEnd;
}

bool IsChainEnd(uint32_t registration) { return registration == 0 || registration == kChainEnd; }

// Scratch space below the aligned stack pointer for the context record and
// the dispatcher context that handlers receive.
struct Scratch {
  uint32_t saved_esp;
  uint32_t aligned;
};

Scratch EnterScratch(X86Context& ctx, uint32_t size) {
  // Rounds esp down to 16 before reserving. For example, esp 0x0012FF7C gives aligned 0x0012FF70,
  // and with 1024 bytes the new esp is 0x0012FB70.
  Scratch s{ctx.esp, ctx.esp & ~15u};
  ctx.esp = s.aligned - size;
  ZeroGuest(ctx.esp, size);
  return s;
}

void RtlRaiseException(X86Context& ctx, unsigned char*) {
  // At entry esp holds the return address and esp + 4 the record pointer, the layout
  // DispatchGuestException expects.
  DispatchGuestException(ctx, ctx.esp);
  StdcallReturn(ctx, 1, 0);
}

void RtlUnwind(X86Context& ctx, unsigned char*) {
  uint32_t target_frame = StdcallArg(ctx, 1);
  uint32_t record = StdcallArg(ctx, 3);
  uint32_t return_value = StdcallArg(ctx, 4);
  UnwindGuestFrames(ctx, target_frame, record);
  StdcallReturn(ctx, 4, return_value);
}

// ExRaiseException shares RtlRaiseException's handler.
const KernelExportRow kRows[] = {
    {302, "RtlRaiseException", RtlRaiseException},
    {26, "ExRaiseException", RtlRaiseException},
    {312, "RtlUnwind", RtlUnwind},
};

}  // namespace

void DispatchGuestException(X86Context& ctx, uint32_t esp) {
  // The host copy of the record serves only for the throw text and logging; handlers receive
  // record_address.
  const uint32_t record_address = ReadGuestU32(esp + 4);
  const GuestExceptionRecord record = ReadGuest<GuestExceptionRecord>(record_address);
  const std::string thrown = ThrowText(record);
  if (record.code == kThrowExceptionCode && record.parameter_count >= 2 &&
      IsGuestRangeCommitted(record.information[1], 4)) {
    if (throw_count.fetch_add(1) < kLoggedThrows) LogPrint(kLogDebug, "c++ throw: %s", thrown.c_str());
  }

  // Scratch is carved below the raising caller's esp, so handlers run on stack below it.
  ctx.esp = esp;
  const Scratch scratch = EnterScratch(ctx, 1024);
  const uint32_t context_record = scratch.aligned - 1024;
  // The dispatcher context takes the top 8 of the 1024 bytes; the context record starts at the
  // bottom.
  const uint32_t dispatcher_context = scratch.aligned - 8;
  for (uint32_t registration = ChainHead(ctx); !IsChainEnd(registration);
       registration = ReadGuestU32(registration)) {
    const uint32_t args[4] = {record_address, registration, context_record, dispatcher_context};
    // A handler returning 0 ends the dispatch with execution continued; any other value moves on
    // to the next registration.
    if (runtime::CallGuest(ctx, ReadGuestU32(registration + 4), args, 4) == 0) {
      ctx.esp = scratch.saved_esp;
      return;
    }
  }
  // Every handler declined, so esp goes back before the logging and the trap, which uses the
  // return address at esp.
  ctx.esp = scratch.saved_esp;

  LogPrint(kLogError, "RtlRaiseException code %08X flags %X address %08X params %u, not handled", record.code,
           record.flags, record.address, record.parameter_count);
  for (uint32_t i = 0; i < std::min(record.parameter_count, 4u); ++i) {
    LogPrint(kLogError, "  param %u = %08X", i, record.information[i]);
  }
  if (!thrown.empty()) LogPrint(kLogError, "  thrown: %s", thrown.c_str());
  x86_trap(ctx, ReadGuestU32(ctx.esp), "guest raised an exception");
}

void UnwindGuestFrames(X86Context& ctx, uint32_t target_frame, uint32_t record) {
  // 1120 bytes hold the context record at the bottom, the dispatcher context at aligned - 104 and
  // the default 80-byte record at aligned - 96, ending 16 bytes below aligned.
  const Scratch scratch = EnterScratch(ctx, 1120);
  const uint32_t context_record = scratch.aligned - 1120;
  const uint32_t dispatcher_context = scratch.aligned - 104;
  // With no record given, the zeroed scratch record gets only its code, so its flags start at 0.
  if (record == 0) {
    record = scratch.aligned - 96;
    WriteGuestU32(record, kStatusUnwind);
  }
  // Marks the record as unwinding, and also as an exit unwind when the whole chain is to go.
  uint32_t flags = ReadGuestU32(record + 4) | kExceptionUnwinding;
  if (target_frame == 0) flags |= kExceptionExitUnwind;
  WriteGuestU32(record + 4, flags);

  // The head is reread on each pass because each pass unlinks the frame it called. target_frame
  // itself is neither called nor removed, and a target that is not on the chain unwinds the whole
  // chain.
  for (uint32_t registration = ChainHead(ctx); registration != target_frame && !IsChainEnd(registration);
       registration = ChainHead(ctx)) {
    const uint32_t args[4] = {record, registration, context_record, dispatcher_context};
    // The handler's return value is not looked at.
    runtime::CallGuest(ctx, ReadGuestU32(registration + 4), args, 4);
    // Unlinks the frame by making its next link the new head.
    WriteGuestU32(ctx.tib, ReadGuestU32(registration));
  }
  ctx.esp = scratch.saved_esp;
}

uint32_t ThrowExceptionCount() { return throw_count.load(); }

void RegisterExceptionExports() { RegisterExportRows(kRows, ExportRegistrar::kSystem); }

}  // namespace kernel
