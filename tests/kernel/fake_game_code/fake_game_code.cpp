// A game-code library in the translator's shape for the kernel-service tests:
// guest exception handlers, a routine that raises inside a try/catch of
// X86Resume, a completion routine, the pseudo-routine at 0xFFFF0003 and the
// game's own sub_FFFF0000..2. Every guest routine appends what it saw to a
// journal in guest RAM at kJournal: u32 count, then {id, a, b, c} records.

#include <cstdint>
#include <cstring>

#include "runtime/x86_abi.h"

namespace {

constexpr uint32_t kJournal = 0x80010000;

uint32_t Read(unsigned char* mem, uint32_t address) {
  uint32_t v;
  std::memcpy(&v, mem + address, 4);
  return v;
}
void Write(unsigned char* mem, uint32_t address, uint32_t value) { std::memcpy(mem + address, &value, 4); }
uint32_t Arg(X86Context& ctx, unsigned char* mem, int n) { return Read(mem, ctx.esp + 4 * n); }

void Note(unsigned char* mem, uint32_t id, uint32_t a, uint32_t b, uint32_t c) {
  uint32_t n = Read(mem, kJournal);
  uint32_t at = kJournal + 4 + 16 * n;
  Write(mem, at, id);
  Write(mem, at + 4, a);
  Write(mem, at + 8, b);
  Write(mem, at + 12, c);
  Write(mem, kJournal, n + 1);
}

void Return(X86Context& ctx, uint32_t args, uint32_t eax) {
  ctx.eax = eax;
  ctx.esp += 4 + 4 * args;
}

// handler(record, registration, context, dispatcher context): notes the
// record's code and flags and the registration.
void NoteHandler(X86Context& ctx, unsigned char* mem, uint32_t id) {
  uint32_t record = Arg(ctx, mem, 1);
  Note(mem, id, Read(mem, record), Read(mem, record + 4), Arg(ctx, mem, 2));
}

void HandlerContinue(X86Context& ctx, unsigned char* mem) {
  NoteHandler(ctx, mem, 0x100);
  Return(ctx, 4, 0);
}

void HandlerSearchOn(X86Context& ctx, unsigned char* mem) {
  NoteHandler(ctx, mem, 0x110);
  Return(ctx, 4, 1);
}

// A catch clause: unwinds the frames above its own, then resumes at the
// code after the catch with the raiser's stack pointer (kept at
// registration + 8).
void HandlerCatch(X86Context& ctx, unsigned char* mem) {
  NoteHandler(ctx, mem, 0x120);
  uint32_t registration = Arg(ctx, mem, 2);
  uint32_t record = Arg(ctx, mem, 1);
  if ((Read(mem, record + 4) & 2) != 0) return Return(ctx, 4, 1);  // being unwound: nothing to do
  ctx.esp -= 20;  // RtlUnwind(frame, target, record, value)
  Write(mem, ctx.esp, 0xFFFF0128);
  Write(mem, ctx.esp + 4, registration);
  Write(mem, ctx.esp + 8, 0xFFFF0200);
  Write(mem, ctx.esp + 12, record);
  Write(mem, ctx.esp + 16, 0);
  x86_kernel(ctx, mem, 312);
  throw X86Resume{0xFFFF0200, Read(mem, registration + 8)};
}

// raiser(record, inner handler): links its own registration (catch clause)
// and an inner one with the given handler, then raises the record.
void Raiser(X86Context& ctx, unsigned char* mem) {
  uint32_t record = Arg(ctx, mem, 1);
  uint32_t inner_handler = Arg(ctx, mem, 2);
  uint32_t entry_esp = ctx.esp;
  uint32_t tib = ctx.tib;
  ctx.esp -= 12;
  uint32_t outer = ctx.esp;
  Write(mem, outer, Read(mem, tib));
  Write(mem, outer + 4, 0xFFFF0120);
  Write(mem, outer + 8, entry_esp);
  ctx.esp -= 12;
  uint32_t inner = ctx.esp;
  Write(mem, inner, outer);
  Write(mem, inner + 4, inner_handler);
  Write(mem, tib, inner);
  ctx.esp -= 8;
  Write(mem, ctx.esp, 0xFFFF0308);
  Write(mem, ctx.esp + 4, record);
  try {
    x86_kernel(ctx, mem, 302);
  } catch (const X86Resume& resume) {
    x86_resume(ctx, mem, resume);
    return;
  }
  Write(mem, tib, Read(mem, outer));
  ctx.esp = entry_esp;
  Return(ctx, 2, 0x0E0E);
}

// The code after the raiser's catch clause: unlinks the raiser's registration
// and returns from the raiser.
void AfterCatch(X86Context& ctx, unsigned char* mem) {
  uint32_t outer = ctx.esp - 12;
  Write(mem, ctx.tib, Read(mem, outer));
  Note(mem, 0x200, ctx.esp, 0, 0);
  Return(ctx, 2, 0xCA7C4);
}

// completion(error, bytes, status block)
void CompletionRoutine(X86Context& ctx, unsigned char* mem) {
  Note(mem, 0x400, Arg(ctx, mem, 1), Arg(ctx, mem, 2), Arg(ctx, mem, 3));
  Return(ctx, 3, 0);
}

// The pseudo-routine: accepts odd arguments.
void AcceptsOdd(X86Context& ctx, unsigned char* mem) {
  uint32_t a = Arg(ctx, mem, 1);
  Note(mem, 3, a, 0, 0);
  Return(ctx, 1, a & 1);
}

}  // namespace

// The game's own routines behind the host's replacements of the same names.
extern "C" {

__attribute__((visibility("default"))) void sub_FFFF0000(X86Context& ctx, unsigned char* mem) {
  Note(mem, 0x10000, Arg(ctx, mem, 1), 0, 0);
  Return(ctx, 1, 0x600D);
}
__attribute__((visibility("default"))) void sub_FFFF0001(X86Context& ctx, unsigned char* mem) {
  Note(mem, 0x10001, Arg(ctx, mem, 1), 0, 0);
  Return(ctx, 1, 0x600D);
}
__attribute__((visibility("default"))) void sub_FFFF0002(X86Context& ctx, unsigned char* mem) {
  Note(mem, 0x10002, Arg(ctx, mem, 1), 0, 0);
  Return(ctx, 1, 0x600D);
}

__attribute__((visibility("default"))) extern const X86FuncMapping X86FuncMappings[] = {
    {0xFFFF0003, 0, AcceptsOdd},   {0xFFFF0100, 0, HandlerContinue},   {0xFFFF0110, 0, HandlerSearchOn},
    {0xFFFF0120, 0, HandlerCatch}, {0xFFFF0200, 0, AfterCatch},        {0xFFFF0300, 0, Raiser},
    {0xFFFF0400, 0, CompletionRoutine}, {0, 0, nullptr},
};
__attribute__((visibility("default"))) extern const uint32_t X86Continuations[] = {0xFFFF0200, 0};
__attribute__((visibility("default"))) extern const uint32_t X86CodeBase = 0xFFFF0000;
__attribute__((visibility("default"))) extern const uint32_t X86CodeEnd = 0xFFFF1000;
__attribute__((visibility("default"))) extern const uint32_t X86EntryPoint = 0xFFFF0300;
}
