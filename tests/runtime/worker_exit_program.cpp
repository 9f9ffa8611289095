// Starts one of the program's never-ending host workers the way the program
// does, keeps it busy and returns from main, so that exit() destroys the
// process's objects while the worker runs. Run by
// worker_exit_child_process_test; argv[1] names the worker: "pad ports",
// "dsound" or "timer". Exits 0 unless the worker could not be started (then
// 2) or exit pulled something from under it (a crash, or a sanitizer's
// report in the sanitized build).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/dsound_module.h"
#include "audio/output.h"
#include "audio/voices.h"
#include "input/gamepads.h"
#include "input/xapi_replacements.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"
#include "kernel/objects.h"
#include "kernel/timers.h"
#include "kernel/waits.h"
#include "platform/gamepad/gamepad.h"
#include "runtime/dispatch.h"
#include "tests/support/guest_words.h"
#include "tests/support/wait_for.h"

using test_support::GuestWords;

namespace {

using namespace std::chrono_literals;

// Built before any other object of the program, so destroyed after them
// all. Stands in for a slow end of exit (the leak checker's pass, a large
// program's destructors): the worker gets time to use what exit tore down.
struct LingerAtExit {
  ~LingerAtExit() { std::this_thread::sleep_for(1s); }
};
__attribute__((init_priority(101))) LingerAtExit linger;

template <typename Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::kHangLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The game's device init starts the watcher; a pad in port 0 gives its pump
// a device to compare at every turn, and a clock hook too large for
// std::function's own storage (as a test's may be) lives on the heap.
bool StartPadPorts() {
  unsetenv("XBE_AUTOTEST_SCRIPT");
  if (!kernel::CommitGuestRange(kGamepadDeviceType & ~0xFFFu, 0x1000)) return false;
  platform::gamepad::SetTicksForTest(
      [clock = &SteadyMs, offset = std::array<uint64_t, 4>{}] { return clock() + offset[0]; });
  StartGamepads();
  if (platform::gamepad::AttachVirtualPad({}) == 0) return false;
  if (!GetPadState(0).connected) return false;
  const uint32_t stack_top = kernel::CreateKernelStack(0x10000);
  if (stack_top == 0) return false;
  X86Context ctx{};
  ctx.esp = stack_top - 0x100;
  sub_004CA9D8(ctx, kernel::GetGuestBase());
  return WaitUntil([] { return kernel::ReadGuestU32(kGamepadDeviceType) == 1; });
}

std::atomic<uint64_t> stream_callbacks{0};

void StreamDone(X86Context& ctx, unsigned char*) {
  stream_callbacks.fetch_add(1);
  ctx.esp += 16;
}

// A stream's first voice starts the worker; a burst of finished packets
// keeps it calling back long after main returns.
bool StartDsound() {
  audio::SetAudioOutputOpener([] { return nullptr; });
  const uint32_t callback = runtime::RegisterHostCallback(StreamDone);
  const uint32_t out = GuestWords({0});
  if (!audio::CreateStreamVoice(GuestWords({0, 0, 0, callback, 5, 0}), out)) return false;
  const uint32_t stream = kernel::ReadGuestU32(out);
  {
    std::lock_guard lock(audio::VoiceMutex());
    for (uint32_t packet = 0; packet < (1u << 20); ++packet)
      audio::CompletionQueue().push_back({stream, callback, 5, packet, 0});
  }
  audio::CompletionSignal().notify_all();
  return WaitUntil([] { return stream_callbacks.load() > 0; });
}

// A host thread blocked on an event nobody sets stays a registered wait,
// which a timer firing every millisecond wakes each time.
bool StartTimer() {
  auto event = std::make_shared<kernel::Object>(kernel::ObjectKind::Event);
  std::thread([event] {
    kernel::WaitForObjects({event}, false, kernel::kNoTimeout, false);
  }).detach();
  auto timer = std::make_shared<kernel::Object>(kernel::ObjectKind::Timer);
  if (!WaitUntil([&] {
        std::lock_guard lock(kernel::DispatcherMutex());
        return !event->waiters.empty();
      })) {
    return false;
  }
  kernel::SetTimerObject(timer, -10000, 1, 0, {}, 0, 0);
  return WaitUntil([&] {
    std::lock_guard lock(kernel::DispatcherMutex());
    return timer->signal_state > 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !kernel::ReserveGuestSpace()) return 2;
  kernel::ResetGuestMemoryForTest();
  struct Worker {
    const char* name;
    bool (*start)();
  };
  const Worker workers[] = {{"pad ports", StartPadPorts}, {"dsound", StartDsound}, {"timer", StartTimer}};
  for (const Worker& worker : workers)
    if (std::strcmp(argv[1], worker.name) == 0) return worker.start() ? 0 : 2;
  return 2;
}
