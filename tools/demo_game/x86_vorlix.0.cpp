// The demo title's entry routine: kernel objects, a second guest thread and
// its wait, a timed delay, then back to the dashboard.
#include "x86_vorlix_shared.h"

using namespace demo;

namespace {

uint32_t& M32(unsigned char* mem, uint32_t address) { return *reinterpret_cast<uint32_t*>(mem + address); }

void Push(X86Context& ctx, unsigned char* mem, uint32_t value) {
  ctx.esp -= 4;
  M32(mem, ctx.esp) = value;
}

// `push args (last first); call [import slot]`, as translated.
template <int N>
void CallImport(X86Context& ctx, unsigned char* mem, uint32_t return_address, Import import,
                const uint32_t (&args)[N]) {
  for (int i = N - 1; i >= 0; --i) Push(ctx, mem, args[i]);
  Push(ctx, mem, return_address);
  x86_icall(ctx, mem, M32(mem, kThunkTable + 4 * import));
}

// DbgPrint is cdecl: the caller pops the format and the arguments.
template <int N>
void Print(X86Context& ctx, unsigned char* mem, uint32_t return_address, const uint32_t (&args)[N]) {
  CallImport(ctx, mem, return_address, kDbgPrint, args);
  ctx.esp += 4 * N;
}

}  // namespace

void sub_00011000(X86Context& ctx, unsigned char* mem) {
  Print(ctx, mem, kEntry + 0x10, {kTextBoot});
  CallImport(ctx, mem, kEntry + 0x20, kKeQuerySystemTime, {kSystemTime});
  CallImport(ctx, mem, kEntry + 0x30, kKeInitializeEvent, {kEvent, 1, 0});

  Print(ctx, mem, kEntry + 0x40, {kTextStarting});
  CallImport(ctx, mem, kEntry + 0x50, kPsCreateSystemThreadEx,
             {kThreadHandle, 0, 0, 0, 0, kFileWorker, kEvent, 0, 0, 0});
  M32(mem, kTimeout) = static_cast<uint32_t>(-300'000'000);  // 30 s, relative
  M32(mem, kTimeout + 4) = 0xFFFFFFFF;
  CallImport(ctx, mem, kEntry + 0x60, kKeWaitForSingleObject, {kEvent, 0, 0, 0, kTimeout});
  M32(mem, kResults + kEventWait) = ctx.eax;
  CallImport(ctx, mem, kEntry + 0x70, kNtWaitForSingleObject, {M32(mem, kThreadHandle), 0, kTimeout});
  M32(mem, kResults + kThreadWait) = ctx.eax;
  CallImport(ctx, mem, kEntry + 0x80, kNtClose, {M32(mem, kThreadHandle)});
  Print(ctx, mem, kEntry + 0x90,
        {kTextWorkerDone, M32(mem, kResults + kEventWait), M32(mem, kResults + kThreadWait)});

  M32(mem, kInterval) = static_cast<uint32_t>(-10'000);  // 1 ms
  M32(mem, kInterval + 4) = 0xFFFFFFFF;
  CallImport(ctx, mem, kEntry + 0xA0, kKeDelayExecutionThread, {0, 0, kInterval});

  Print(ctx, mem, kEntry + 0xB0, {kTextLeaving});
  CallImport(ctx, mem, kEntry + 0xC0, kHalReturnToFirmware, {0});
}
