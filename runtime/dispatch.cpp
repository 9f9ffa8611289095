#include "runtime/dispatch.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "platform/thread/thread.h"
#include "runtime/kernel_exports.h"

// This file is compiled optimised in every build type: each guest jump must
// leave through a sibling call, or a long-running guest thread would grow the
// host stack without bound (docs/build.md).

namespace runtime {
namespace {

// Complete before any guest thread runs; read without locks afterwards.
GameCodeExports game_code;

// The tables below are never destroyed: host workers ("dsound", "dpc") call
// guest code until the process ends, past static destruction.

// One slot per byte of the translated range. A slot always holds something
// to jump to: the function, a stub that resumes a continuation, or a stub
// that reports the unknown target, so x86_icall tests nothing but the range.
std::vector<TranslatedFunction>& DispatchTable() {
  static auto* table = new std::vector<TranslatedFunction>;
  return *table;
}

// Continuations that are also function starts: the function, for
// LookupGuestFunction (the slot holds the resume stub).
std::vector<std::pair<uint32_t, TranslatedFunction>>& ContinuationFunctions() {
  static auto* functions = new std::vector<std::pair<uint32_t, TranslatedFunction>>;
  return *functions;
}

struct HostCallbacks {
  std::mutex mutex;
  std::vector<TranslatedFunction> functions;  // guarded by mutex
};

HostCallbacks& RegisteredHostCallbacks() {
  static auto* callbacks = new HostCallbacks;
  return *callbacks;
}

[[noreturn]] void UnknownKernelExport(X86Context& ctx, uint32_t ordinal) {
  uint32_t return_address = kernel::ReadGuestU32(ctx.esp);
  LogPrint(kLogError, "kernel export %u (%s) is not implemented, return address %08X", ordinal,
           KernelExportName(ordinal), return_address);
  x86_trap(ctx, return_address, "unimplemented kernel export");
}

[[noreturn]] void UnknownTarget(X86Context& ctx, uint32_t target) {
  uint32_t return_address = kernel::ReadGuestU32(ctx.esp);
  LogPrint(kLogError, "indirect call to %08X has no recompiled function (return address %08X, esp %08X)",
           target, return_address, ctx.esp);
  LogPrint(kLogError, "add 0x%X to [functions] in the image's config/*.toml and rebuild", target);
  x86_trap(ctx, return_address, "indirect call to unknown code");
}

// Everything but the translated range; kept out of x86_icall so the hot path
// stays small. Ends in a sibling call too.
__attribute__((noinline)) void DispatchOutsideCode(X86Context& ctx, unsigned char* mem, uint32_t target) {
  if (target >= kKernelThunkBase && target < kKernelThunkEnd) {
    uint32_t ordinal = (target - kKernelThunkBase) / 4;
    TranslatedFunction handler = KernelExportHandler(ordinal);
    if (handler == nullptr) UnknownKernelExport(ctx, ordinal);
    return handler(ctx, mem);
  }
  if (target >= kHostCallbackBase) {
    TranslatedFunction callback = nullptr;
    {
      HostCallbacks& callbacks = RegisteredHostCallbacks();
      std::lock_guard lock(callbacks.mutex);
      uint32_t index = (target - kHostCallbackBase) / 4;
      if (index < callbacks.functions.size()) callback = callbacks.functions[index];
    }
    if (callback != nullptr) return callback(ctx, mem);
  }
  UnknownTarget(ctx, target);
}

// Slot stubs. x86_icall stored the target in the context before jumping here.
void ResumeStub(X86Context& ctx, unsigned char*) { throw X86Resume{ctx.last_icall_target, ctx.esp}; }

void NoFunctionStub(X86Context& ctx, unsigned char* mem) {
  return DispatchOutsideCode(ctx, mem, ctx.last_icall_target);
}

}  // namespace

void InstallGameCodeExports(const GameCodeExports& exports) { game_code = exports; }

void BuildDispatchTable() {
  const uint32_t base = game_code.code_base;
  const uint32_t size = game_code.code_end > game_code.code_base ? game_code.code_end - game_code.code_base : 0;
  std::vector<TranslatedFunction>& dispatch_table = DispatchTable();
  std::vector<std::pair<uint32_t, TranslatedFunction>>& continuation_functions = ContinuationFunctions();
  dispatch_table.assign(size, &NoFunctionStub);
  size_t records = 0;
  for (const X86FuncMapping* m = game_code.mappings; m != nullptr && m->function != nullptr; ++m) {
    ++records;
    if (m->address - base < size) dispatch_table[m->address - base] = m->function;
  }
  // A continuation that is also a function start resumes: its slot takes the stub.
  continuation_functions.clear();
  for (const uint32_t* c = game_code.continuations; c != nullptr && *c != 0; ++c) {
    const uint32_t offset = *c - base;
    if (offset >= size) continue;
    TranslatedFunction& slot = dispatch_table[offset];
    if (slot == &ResumeStub) continue;
    if (slot != &NoFunctionStub) continuation_functions.emplace_back(*c, slot);
    slot = &ResumeStub;
  }
  std::sort(continuation_functions.begin(), continuation_functions.end());
  x86_dispatch.slots = dispatch_table.data();
  x86_dispatch.base = base;
  x86_dispatch.size = size;
  LogPrint(kLogDebug, "dispatch: %zu functions over %08X..%08X", records, game_code.code_base,
           game_code.code_end);
}

uint32_t GuestEntryPoint() { return game_code.entry_point; }

bool IsGuestCodeAddress(uint32_t address) {
  return address >= game_code.code_base && address < game_code.code_end;
}

TranslatedFunction LookupGuestFunction(uint32_t address) {
  const uint32_t offset = address - x86_dispatch.base;
  if (offset >= x86_dispatch.size) return nullptr;
  TranslatedFunction slot = x86_dispatch.slots[offset];
  if (slot == &NoFunctionStub) return nullptr;
  if (slot != &ResumeStub) return slot;
  const std::vector<std::pair<uint32_t, TranslatedFunction>>& continuation_functions = ContinuationFunctions();
  auto it = std::lower_bound(continuation_functions.begin(), continuation_functions.end(),
                             std::make_pair(address, TranslatedFunction{nullptr}));
  return it != continuation_functions.end() && it->first == address ? it->second : nullptr;
}

uint32_t RegisterHostCallback(TranslatedFunction function) {
  HostCallbacks& callbacks = RegisteredHostCallbacks();
  std::lock_guard lock(callbacks.mutex);
  for (size_t i = 0; i < callbacks.functions.size(); ++i) {
    if (callbacks.functions[i] == function) return kHostCallbackBase + 4 * static_cast<uint32_t>(i);
  }
  callbacks.functions.push_back(function);
  return kHostCallbackBase + 4 * static_cast<uint32_t>(callbacks.functions.size() - 1);
}

unsigned char* GuestMemoryBase() { return kernel::GetGuestBase(); }

uint32_t CallGuest(X86Context& ctx, uint32_t target, const uint32_t* args, uint32_t count) {
  uint32_t saved[8];
  std::memcpy(saved, &ctx, sizeof(saved));
  for (uint32_t i = count; i > 0; --i) {
    ctx.esp -= 4;
    kernel::WriteGuestU32(ctx.esp, args[i - 1]);
  }
  ctx.esp -= 4;
  kernel::WriteGuestU32(ctx.esp, kGuestReturnSentinel);
  x86_icall(ctx, GuestMemoryBase(), target);
  uint32_t eax = ctx.eax;
  std::memcpy(&ctx, saved, sizeof(saved));
  return eax;
}

void DumpGuestRegisters(const X86Context& ctx, uint32_t count) {
  LogPrint(kLogError, "  eax %08X ecx %08X edx %08X ebx %08X esp %08X ebp %08X esi %08X edi %08X",
           ctx.eax, ctx.ecx, ctx.edx, ctx.ebx, ctx.esp, ctx.ebp, ctx.esi, ctx.edi);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t address = uint64_t{ctx.esp} + 4ull * i;
    if (address + 4 > 0x100000000ull || !kernel::IsGuestPageCommitted(static_cast<uint32_t>(address))) {
      break;
    }
    uint32_t value = kernel::ReadGuestU32(static_cast<uint32_t>(address));
    if (IsGuestCodeAddress(value)) LogPrint(kLogError, "  [esp+%03X] %08X", 4 * i, value);
  }
}

}  // namespace runtime

