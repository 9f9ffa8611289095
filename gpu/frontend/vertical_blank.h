#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/x86_abi.h"

// The 60 Hz vertical blank of the console's display: one host thread that
// counts ticks, wakes waiters, pulses the guest's event and calls the game's
// callback.

namespace gpu {

std::atomic<uint32_t>& VblankCounter();
bool VblankRunning();

// The thread body; runs for ever.
void RunVerticalBlank(X86Context& ctx);

// One tick's work once its time has come: the counter, the waiters, the
// guest's event and callback. The callback gets `record` (count, swap count,
// whether a swap came since the tick that left `previous_swaps`).
void VerticalBlankTick(X86Context& ctx, uint32_t record, uint32_t& previous_swaps);

// Returns when the counter has moved from `value` or after `timeout_us`.
void WaitForVerticalBlank(uint32_t value, uint32_t timeout_us);

void SleepWithTimer(uint32_t us);

// The tick schedule: the next target after tick n from base, resynchronised
// when more than 34 ms late. Returns the target; may reset base and n.
uint64_t NextVblankTarget(uint64_t now, uint64_t& base, uint64_t& n);

// Raster position at `now_us` for a display of `height` lines:
// {in vertical blank, scan line}.
void RasterStatus(uint64_t now_us, uint32_t height, uint32_t out[2]);

}  // namespace gpu
