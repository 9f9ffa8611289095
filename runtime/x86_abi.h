#pragma once

#include <cstddef>
#include <cstdint>

// The interface between the game-code library and the host. The layout of
// X86Context is shared with translated code byte for byte; the callbacks are
// exported by the program and imported by the library under these names.

struct alignas(16) X86Context {
  uint32_t eax;
  uint32_t ecx;
  uint32_t edx;
  uint32_t ebx;
  uint32_t esp;
  uint32_t ebp;
  uint32_t esi;
  uint32_t edi;
  uint8_t translated0[28];  // the translated code's own; the host only zeroes it
  uint32_t tib;             // guest TIB address, the fs base
  uint32_t x87_top;         // low 3 bits used; ST(i) is x87[(x87_top + i) & 7]
  uint16_t x87_control;
  uint16_t pad0;
  uint32_t mxcsr;
  uint32_t pad1;
  double x87[8];
  uint8_t translated1[196];
  uint32_t last_icall_target;
  uint8_t reserved[40];
};
static_assert(sizeof(X86Context) == 384);
static_assert(offsetof(X86Context, esp) == 16);
static_assert(offsetof(X86Context, tib) == 60);
static_assert(offsetof(X86Context, x87_top) == 64);
static_assert(offsetof(X86Context, x87_control) == 68);
static_assert(offsetof(X86Context, mxcsr) == 72);
static_assert(offsetof(X86Context, x87) == 80);
static_assert(offsetof(X86Context, last_icall_target) == 340);

// Thrown by the host to continue at a continuation address; caught by type
// inside the game-code library, which then calls x86_resume.
struct X86Resume {
  uint32_t target;
  uint32_t esp;
};

// Every translated function, continuation, kernel handler, sub_ replacement
// and host callback has this form.
using TranslatedFunction = void (*)(X86Context& ctx, unsigned char* mem);

// One record of the library's X86FuncMappings array; the array ends at the
// first record whose function is null.
struct X86FuncMapping {
  uint32_t address;
  uint32_t pad;
  TranslatedFunction function;
};
static_assert(sizeof(X86FuncMapping) == 16);

// The dispatch table as guest indirect calls read it: one slot per byte of the
// translated range [base, base + size), each holding something to jump to.
// The program owns it and fills it once before the first guest thread runs.
struct alignas(64) X86DispatchView {
  const TranslatedFunction* slots;
  uint32_t base;
  uint32_t size;
};

// Program exports read and called by translated code.
extern X86DispatchView x86_dispatch;
// Every target outside the translated range: kernel thunks, host callbacks,
// and the report of an unknown target.
void x86_icall_outside(X86Context& ctx, unsigned char* mem, unsigned int target);
#ifdef X86_GAME_CODE
// Translated code dispatches inside the library: a call into the program
// through its import stub and back through the slot cost as much again as a
// direct call. Each call site calls a copy of its own (numbered by the macro
// below) that jumps through the slot, so the processor predicts each site's
// target from that site alone: one copy shared by the whole library saw every
// target in turn. A call through the slot inlined at the site ran slower in a
// loop than this direct call and jump. The table is reached through the
// library's one import of `x86_dispatch`.
template <unsigned kSite>
[[gnu::noinline]] static void x86_icall_site(X86Context& ctx, unsigned char* mem, unsigned int target) {
  const TranslatedFunction* slots = x86_dispatch.slots;
  const unsigned int offset = target - x86_dispatch.base;
  const unsigned int size = x86_dispatch.size;
  ctx.last_icall_target = target;
  if (offset < size) [[likely]]
    return slots[offset](ctx, mem);
  return x86_icall_outside(ctx, mem, target);
}
#define x86_icall(...) x86_icall_site<__COUNTER__>(__VA_ARGS__)
#else
void x86_icall(X86Context& ctx, unsigned char* mem, unsigned int target);
#endif
void x86_kernel(X86Context& ctx, unsigned char* mem, unsigned int ordinal);
[[noreturn]] void x86_trap(X86Context& ctx, unsigned int address, const char* why);
void x86_resume(X86Context& ctx, unsigned char* mem, const X86Resume& resume);
unsigned int x86_trace(X86Context& ctx, unsigned int address, unsigned int returned);
void x86_priv(X86Context& ctx, unsigned int address, const char* mnemonic);
unsigned long long x86_rdtsc();
void x86_cpuid(X86Context& ctx);
