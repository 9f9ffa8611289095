#pragma once

#include <cstdint>
#include <memory>

#include "kernel/objects.h"
#include "kernel/threads.h"

// Deferred procedure calls and timers. DPCs run one at a time, in queue
// order, on the "dpc" worker; timers fire on the timer thread, which
// signals, queues DPCs and APCs but runs no guest code itself.
namespace kernel {

struct DpcEntry {
  uint32_t dpc = 0;
  uint32_t argument1 = 0;
  uint32_t argument2 = 0;
};

// Guest DPC structure offsets.
constexpr uint32_t kDpcInserted = 2;
constexpr uint32_t kDpcRoutine = 12;
constexpr uint32_t kDpcContext = 16;

void QueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2);

// Arms the timer; an earlier arming of it never fires. `due` in the guest's
// time-out units; `period` in milliseconds, below 1 for one shot.
void SetTimerObject(const std::shared_ptr<Object>& timer, int64_t due, int32_t period, uint32_t dpc,
                    std::weak_ptr<Thread> thread, uint32_t apc_routine, uint32_t apc_context);
// True when the timer was armed.
bool CancelTimerObject(const std::shared_ptr<Object>& timer);

}  // namespace kernel
