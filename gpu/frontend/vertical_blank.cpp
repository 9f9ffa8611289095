/*
 * Paces a 60 Hz tick on one host thread and fans each tick out to host waiters, guest memory, a
 * guest event and a guest callback. RunVerticalBlank owns the schedule state (base, n) and the
 * callback record. For each tick it asks NextVblankTarget for a deadline, sleeps and then spins up
 * to it, and calls VerticalBlankTick. Other threads block on the shared counter, vblank_mutex and
 * condition; before the loop sets running, waits fall back to a short sleep.
 */
#include "gpu/frontend/vertical_blank.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gpu/frontend/device_module.h"
#include "gpu/frontend/guest_addresses.h"
#include "kernel/guest_access.h"
#include "kernel/guest_atomic.h"
#include "kernel/guest_memory.h"
#include "kernel/objects.h"
#include "kernel/threads.h"
#include "kernel/waits.h"
#include "runtime/dispatch.h"

namespace gpu {
namespace {

constexpr uint64_t kLateNs = 34'000'000;
constexpr uint64_t kSpinBelowNs = 551'000;

std::atomic<bool> running{false};
std::mutex vblank_mutex;

// Kept for the process's life: the vertical-blank thread and guest threads
// waiting for a blank still use it while exit runs destructors.
std::condition_variable& VblankCondition() {
  static auto* condition = new std::condition_variable;
  return *condition;
}

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

std::atomic<uint32_t>& VblankCounter() {
  static std::atomic<uint32_t> counter{0};
  return counter;
}

bool VblankRunning() { return running.load(); }

void SleepWithTimer(uint32_t us) {
  if (us == 0) return;
  kernel::SleepPrecise(us);
}

uint64_t NextVblankTarget(uint64_t now, uint64_t& base, uint64_t& n) {
  ++n;
  // Each target is computed from base with the multiply done first, so the rounding of 1e9 / 60
  // never accumulates: tick 3 lands at base + 50,000,000 ns exactly, not at 3 × 16,666,666.
  uint64_t target = base + n * 1'000'000'000ull / 60;
  // More than 34 ms behind, the schedule restarts from now; without this, every target already in
  // the past would fire at once as a burst of ticks.
  if (now > target + kLateNs) {
    target = now + 16'666'666;
    base = now;
    n = 0;
  }
  return target;
}

void RasterStatus(uint64_t now_us, uint32_t height, uint32_t out[2]) {
  // Example: height 480 gives 525 lines. At 16,000 µs into the 16,667 µs frame the line is 525 ×
  // 16,000 / 16,667 = 503, which is at or past 480, so the result is {1, 0}.
  const uint64_t lines = uint64_t{height} * 525 / 480;
  const uint64_t line = lines * (now_us % 16667) / 16667;
  out[0] = line >= height ? 1 : 0;
  out[1] = line < height ? static_cast<uint32_t>(line) : 0;
}

void VerticalBlankTick(X86Context& ctx, uint32_t record, uint32_t& previous_swaps) {
  const uint32_t count = VblankCounter().fetch_add(1) + 1;
  // The presenting thread writes the count under the device mutex; waiting
  // for that mutex would hold the tick up behind a whole present.
  const uint32_t swaps = kernel::LoadGuestU32Relaxed(guest::kSwapCount);
  kernel::WriteGuestU32(guest::kVblankCount, count);
  { std::lock_guard lock(vblank_mutex); }
  VblankCondition().notify_all();
  std::shared_ptr<kernel::Object> event = kernel::GetDispatcherObject(guest::kVblankEvent);
  if (event) kernel::SignalObject(event);
  if (const uint32_t callback = kernel::ReadGuestU32(guest::kVblankCallback); callback != 0 && record != 0) {
    const uint32_t values[3] = {count, swaps, swaps != previous_swaps ? 1u : 0u};
    kernel::CopyToGuest(record, values, sizeof values);
    runtime::CallGuest(ctx, callback, &record, 1);
  }
  // The event stays signalled for about 250 µs and is then reset, so it acts as one pulse per
  // tick.
  if (event) {
    SleepWithTimer(250);
    kernel::ResetObject(event);
  }
  previous_swaps = swaps;
}

void RunVerticalBlank(X86Context& ctx) {
  const uint32_t record = kernel::AllocateSystemMemory(12, 16);
  uint64_t base = NowNs();
  uint64_t n = 0;
  uint32_t previous_swaps = 0;
  running.store(true);
  for (;;) {
    const uint64_t target = NextVblankTarget(NowNs(), base, n);
    for (uint64_t now = NowNs(); now < target; now = NowNs()) {
      const uint64_t remaining = target - now;
      if (remaining < kSpinBelowNs) {
        __builtin_ia32_pause();
      } else if (const uint64_t us = remaining / 1000 - 450; us != 0) {
        SleepWithTimer(static_cast<uint32_t>(us));
      }
    }
    VerticalBlankTick(ctx, record, previous_swaps);
  }
}

void WaitForVerticalBlank(uint32_t value, uint32_t timeout_us) {
  if (timeout_us == 0) return;
  if (!running.load()) {
    SleepWithTimer(std::min<uint32_t>(timeout_us, 1000));
    return;
  }
  if (VblankCounter().load() != value) return;
  std::unique_lock lock(vblank_mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
  VblankCondition().wait_until(lock, deadline, [&] { return VblankCounter().load() != value || !running.load(); });
}

}  // namespace gpu

