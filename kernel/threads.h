#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/objects.h"
#include "runtime/x86_abi.h"

// Guest threads: one host thread per guest thread, each with its own
// X86Context, guest stack, processor block (KPCR) and thread record
// (KTHREAD); host workers that run guest code for host subsystems; exit,
// cooperative suspension, user APCs and the calling thread's identity.

namespace kernel {

struct ApcEntry {
  uint32_t routine;
  uint32_t argument1;
  uint32_t argument2;
  uint32_t argument3;
};

class Thread : public Object {
 public:
  Thread() : Object(ObjectKind::Thread) {}

  uint32_t id = 0;
  uint32_t kpcr = 0;     // processor block; the guest fs base
  uint32_t kthread = 0;  // thread record; identity as mutant owner
  uint32_t stack_top = 0;
  uint32_t stack_size = 0;
  uint32_t tls_base = 0;
  uint32_t exit_status = 0;
  int32_t priority = 0;
  uint32_t host_thread_id = 0;  // 0 until the thread runs; always 0 for host workers
  std::atomic<int32_t> suspend_count{0};
  std::mutex mutex;  // guards apc_queue and the suspension wait
  std::deque<ApcEntry> apc_queue;
  std::condition_variable resume_cv;
  X86Context* context = nullptr;  // meaningful only while the thread runs
};

constexpr uint64_t kHostThreadStackSize = 0x4000000;  // 64 MB

// Makes a guest thread with its guest memory; the host thread is not started.
// Null when the guest memory for it could not be had.
std::shared_ptr<Thread> CreateGuestThread(uint32_t stack_size, uint32_t tls_size,
                                          uint32_t system_routine, uint32_t start_routine,
                                          uint32_t start_context, bool create_suspended);
bool AllocateThreadStacks(Thread& thread, uint32_t stack_size, uint32_t tls_size);
// Registers the thread and starts its host thread. False when the host
// thread could not be created; the thread is then unregistered again and the
// caller must report the failure to the guest.
bool StartThread(const std::shared_ptr<Thread>& thread);
// A detached host thread with a 64 MB stack; false when none was created.
bool LaunchHostThread(std::function<void()> body);
// A host worker ("dpc", "vertical blank", "dsound") running `body` with a
// guest context of its own. Null when it could not be started.
std::shared_ptr<Thread> StartHostThread(const char* name, std::function<void(X86Context&)> body);

// Ends the calling thread from any depth of guest code; does not return.
[[noreturn]] void TerminateGuestThread(uint32_t exit_status);
void SignalThreadExit(Thread& thread, uint32_t exit_status);
void UnregisterGuestThread(const Thread& thread);

// Returns the count before the call; a thread suspending itself stops at once.
int32_t SuspendGuestThread(Thread& thread);
void ResumeGuestThread(Thread& thread);
// Blocks the calling guest thread while its suspend count is positive.
void WaitWhileSuspended();

void QueueGuestApc(Thread& thread, uint32_t routine, uint32_t argument1, uint32_t argument2,
                   uint32_t argument3);
// Runs the thread's queued APCs on the calling thread (which must be that
// thread); true when any ran.
bool DeliverGuestApcs(Thread& thread);

Thread* CurrentGuestThread();
std::shared_ptr<Thread> CurrentGuestThreadRef();
std::vector<std::shared_ptr<Thread>> SnapshotGuestThreads();

void SetHostThreadName(const char* name);
// Sleeps `us` microseconds; 0 or less sleeps 500.
void SleepMicroseconds(int64_t us);
// Sleeps in whole milliseconds until `us` microseconds have passed.
void SleepPrecise(int64_t us);

// Test hook: makes the calling host thread count as `thread` (null clears).
void SetCurrentGuestThreadForTest(std::shared_ptr<Thread> thread);

}  // namespace kernel