// Read in place by translated code (x86_abi.h), which imports it once at load.
X86DispatchView x86_dispatch{};

// The host's own indirect calls (CallGuest) and libraries built before
// translated code dispatched in place: the same range test and slot.
void x86_icall(X86Context& ctx, unsigned char* mem, unsigned int target) {
  ctx.last_icall_target = target;
  const uint32_t offset = target - x86_dispatch.base;
  if (offset < x86_dispatch.size) [[likely]]
    return x86_dispatch.slots[offset](ctx, mem);
  return runtime::DispatchOutsideCode(ctx, mem, target);
}

void x86_icall_outside(X86Context& ctx, unsigned char* mem, unsigned int target) {
  return runtime::DispatchOutsideCode(ctx, mem, target);
}

void x86_kernel(X86Context& ctx, unsigned char* mem, unsigned int ordinal) {
  TranslatedFunction handler = runtime::KernelExportHandler(ordinal);
  if (handler == nullptr) runtime::UnknownKernelExport(ctx, ordinal);
  return handler(ctx, mem);
}

void x86_resume(X86Context& ctx, unsigned char* mem, const X86Resume& resume) {
  ctx.esp = resume.esp;
  TranslatedFunction function = runtime::LookupGuestFunction(resume.target);
  if (function == nullptr) runtime::UnknownTarget(ctx, resume.target);
  return function(ctx, mem);
}

