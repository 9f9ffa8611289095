/*
 * Runs submitted jobs one at a time, in submission order, on a single detached background thread.
 * Submit starts that thread on its first call, queues each job under the shared mutex and wakes
 * the worker, which pops jobs from the front.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "gpu/d3d12/texture_dumper.h"
#include "gpu/d3d12/texture_dumper_state.h"
#include "platform/thread/thread.h"

namespace gpu::texturedumper {
namespace {

// Ends only with the process; queued jobs are abandoned at exit.
void WorkerMain() {
  platform::UnpinCurrentThread();
  platform::SetCurrentThreadName("texture io");
  DumperShared& shared = Shared();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(shared.mutex);
      shared.wake.wait(lock, [&] { return !shared.jobs.empty(); });
      job = std::move(shared.jobs.front());
      shared.jobs.pop_front();
    }
    // Runs unlocked, so Submit never waits for a running job.
    job();
  }
}

}  // namespace

void Submit(std::function<void()> job) {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(WorkerMain).detach(); });
  DumperShared& shared = Shared();
  {
    std::lock_guard lock(shared.mutex);
    shared.jobs.push_back(std::move(job));
  }
  shared.wake.notify_one();
}

}  // namespace gpu::texturedumper
