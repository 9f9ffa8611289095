#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "kernel/objects.h"

// I/O completion ports: a queue of finished requests that guest threads take
// one at a time. The object's signal state counts the queued entries.
namespace kernel {

struct CompletionEntry {
  uint32_t key = 0;
  uint32_t apc_context = 0;
  uint32_t status = 0;
  uint32_t information = 0;
};

class IoCompletion : public Object {
 public:
  IoCompletion() : Object(ObjectKind::IoCompletion) {}

  std::mutex mutex;  // guards queue
  std::condition_variable queued;
  std::deque<CompletionEntry> queue;
  uint32_t concurrency = 0;  // kept as given; not used
};

void PostIoCompletion(IoCompletion& completion, uint32_t key, uint32_t apc_context, uint32_t status,
                      uint32_t information);
// 0 with the first entry, or kStatusTimeout (0x102).
uint32_t RemoveIoCompletion(IoCompletion& completion, CompletionEntry& out, int64_t timeout);

}  // namespace kernel
