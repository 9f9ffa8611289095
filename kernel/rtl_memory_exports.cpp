/*
 * Guest-callable handlers for Rtl memory, arithmetic and interlocked routines. Stdcall handlers
 * read stack arguments with StdcallArg and return through StdcallReturn, whose count is the number
 * of stack words popped. The interlocked ones take their first arguments in ecx and edx. Guest
 * memory is reached through GuestRange, ReadGuest and WriteGuest; when GuestRange yields null,
 * fills and copies do nothing and compares report 0. kRows pairs each handler with an ordinal, a
 * name and a registrar tag, and RegisterRtlMemoryExports hands the table to RegisterExportRows.
 */
#include <cstring>
#include <mutex>

#include "kernel/export_families.h"
#include "kernel/export_rows.h"
#include "kernel/guest_access.h"
#include "kernel/rtl_numbers.h"
#include "runtime/stdcall.h"

// Rtl memory fills and compares, byte swaps, 64-bit arithmetic, stack-trace
// stubs, interlocked operations and singly linked lists.

namespace kernel {
namespace {

using runtime::StdcallArg;
using runtime::StdcallReturn;
using runtime::StdcallReturn64;

// Two consecutive stack words, low word first: 0x89ABCDEF then 0x01234567 give 0x0123456789ABCDEF.
uint64_t StdcallArg64(const X86Context& ctx, int n) {
  return uint64_t{StdcallArg(ctx, n)} | (uint64_t{StdcallArg(ctx, n + 1)} << 32);
}

// Destination and length go to ZeroGuest unchecked here; pops two arguments.
void RtlZeroMemory(X86Context& ctx, unsigned char*) {
  ZeroGuest(StdcallArg(ctx, 1), StdcallArg(ctx, 2));
  StdcallReturn(ctx, 2, 0);
}

void RtlFillMemory(X86Context& ctx, unsigned char*) {
  uint32_t length = StdcallArg(ctx, 2);
  if (unsigned char* p = GuestRange(StdcallArg(ctx, 1), length)) {
    // Only the low byte of the third argument is used: 0x1FF fills with 0xFF.
    std::memset(p, static_cast<int>(StdcallArg(ctx, 3) & 0xFF), length);
  }
  StdcallReturn(ctx, 3, 0);
}

void RtlFillMemoryUlong(X86Context& ctx, unsigned char*) {
  uint32_t dst = StdcallArg(ctx, 1);
  // The length is rounded down to whole words: 10 bytes gives 2 words and leaves the last 2 bytes
  // untouched. memcpy stores each word without needing alignment.
  uint32_t words = StdcallArg(ctx, 2) / 4;
  uint32_t pattern = StdcallArg(ctx, 3);
  // The byte count is computed in 64 bits before the range check.
  if (unsigned char* p = GuestRange(dst, uint64_t{words} * 4)) {
    for (uint32_t k = 0; k < words; ++k) std::memcpy(p + 4ull * k, &pattern, 4);
  }
  StdcallReturn(ctx, 3, 0);
}

void RtlMoveMemory(X86Context& ctx, unsigned char*) {
  uint32_t length = StdcallArg(ctx, 3);
  unsigned char* dst = GuestRange(StdcallArg(ctx, 1), length);
  unsigned char* src = GuestRange(StdcallArg(ctx, 2), length);
  // memmove handles overlapping ranges; if either range is rejected, nothing is copied.
  if (dst != nullptr && src != nullptr) std::memmove(dst, src, length);
  StdcallReturn(ctx, 3, 0);
}

void RtlCompareMemory(X86Context& ctx, unsigned char*) {
  uint32_t length = StdcallArg(ctx, 3);
  const unsigned char* a = GuestRange(StdcallArg(ctx, 1), length);
  const unsigned char* b = GuestRange(StdcallArg(ctx, 2), length);
  // Counts leading equal bytes and stops at the first difference: "abcd" against "abxd" returns 2.
  uint32_t equal = 0;
  if (a != nullptr && b != nullptr) {
    while (equal < length && a[equal] == b[equal]) ++equal;
  }
  StdcallReturn(ctx, 3, equal);
}

void RtlCompareMemoryUlong(X86Context& ctx, unsigned char*) {
  uint32_t words = StdcallArg(ctx, 2) / 4;
  uint32_t pattern = StdcallArg(ctx, 3);
  const unsigned char* p = GuestRange(StdcallArg(ctx, 1), uint64_t{words} * 4);
  uint32_t equal = 0;
  // equal advances in bytes, 4 at a time, until the first word that differs from the pattern. Two
  // matching words and then a mismatch return 8.
  if (p != nullptr) {
    uint32_t word;
    while (equal / 4 < words && (std::memcpy(&word, p + equal, 4), word == pattern)) equal += 4;
  }
  StdcallReturn(ctx, 3, equal);
}

void RtlUlongByteSwap(X86Context& ctx, unsigned char*) {
  // The value comes in ecx and no stack word is popped: 0x11223344 becomes 0x44332211.
  StdcallReturn(ctx, 0, __builtin_bswap32(ctx.ecx));
}

void RtlUshortByteSwap(X86Context& ctx, unsigned char*) {
  // Only the low 16 bits of ecx are swapped.
  StdcallReturn(ctx, 0, __builtin_bswap16(static_cast<uint16_t>(ctx.ecx)));
}

void RtlExtendedIntegerMultiply(X86Context& ctx, unsigned char*) {
  uint64_t multiplicand = StdcallArg64(ctx, 1);
  // The multiplier is sign-extended, so 0xFFFFFFFF acts as -1 and the 64-bit product wraps to the
  // negated multiplicand. Three stack words are popped.
  int64_t multiplier = static_cast<int32_t>(StdcallArg(ctx, 3));
  StdcallReturn64(ctx, 3, multiplicand * static_cast<uint64_t>(multiplier));
}

void RtlExtendedLargeIntegerDivide(X86Context& ctx, unsigned char*) {
  uint64_t dividend = StdcallArg64(ctx, 1);
  uint32_t divisor = StdcallArg(ctx, 3);
  uint32_t remainder_out = StdcallArg(ctx, 4);
  // A zero divisor yields quotient 0 and remainder 0 instead of trapping.
  uint64_t quotient = divisor == 0 ? 0 : dividend / divisor;
  uint32_t remainder = divisor == 0 ? 0 : static_cast<uint32_t>(dividend % divisor);
  // The remainder is stored only when an out-pointer is given.
  if (remainder_out != 0) WriteGuestU32(remainder_out, remainder);
  StdcallReturn64(ctx, 4, quotient);
}

void RtlExtendedMagicDivide(X86Context& ctx, unsigned char*) {
  // Stack words 1-2 hold the dividend, 3-4 the magic number and 5 the shift.
  int64_t result = ExtendedMagicDivide(static_cast<int64_t>(StdcallArg64(ctx, 1)), StdcallArg64(ctx, 3),
                                       static_cast<uint8_t>(StdcallArg(ctx, 5)));
  StdcallReturn64(ctx, 5, static_cast<uint64_t>(result));
}

// No stack walking: callers see no frames.
void RtlGetCallersAddress(X86Context& ctx, unsigned char*) {
  // Both out-pointers, when non-null, receive 0.
  for (int n = 1; n <= 2; ++n) {
    if (uint32_t out = StdcallArg(ctx, n); out != 0) WriteGuestU32(out, 0);
  }
  StdcallReturn(ctx, 2, 0);
}

void RtlCaptureStackBackTrace(X86Context& ctx, unsigned char*) {
  // Only the hash out-pointer (fourth argument) is written; the return value reports 0 frames.
  if (uint32_t hash = StdcallArg(ctx, 4); hash != 0) WriteGuestU32(hash, 0);
  StdcallReturn(ctx, 4, 0);
}

// Reports 0 frames and pops its three arguments.
void RtlWalkFrameChain(X86Context& ctx, unsigned char*) { StdcallReturn(ctx, 3, 0); }

// Host atomics on the guest's word; an address outside the guest space reads
// as 0 and changes nothing.
uint32_t* GuestWord(uint32_t address) { return reinterpret_cast<uint32_t*>(GuestRange(address, 4)); }

void InterlockedIncrement(X86Context& ctx, unsigned char*) {
  uint32_t* p = GuestWord(ctx.ecx);
  // Returns the value after the increment; an unmapped address returns 0 and writes nothing.
  StdcallReturn(ctx, 0, p == nullptr ? 0 : __atomic_add_fetch(p, 1u, __ATOMIC_SEQ_CST));
}

void InterlockedDecrement(X86Context& ctx, unsigned char*) {
  uint32_t* p = GuestWord(ctx.ecx);
  StdcallReturn(ctx, 0, p == nullptr ? 0 : __atomic_sub_fetch(p, 1u, __ATOMIC_SEQ_CST));
}

void InterlockedExchange(X86Context& ctx, unsigned char*) {
  uint32_t* p = GuestWord(ctx.ecx);
  // Returns the old value of the word; edx is the new one.
  StdcallReturn(ctx, 0, p == nullptr ? 0 : __atomic_exchange_n(p, ctx.edx, __ATOMIC_SEQ_CST));
}

void InterlockedExchangeAdd(X86Context& ctx, unsigned char*) {
  uint32_t* p = GuestWord(ctx.ecx);
  // Returns the value from before the addition.
  StdcallReturn(ctx, 0, p == nullptr ? 0 : __atomic_fetch_add(p, ctx.edx, __ATOMIC_SEQ_CST));
}

void InterlockedCompareExchange(X86Context& ctx, unsigned char*) {
  uint32_t* p = GuestWord(ctx.ecx);
  // ecx points at the target, edx holds the exchange value and the comparand is the one stack
  // argument. On failure compare_exchange loads the current word into expected; on success
  // expected already equals it. So the return value is always the word's prior value.
  uint32_t expected = StdcallArg(ctx, 1);
  if (p != nullptr) {
    __atomic_compare_exchange_n(p, &expected, ctx.edx, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  } else {
    expected = 0;
  }
  StdcallReturn(ctx, 1, expected);
}

// Guest layout: address of the first entry, then 16-bit depth and sequence; the static_assert pins
// the size at 8 bytes.
struct SlistHeader {
  uint32_t first;
  uint16_t depth;
  uint16_t sequence;
};
static_assert(sizeof(SlistHeader) == 8);

// Serialises the list operations against each other (not against guest code
// that edits a list directly).
std::mutex slist_mutex;

void InterlockedPushEntrySList(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(slist_mutex);
  // ecx points at the header and edx at the entry; the entry's first word becomes its link to the
  // old head.
  SlistHeader header = ReadGuest<SlistHeader>(ctx.ecx);
  uint32_t entry = ctx.edx;
  uint32_t previous = header.first;
  WriteGuestU32(entry, previous);
  header.first = entry;
  // Depth and sequence wrap at 16 bits.
  ++header.depth;
  ++header.sequence;
  WriteGuest(ctx.ecx, header);
  StdcallReturn(ctx, 0, previous);
}

void InterlockedPopEntrySList(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(slist_mutex);
  SlistHeader header = ReadGuest<SlistHeader>(ctx.ecx);
  uint32_t entry = header.first;
  // An empty list (first is 0) leaves the header as it is and returns 0.
  if (entry != 0) {
    header.first = ReadGuestU32(entry);
    --header.depth;
    ++header.sequence;
    WriteGuest(ctx.ecx, header);
  }
  StdcallReturn(ctx, 0, entry);
}

void InterlockedFlushSList(X86Context& ctx, unsigned char*) {
  std::lock_guard lock(slist_mutex);
  SlistHeader header = ReadGuest<SlistHeader>(ctx.ecx);
  uint32_t first = header.first;
  // The sequence is left alone. The detached chain is not modified and goes back to the caller
  // through its old head.
  header.first = 0;
  header.depth = 0;
  WriteGuest(ctx.ecx, header);
  StdcallReturn(ctx, 0, first);
}

void RtlNtStatusToDosError(X86Context& ctx, unsigned char*) {
  StdcallReturn(ctx, 1, NtStatusToDosError(StdcallArg(ctx, 1)));
}

constexpr ExportRegistrar kSystem = ExportRegistrar::kSystem;

// Each row gives ordinal, name, handler and registrar tag; the two kSystem rows differ from the
// kRtl rest.
const KernelExportRow kRows[] = {
    {320, "RtlZeroMemory", RtlZeroMemory, ExportRegistrar::kRtl},
    {284, "RtlFillMemory", RtlFillMemory, ExportRegistrar::kRtl},
    {285, "RtlFillMemoryUlong", RtlFillMemoryUlong, ExportRegistrar::kRtl},
    {298, "RtlMoveMemory", RtlMoveMemory, ExportRegistrar::kRtl},
    {268, "RtlCompareMemory", RtlCompareMemory, ExportRegistrar::kRtl},
    {269, "RtlCompareMemoryUlong", RtlCompareMemoryUlong, kSystem},
    {307, "RtlUlongByteSwap", RtlUlongByteSwap, ExportRegistrar::kRtl},
    {318, "RtlUshortByteSwap", RtlUshortByteSwap, ExportRegistrar::kRtl},
    {281, "RtlExtendedIntegerMultiply", RtlExtendedIntegerMultiply, ExportRegistrar::kRtl},
    {282, "RtlExtendedLargeIntegerDivide", RtlExtendedLargeIntegerDivide, ExportRegistrar::kRtl},
    {283, "RtlExtendedMagicDivide", RtlExtendedMagicDivide, ExportRegistrar::kRtl},
    {288, "RtlGetCallersAddress", RtlGetCallersAddress, ExportRegistrar::kRtl},
    {266, "RtlCaptureStackBackTrace", RtlCaptureStackBackTrace, ExportRegistrar::kRtl},
    {319, "RtlWalkFrameChain", RtlWalkFrameChain, ExportRegistrar::kRtl},
    {53, "InterlockedIncrement", InterlockedIncrement, ExportRegistrar::kRtl},
    {52, "InterlockedDecrement", InterlockedDecrement, ExportRegistrar::kRtl},
    {54, "InterlockedExchange", InterlockedExchange, ExportRegistrar::kRtl},
    {55, "InterlockedExchangeAdd", InterlockedExchangeAdd, ExportRegistrar::kRtl},
    {51, "InterlockedCompareExchange", InterlockedCompareExchange, ExportRegistrar::kRtl},
    {58, "InterlockedPushEntrySList", InterlockedPushEntrySList, ExportRegistrar::kRtl},
    {57, "InterlockedPopEntrySList", InterlockedPopEntrySList, ExportRegistrar::kRtl},
    {56, "InterlockedFlushSList", InterlockedFlushSList, ExportRegistrar::kRtl},
    {301, "RtlNtStatusToDosError", RtlNtStatusToDosError, kSystem},
};

}  // namespace

void RegisterRtlMemoryExports(ExportRegistrar registrar) { RegisterExportRows(kRows, registrar); }

}  // namespace kernel
