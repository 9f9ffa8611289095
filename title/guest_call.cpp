/*
 * Calls a guest routine from host code in the middle of a translated routine. It saves eax, ecx,
 * edx, ebx, esp and the context from ebp through last_icall_target, loads the chosen registers,
 * pushes the arguments and a return sentinel, and calls through x86_icall. A scope object writes
 * the saved values back when the call returns normally.
 */
#include "title/guest_call.h"

#include <cstddef>
#include <cstring>
#include <exception>

#include "kernel/guest_memory.h"
#include "runtime/dispatch.h"

namespace {

// Push writes nothing once esp is 512 bytes below the saved esp, so at most 128 words go on the
// stack.
constexpr uint32_t kPushLimit = 512;
// The context from ebp up to and including the last indirect-call target.
constexpr size_t kTailStart = offsetof(X86Context, ebp);
constexpr size_t kTailEnd = offsetof(X86Context, last_icall_target) + sizeof(uint32_t);

bool StackHasRoom(uint32_t esp) {
  if (esp < 0x10400) return false;  // esp - 1 at least 0x103FF
  return kernel::IsGuestPageCommitted(esp - 0x400) && kernel::IsGuestPageCommitted(esp - 1);
}

void Push(X86Context& ctx, unsigned char* mem, uint32_t saved_esp, uint32_t value) {
  if (saved_esp - ctx.esp >= kPushLimit) return;
  ctx.esp -= 4;
  std::memcpy(mem + ctx.esp, &value, 4);
}

}  // namespace

bool CallGuestFromHook(X86Context& ctx, unsigned char* mem, uint32_t target,
                       const GuestCallRegisters& registers,
                       std::initializer_list<uint32_t> stack_args) {
  if (mem == nullptr || !StackHasRoom(ctx.esp)) return false;
  const uint32_t eax = ctx.eax, ecx = ctx.ecx, edx = ctx.edx, ebx = ctx.ebx, esp = ctx.esp;
  unsigned char tail[kTailEnd - kTailStart];
  std::memcpy(tail, reinterpret_cast<unsigned char*>(&ctx) + kTailStart, sizeof tail);

  if (registers.eax) ctx.eax = *registers.eax;
  if (registers.ecx) ctx.ecx = *registers.ecx;
  if (registers.edx) ctx.edx = *registers.edx;
  if (registers.ebx) ctx.ebx = *registers.ebx;
  if (registers.esi) ctx.esi = *registers.esi;
  if (registers.edi) ctx.edi = *registers.edi;
  // Pushing from the last argument down leaves the first one just above the sentinel. With {2,
  // block}, the routine reads 2 at esp+4.
  for (auto it = stack_args.end(); it != stack_args.begin();) Push(ctx, mem, esp, *--it);
  Push(ctx, mem, esp, runtime::kGuestReturnSentinel);

  // During unwinding from x86_icall the exception count differs from this saved count, so the
  // destructor leaves the context as the routine left it.
  const int exceptions = std::uncaught_exceptions();
  struct Restore {
    X86Context& ctx;
    int exceptions;
    uint32_t eax, ecx, edx, ebx, esp;
    const unsigned char* tail;
    ~Restore() {
      if (std::uncaught_exceptions() != exceptions) return;
      ctx.eax = eax;
      ctx.ecx = ecx;
      ctx.edx = edx;
      ctx.ebx = ebx;
      ctx.esp = esp;
      std::memcpy(reinterpret_cast<unsigned char*>(&ctx) + kTailStart, tail, kTailEnd - kTailStart);
    }
  } restore{ctx, exceptions, eax, ecx, edx, ebx, esp, tail};
  x86_icall(ctx, mem, target);
  return true;
}
