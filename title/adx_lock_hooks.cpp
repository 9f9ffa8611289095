/*
 * Replaces the sound middleware's locking with one recursive host mutex. Each thread's nesting is
 * counted in a thread-local, and the count is copied into guest memory after every change. The
 * lock and unlock hooks return the new depth in eax. The border-wait hook sleeps rather than spins
 * and pushes the game's loop counter toward its bound, and the spin hook yields.
 */
#include "title/adx_lock_hooks.h"

#include <mutex>
#include <thread>

#include "kernel/threads.h"
#include "title/guest_view.h"

using namespace title;

namespace {

constexpr uint32_t kDepthMirror = 0x56C360;
constexpr uint32_t kWaitFlag = 0x56C364;
constexpr uint32_t kWaitEndWhenZero = 0x604EA4;
constexpr uint32_t kWaitEndWhenSet = 0x56C39C;

std::recursive_mutex& MiddlewareLock() {
  static auto* lock = new std::recursive_mutex;  // never destroyed: guest threads may outlive exit
  return *lock;
}

// A guest thread that ends while holding the lock releases it.
struct LockDepth {
  int32_t depth = 0;
  ~LockDepth() {
    // Unlocks once for each level still held, so a thread that ends never leaves the mutex owned.
    while (depth > 0) {
      --depth;
      MiddlewareLock().unlock();
    }
  }
};
thread_local LockDepth lock_depth;

void MirrorDepth(int32_t depth) { Poke<int32_t>(kDepthMirror, depth); }

}  // namespace

bool Hook_AdxLock(X86Context& ctx, unsigned char*) {
  MiddlewareLock().lock();
  const int32_t depth = ++lock_depth.depth;
  MirrorDepth(depth);
  ctx.eax = uint32_t(depth);
  return true;
}

bool Hook_AdxUnlock(X86Context& ctx, unsigned char*) {
  // An unlock with no matching lock on this thread returns 0 and does not touch the mutex, since
  // only the owning thread may unlock it.
  if (lock_depth.depth == 0) {
    ctx.eax = 0;
    return true;
  }
  // The depth is lowered and mirrored while the mutex is still held.
  const int32_t depth = --lock_depth.depth;
  MirrorDepth(depth);
  ctx.eax = uint32_t(depth);
  MiddlewareLock().unlock();
  return true;
}

void Hook_AdxMwidleBorderWait(X86Context& ctx, unsigned char*) {
  const std::optional<uint32_t> flag = Peek<uint32_t>(kWaitFlag);
  if (!flag || *flag == 0) return;
  const std::optional<uint32_t> zero_ends = Peek<uint32_t>(kWaitEndWhenZero);
  const std::optional<uint32_t> set_ends = Peek<uint32_t>(kWaitEndWhenSet);
  if ((zero_ends && *zero_ends == 0) || (set_ends && *set_ends != 0)) {
    Poke<uint32_t>(kWaitFlag, 0);
    return;
  }
  kernel::SleepPrecise(200);
  // Move the game's loop counter on so its bounded loop ends instead of spinning.
  if (uint64_t{ctx.esi} + 300 <= 2999999) {
    ctx.esi += 299;
  } else if (ctx.esi <= 2999998) {
    ctx.esi = 2999998;
  }
}

void Hook_AdxSpinYield(X86Context&, unsigned char*) {
  kernel::WaitWhileSuspended();
  std::this_thread::yield();
}

int32_t AdxLockDepth() { return lock_depth.depth; }
