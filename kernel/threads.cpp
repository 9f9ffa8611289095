/*
 * Creates guest threads and runs each one on its own detached host thread. CreateGuestThread
 * allocates the guest stack, TLS and blocks and stores the entry routine in a start record.
 * StartThread registers the thread and launches the host thread. RunGuestThread takes the record,
 * waits out any initial suspension and calls the guest entry. A thread_local shared pointer
 * identifies the calling thread for the suspension, APC and exit helpers, which act on that
 * thread. Host workers get the same guest blocks and context, but no start record and no
 * registration.
 */
#include "kernel/threads.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/scheduling.h"
#include "kernel/waits.h"
#include "platform/thread/thread.h"
#include "runtime/dispatch.h"

namespace kernel {
namespace {

// Holds the entry between CreateGuestThread and the thread's first run. With system_routine
// nonzero, that routine is called with start_routine and start_context; otherwise start_routine
// gets start_context alone.
struct ThreadStartRecord {
  uint32_t system_routine;
  uint32_t start_routine;
  uint32_t start_context;
};

// Ids start at 0x10 and step by 4 (0x10, 0x14, 0x18, …). Guest threads and host workers share this
// sequence.
std::atomic<uint32_t> next_thread_id{0x10};
std::mutex start_record_mutex;
// Keyed by the Thread's address. An entry is removed when RunGuestThread consumes it or when
// StartThread fails.
std::map<const Thread*, ThreadStartRecord> start_records;
// Owning reference, so a running thread's object stays alive even after every other holder has
// dropped it.
thread_local std::shared_ptr<Thread> current_thread;

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
uint32_t AlignUp4(uint32_t value) { return (value + 3u) & ~3u; }

// Writes the processor block and thread record of a thread whose stack is set.
bool AllocateThreadBlocks(Thread& thread) {
  thread.kpcr = AllocateSystemMemory(1024, 64);
  thread.kthread = AllocateSystemMemory(512, 64);
  if (thread.kpcr == 0 || thread.kthread == 0) return false;
  // Lowest stack address, written to both blocks; for example, top 0x80000 with size 0x10000 gives
  // 0x70000.
  uint32_t limit = thread.stack_top - thread.stack_size;
  WriteGuestU32(thread.kpcr + 0, 0xFFFFFFFF);
  WriteGuestU32(thread.kpcr + 4, thread.stack_top);
  WriteGuestU32(thread.kpcr + 8, limit);
  WriteGuestU32(thread.kpcr + 24, thread.kpcr);
  WriteGuestU32(thread.kpcr + 28, thread.kpcr);
  WriteGuestU32(thread.kpcr + 32, thread.kpcr + 40);
  WriteGuestU32(thread.kpcr + 40, thread.kthread);
  WriteGuest<uint8_t>(thread.kthread + 0, 6);
  WriteGuest<uint8_t>(thread.kthread + 2, 128);
  WriteGuestU32(thread.kthread + 28, thread.stack_top);
  WriteGuestU32(thread.kthread + 32, limit);
  WriteGuestU32(thread.kthread + 40, thread.tls_base);
  WriteGuestU32(thread.kthread + 300, thread.id);
  return true;
}

void InitContext(X86Context& ctx, const Thread& thread) {
  ctx = X86Context{};
  // The stack begins below the TLS area, aligned down to 16 and then 16 bytes lower: tls_base
  // 0x1234 gives esp 0x1220.
  ctx.esp = (thread.tls_base & ~15u) - 16;
  ctx.tib = thread.kpcr;
  ctx.x87_control = 0x27F;
  ctx.mxcsr = 0x1F80;
}

void RunGuestThread(const std::shared_ptr<Thread>& thread) {
  current_thread = thread;
  thread->host_thread_id = platform::CurrentThreadId();
  PinGuestThread();
  ApplyStartPriority(*thread);
  char name[32];
  std::snprintf(name, sizeof(name), "guest %X", thread->id);
  SetHostThreadName(name);
  X86Context ctx;
  InitContext(ctx, *thread);
  // Points at a local of this frame, so it is valid only while this function runs and is cleared
  // before it returns.
  thread->context = &ctx;
  {
    std::unique_lock lock(thread->mutex);
    // A thread created suspended stops here, before any guest code, until ResumeGuestThread brings
    // the count to zero.
    thread->resume_cv.wait(lock, [&] { return thread->suspend_count.load() < 1; });
  }
  // The entry is erased once taken, so each start record is used at most once.
  ThreadStartRecord record{};
  {
    std::lock_guard lock(start_record_mutex);
    auto it = start_records.find(thread.get());
    if (it != start_records.end()) {
      record = it->second;
      start_records.erase(it);
    }
  }
  LogPrint(kLogDebug, "thread %X starts at %08X (%08X, %08X)", thread->id,
           record.system_routine != 0 ? record.system_routine : record.start_routine,
           record.start_routine, record.start_context);
  uint32_t result;
  if (record.system_routine != 0) {
    const uint32_t args[2] = {record.start_routine, record.start_context};
    result = runtime::CallGuest(ctx, record.system_routine, args, 2);
  } else {
    const uint32_t args[1] = {record.start_context};
    result = runtime::CallGuest(ctx, record.start_routine, args, 1);
  }
  LogPrint(kLogDebug, "thread %X returned %08X", thread->id, result);
  // Unlisted before it is signalled, so whoever its exit wakes no longer
  // finds it among the running threads.
  UnregisterGuestThread(*thread);
  SignalThreadExit(*thread, result);
  thread->context = nullptr;
  // Dropping this reference can release the last owner of the Thread.
  current_thread.reset();
}

}  // namespace

bool AllocateThreadStacks(Thread& thread, uint32_t stack_size, uint32_t tls_size) {
  uint32_t stack = stack_size <= 0x10000 ? 0x10000 : stack_size;
  uint32_t tls = AlignUp4(tls_size);
  // Summed in 64 bits so oversized requests are refused instead of wrapping. For example, stack
  // 0x8000 and TLS 10 become 0x10000 + 12 + 4096 = 0x1100C.
  uint64_t total = uint64_t{stack} + tls + 4096;
  if (total > 0x10000000) return false;
  thread.stack_top = CreateKernelStack(static_cast<uint32_t>(total));
  if (thread.stack_top == 0) return false;
  thread.stack_size = stack;
  // TLS occupies the top bytes of the allocation; stack_size counts only the stack part below it.
  thread.tls_base = thread.stack_top - tls;
  return AllocateThreadBlocks(thread);
}

std::shared_ptr<Thread> CreateGuestThread(uint32_t stack_size, uint32_t tls_size,
                                          uint32_t system_routine, uint32_t start_routine,
                                          uint32_t start_context, bool create_suspended) {
  auto thread = std::make_shared<Thread>();
  thread->id = next_thread_id.fetch_add(4);
  if (!AllocateThreadStacks(*thread, stack_size, tls_size)) {
    LogPrint(kLogError, "threads: no guest memory for thread %X (stack %X, TLS %X)", thread->id,
             stack_size, tls_size);
    return nullptr;
  }
  BindGuestObject(thread, thread->kthread);
  if (create_suspended) thread->suspend_count.store(1);
  std::lock_guard lock(start_record_mutex);
  // Stored under the mutex before the thread is returned, so the host thread that StartThread
  // launches later finds it.
  start_records[thread.get()] = {system_routine, start_routine, start_context};
  return thread;
}

bool LaunchHostThread(std::function<void()> body) {
  return platform::LaunchThread(std::move(body), kHostThreadStackSize);
}

bool StartThread(const std::shared_ptr<Thread>& thread) {
  // Registered before launch so the thread is listed as soon as it can run. A failed launch undoes
  // both the registration and the start record.
  RegisterStartedThread(thread);
  if (LaunchHostThread([thread] { RunGuestThread(thread); })) return true;
  LogPrint(kLogError, "threads: could not start a host thread for guest thread %X", thread->id);
  RemoveStartedThread(*thread);
  std::lock_guard lock(start_record_mutex);
  start_records.erase(thread.get());
  return false;
}

std::shared_ptr<Thread> StartHostThread(const char* name, std::function<void(X86Context&)> body) {
  auto thread = std::make_shared<Thread>();
  thread->id = next_thread_id.fetch_add(4);
  // Same stack + TLS + 4096 layout as AllocateThreadStacks: 0x20000 + 0x100 + 0x1000 = 0x21100.
  thread->stack_top = CreateKernelStack(0x21100);
  if (thread->stack_top == 0) return nullptr;
  thread->stack_size = 0x20000;
  thread->tls_base = thread->stack_top - 256;
  if (!AllocateThreadBlocks(*thread)) return nullptr;
  BindGuestObject(thread, thread->kthread);
  std::string worker_name = name;
  // Unlike RunGuestThread, the worker body takes no start record and does not wait on its suspend
  // count. The name is copied into the lambda so it does not depend on the caller's string.
  bool started = LaunchHostThread([thread, body = std::move(body), worker_name] {
    current_thread = thread;
    SetHostThreadName(worker_name.c_str());
    X86Context ctx;
    InitContext(ctx, *thread);
    thread->context = &ctx;
    body(ctx);
    thread->context = nullptr;
    current_thread.reset();
  });
  if (!started) {
    LogPrint(kLogError, "threads: could not start the host worker \"%s\"", name);
    return nullptr;
  }
  return thread;
}

void TerminateGuestThread(uint32_t exit_status) {
  // Copied to a local so the Thread stays alive while its exit is signalled.
  if (std::shared_ptr<Thread> thread = current_thread) {
    LogPrint(kLogDebug, "thread %X exits with %08X", thread->id, exit_status);
    UnregisterGuestThread(*thread);
    SignalThreadExit(*thread, exit_status);
    thread->context = nullptr;
  }
  current_thread.reset();
  // Unwinds every frame of this thread, the game-code library's included.
  platform::ExitCurrentThread();
}

void SignalThreadExit(Thread& thread, uint32_t exit_status) {
  thread.exit_status = exit_status;
  // Recorded both on the host object and in the guest thread record.
  WriteGuestU32(thread.kthread + 288, exit_status);
  // Mutants this thread still owns would block their waiters for good.
  AbandonMutantsOf(thread.kthread);
  // The mutants are abandoned first; the signal state changes and waiters wake only under the
  // dispatcher mutex.
  std::lock_guard lock(DispatcherMutex());
  SetSignalState(thread, 1);
  WakeAllWaiters();
}

void UnregisterGuestThread(const Thread& thread) { RemoveStartedThread(thread); }

int32_t SuspendGuestThread(Thread& thread) {
  // Returns the old count, so suspending a running thread returns 0 and leaves 1. Another thread
  // keeps running until its own next WaitWhileSuspended call.
  int32_t previous = thread.suspend_count.fetch_add(1);
  if (&thread == CurrentGuestThread()) WaitWhileSuspended();
  return previous;
}

void ResumeGuestThread(Thread& thread) {
  {
    std::lock_guard lock(thread.mutex);
    // Never drops below zero, so extra resumes are ignored. Decrementing under the mutex keeps a
    // waiter from missing it between its check and its wait.
    if (thread.suspend_count.load() > 0) thread.suspend_count.fetch_sub(1);
  }
  thread.resume_cv.notify_all();
}

void WaitWhileSuspended() {
  Thread* thread = CurrentGuestThread();
  // Returns without locking when no guest thread is current here or its count is not positive.
  if (thread == nullptr || thread->suspend_count.load() <= 0) return;
  std::unique_lock lock(thread->mutex);
  thread->resume_cv.wait(lock, [&] { return thread->suspend_count.load() <= 0; });
}

void QueueGuestApc(Thread& thread, uint32_t routine, uint32_t argument1, uint32_t argument2,
                   uint32_t argument3) {
  {
    std::lock_guard lock(thread.mutex);
    thread.apc_queue.push_back({routine, argument1, argument2, argument3});
  }
  // Taken only after the thread mutex is released, so this function never holds both locks at
  // once. Waking every waiter lets an alertable wait of the target thread see the new APC.
  std::lock_guard lock(DispatcherMutex());
  WakeAllWaiters();
}

bool DeliverGuestApcs(Thread& thread) {
  bool any = false;
  std::unique_lock lock(thread.mutex);
  while (!thread.apc_queue.empty()) {
    ApcEntry apc = thread.apc_queue.front();
    thread.apc_queue.pop_front();
    any = true;
    // Unlocked during the guest call so the APC routine can queue more APCs, which this same loop
    // then runs.
    lock.unlock();
    const uint32_t args[3] = {apc.argument1, apc.argument2, apc.argument3};
    // Without a context the entry is dropped, yet it still makes the result true.
    if (thread.context != nullptr) runtime::CallGuest(*thread.context, apc.routine, args, 3);
    lock.lock();
  }
  return any;
}

Thread* CurrentGuestThread() { return current_thread.get(); }
std::shared_ptr<Thread> CurrentGuestThreadRef() { return current_thread; }
std::vector<std::shared_ptr<Thread>> SnapshotGuestThreads() { return StartedThreads(); }

void SetHostThreadName(const char* name) { platform::SetCurrentThreadName(name); }

// A value of 0 or less sleeps 500 µs (500,000 ns); 3 sleeps 3,000 ns.
void SleepMicroseconds(int64_t us) { platform::SleepNanoseconds((us > 0 ? us : 500) * 1000); }

void SleepPrecise(int64_t us) {
  int64_t deadline = SteadyNowNs() + us * 1000;
  for (int64_t now = SteadyNowNs(); now < deadline; now = SteadyNowNs()) {
    // Rounds the remainder up to whole milliseconds, capped at one day, and loops because a sleep
    // can end early. For 1,500 µs the first sleep is 2 ms.
    int64_t ms = std::min<int64_t>((deadline - now + 999999) / 1000000, 86400000);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void SetCurrentGuestThreadForTest(std::shared_ptr<Thread> thread) { current_thread = std::move(thread); }

}  // namespace kernel
