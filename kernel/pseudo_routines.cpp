#include <mutex>
#include <unordered_set>

#include "base/log.h"
#include "kernel/guest_access.h"
#include "kernel/replacements.h"
#include "runtime/dispatch.h"
#include "runtime/stdcall.h"

// sub_FFFF0000 skips the game's routine for arguments the pseudo-routine at
// 0xFFFF0003 accepts and remembers them; the matching sub_FFFF0002 call is
// then skipped once. sub_FFFF0001 raises one field of its record first.

namespace {

constexpr uint32_t kAcceptRoutine = 0xFFFF0003;

std::mutex skipped_arguments_mutex;
std::unordered_set<uint32_t> skipped_arguments;  // guarded by the mutex above

TranslatedFunction GameRoutine(const char* name) { return runtime::FindGameCodeExport(name); }

[[noreturn]] void MissingGameRoutine(X86Context& ctx, const char* name) {
  LogPrint(kLogError, "replacements: the game code has no %s", name);
  x86_trap(ctx, runtime::StdcallReturnAddress(ctx), "missing game routine");
}

}  // namespace

extern "C" {

void sub_FFFF0000(X86Context& ctx, unsigned char* mem) {
  static const TranslatedFunction game = GameRoutine("sub_FFFF0000");
  const uint32_t a = runtime::StdcallArg(ctx, 1);
  if (a != 0 && runtime::CallGuest(ctx, kAcceptRoutine, &a, 1) != 0) {
    {
      std::lock_guard lock(skipped_arguments_mutex);
      skipped_arguments.insert(a);
    }
    return runtime::StdcallReturn(ctx, 1, 0);
  }
  if (game == nullptr) MissingGameRoutine(ctx, "sub_FFFF0000");
  return game(ctx, mem);
}

void sub_FFFF0002(X86Context& ctx, unsigned char* mem) {
  static const TranslatedFunction game = GameRoutine("sub_FFFF0002");
  const uint32_t a = runtime::StdcallArg(ctx, 1);
  bool skipped;
  {
    std::lock_guard lock(skipped_arguments_mutex);
    skipped = skipped_arguments.erase(a) != 0;
  }
  if (skipped) {
    ctx.esp += 8;  // eax and every other register keep their values
    return;
  }
  if (game == nullptr) MissingGameRoutine(ctx, "sub_FFFF0002");
  return game(ctx, mem);
}

void sub_FFFF0001(X86Context& ctx, unsigned char* mem) {
  static const TranslatedFunction game = GameRoutine("sub_FFFF0001");
  const uint32_t r = runtime::StdcallArg(ctx, 1);
  if (r != 0) {
    const uint32_t v = static_cast<uint32_t>((uint64_t{kernel::ReadGuestU32(r + 308)} * 1000) >> 32);
    if (kernel::ReadGuestU32(r + 316) < v) kernel::WriteGuestU32(r + 316, v);
  }
  if (game == nullptr) MissingGameRoutine(ctx, "sub_FFFF0001");
  return game(ctx, mem);
}
}