void x86_trap(X86Context& ctx, unsigned int address, const char* why) {
  LogPrint(kLogError, "guest trap at %08X: %s", address, why);
  runtime::DumpGuestRegisters(ctx, 64);
  LogFlush();
  platform::RaiseBreakpoint();
}

// The remaining callbacks live here too, so that every program export the
// library imports is linked whenever dispatch is.

unsigned int x86_trace(X86Context& ctx, unsigned int address, unsigned int returned) {
  if (returned != 0) {
    LogPrint(kLogDebug, "trace %08X returned %08X to %08X", address, ctx.eax, returned);
    return returned;
  }
  uint32_t caller = kernel::ReadGuestU32(ctx.esp);
  LogPrint(kLogDebug, "trace %08X from %08X (%08X, %08X, %08X, %08X) ecx %08X", address, caller,
           kernel::ReadGuestU32(ctx.esp + 4), kernel::ReadGuestU32(ctx.esp + 8),
           kernel::ReadGuestU32(ctx.esp + 12), kernel::ReadGuestU32(ctx.esp + 16), ctx.ecx);
  return caller;
}

void x86_priv(X86Context& ctx, unsigned int address, const char* mnemonic) {
  // Never destroyed: guest code runs on host workers until the process ends.
  static auto* reported_mutex = new std::mutex;
  static auto* reported = new std::set<uint32_t>;
  bool first;
  {
    std::lock_guard lock(*reported_mutex);
    first = reported->insert(address).second;
  }
  if (first) LogPrint(kLogWarning, "privileged instruction %s at %08X ignored", mnemonic, address);
}

unsigned long long x86_rdtsc() {
  static const int64_t origin = SteadyNowNs();
  constexpr uint64_t kHz = 733333333;
  uint64_t d = static_cast<uint64_t>(SteadyNowNs() - origin);
  return (d / 1000000000) * kHz + ((d % 1000000000) * kHz) / 1000000000;
}

void x86_cpuid(X86Context& ctx) {
  switch (ctx.eax) {
    case 0:
      ctx.eax = 2;
      ctx.ebx = 0x756E6547;  // "Genu"
      ctx.ecx = 0x6C65746E;  // "ntel"
      ctx.edx = 0x49656E69;  // "ineI"
      break;
    case 1:
      ctx.eax = 0x0000068A;
      ctx.ebx = 0;
      ctx.ecx = 0;
      ctx.edx = 0x0383F9FF;
      break;
    default:
      ctx.eax = ctx.ebx = ctx.ecx = ctx.edx = 0;
      break;
  }
}
