// A game-code library in the translator's shape, written by hand: every
// guest routine is a function of (X86Context&, guest memory base), guest
// memory is reached through the base, and everything outside the library
// goes through the program's x86_* callbacks and sub_ replacements.

#include <cstdint>
#include <initializer_list>

#include "runtime/x86_abi.h"
#include "tests/runtime/fixture_game/fixture_layout.h"

using namespace fixture;

// The game's own pseudo-routine; the program replaces it under the same name.
extern "C" void sub_FFFF0001(X86Context& ctx, unsigned char* mem);

namespace {

uint32_t& M32(unsigned char* mem, uint32_t address) { return *reinterpret_cast<uint32_t*>(mem + address); }

void Push(X86Context& ctx, unsigned char* mem, uint32_t value) {
  ctx.esp -= 4;
  M32(mem, ctx.esp) = value;
}

// `push args; call [import slot]`, as translated.
void CallImport(X86Context& ctx, unsigned char* mem, Import import, std::initializer_list<uint32_t> args) {
  const uint32_t* first = args.begin();
  for (const uint32_t* a = args.end(); a != first;) Push(ctx, mem, *--a);
  Push(ctx, mem, kEntry + 0x80);
  x86_icall(ctx, mem, M32(mem, kThunkTable + 4 * import));
}

void Record(unsigned char* mem, Result result, uint32_t value) { M32(mem, kResults + result) = value; }

}  // namespace

// Second guest thread: signals the event it was given, then ends itself from
// a nested routine.
void sub_00011100(X86Context& ctx, unsigned char* mem) {
  uint32_t event = M32(mem, ctx.esp + 4);
  Record(mem, kSecondThreadRan, 1);
  CallImport(ctx, mem, kKeSetEvent, {event, 0, 0});
  Push(ctx, mem, kSecondThread + 0x20);
  x86_icall(ctx, mem, kSecondThreadExit);
  Record(mem, kAfterTerminate, 1);
  ctx.esp += 8;
}

void sub_00011140(X86Context& ctx, unsigned char* mem) {
  CallImport(ctx, mem, kPsTerminateSystemThread, {kSecondExit});
  Record(mem, kAfterTerminate, 2);
  ctx.esp += 4;
}

void sub_00011200(X86Context& ctx, unsigned char* mem) {
  Record(mem, kIndirectCall, 0x1CA11);
  ctx.esp += 4;
}

// A continuation that is also a function start.
void sub_00011300(X86Context& ctx, unsigned char* mem) {
  Record(mem, kContinued, 0xC0);
  ctx.esp += 4;
}

// Two routines that jump to each other ecx times; a jump is a tail call of
// x86_icall and must not leave a host frame behind.
void sub_00011400(X86Context& ctx, unsigned char* mem) {
  auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (ctx.ecx == ctx.edx) {
    Record(mem, kFirstFrameLow, static_cast<uint32_t>(frame));
    Record(mem, kFirstFrameHigh, static_cast<uint32_t>(uint64_t{frame} >> 32));
  }
  if (ctx.ecx == 0) {
    Record(mem, kLastFrameLow, static_cast<uint32_t>(frame));
    Record(mem, kLastFrameHigh, static_cast<uint32_t>(uint64_t{frame} >> 32));
    ctx.esp += 4;
    return;
  }
  --ctx.ecx;
  return x86_icall(ctx, mem, kJumpB);
}

void sub_00011410(X86Context& ctx, unsigned char* mem) {
  --ctx.ecx;
  return x86_icall(ctx, mem, kJumpA);
}

// The executable's entry point, run by the main guest thread.
void sub_00011000(X86Context& ctx, unsigned char* mem) {
  CallImport(ctx, mem, kKeQuerySystemTime, {kResults + kSystemTimeLow});
  Record(mem, kTickCount, M32(mem, M32(mem, kThunkTable + 4 * kKeTickCount)));

  CallImport(ctx, mem, kKeInitializeEvent, {kEvent, 1, 0});
  CallImport(ctx, mem, kPsCreateSystemThreadEx,
             {kResults + kThreadHandle, 0, 0, 0, 0, kSecondThread, kEvent, 0, 0, 0});
  M32(mem, kTimeout) = static_cast<uint32_t>(-100'000'000);  // 10 s, relative
  M32(mem, kTimeout + 4) = 0xFFFFFFFF;
  CallImport(ctx, mem, kKeWaitForSingleObject, {kEvent, 0, 0, 0, kTimeout});
  Record(mem, kEventWait, ctx.eax);
  CallImport(ctx, mem, kNtWaitForSingleObject, {M32(mem, kResults + kThreadHandle), 0, kTimeout});
  Record(mem, kThreadWait, ctx.eax);
  CallImport(ctx, mem, kNtClose, {M32(mem, kResults + kThreadHandle)});

  M32(mem, kInterval) = static_cast<uint32_t>(-10'000);  // 1 ms
  M32(mem, kInterval + 4) = 0xFFFFFFFF;
  CallImport(ctx, mem, kKeDelayExecutionThread, {0, 0, kInterval});
  Record(mem, kDelay, ctx.eax);

  Push(ctx, mem, kEntry + 0x90);
  x86_icall(ctx, mem, kIndirectTarget);

  Push(ctx, mem, kEntry + 0xA0);
  try {
    x86_icall(ctx, mem, kContinuation);
  } catch (const X86Resume& resume) {
    x86_resume(ctx, mem, resume);
  }

  Push(ctx, mem, 0x1234);
  Push(ctx, mem, kEntry + 0xB0);
  sub_FFFF0001(ctx, mem);

  Record(mem, kDone, 1);
  ctx.eax = kMainExit;
  ctx.esp += 8;
}

// The five dispatch exports, looked up by name.
extern "C" const X86FuncMapping X86FuncMappings[] = {
    {kEntry, 0, sub_00011000},
    {kSecondThread, 0, sub_00011100},
    {kSecondThreadExit, 0, sub_00011140},
    {kIndirectTarget, 0, sub_00011200},
    {kContinuation, 0, sub_00011300},
    {kJumpA, 0, sub_00011400},
    {kJumpB, 0, sub_00011410},
    {0, 0, nullptr},
};
extern "C" const uint32_t X86Continuations[] = {kContinuation, 0};
extern "C" const uint32_t X86CodeBase = kCodeBase;
extern "C" const uint32_t X86CodeEnd = kCodeEnd;
extern "C" const uint32_t X86EntryPoint = kEntry;

