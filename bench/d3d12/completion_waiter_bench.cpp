// How soon the completion waiter calls back once a timeline semaphore
// reaches its value (manual time: from the host's signal to the callback),
// alone or beside a second semaphore that stays pending, as a fence and the
// swap chain's timeline do while a frame is in flight. "others_cpu_pct" is
// the processor time of every thread but the benchmark's own, as a share of
// the wall time: the waiter's, as nothing else runs.
#include <benchmark/benchmark.h>

#include "platform/d3d12/d3d12_runtime.h"
#include "platform/d3d12/device.h"

#include <wrl/client.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Microsoft::WRL::ComPtr;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

int64_t Nanoseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t OthersCpuNs() { return Nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - Nanoseconds(CLOCK_THREAD_CPUTIME_ID); }

VkSemaphore Timeline(VkDevice vk) {
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type};
  VkSemaphore semaphore = VK_NULL_HANDLE;
  if (vkCreateSemaphore(vk, &info, nullptr, &semaphore) != VK_SUCCESS) Fail("no semaphore");
  return semaphore;
}

void BM_CompletionLatency(benchmark::State& state) {
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  ComPtr<ID3D12Device> device;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)))) Fail("no device");
  const VkDevice vk = static_cast<d3d12::Device*>(static_cast<ID3D12Device1*>(device.Get()))->vk();
  const VkSemaphore semaphore = Timeline(vk), other = Timeline(vk);
  {
    d3d12::CompletionWaiter waiter(vk);
    if (state.range(0) != 0) waiter.Add(other, 1, [] {});

    std::atomic<int64_t> called_at{0};
    uint64_t value = 0;
    const int64_t wall_start = Nanoseconds(CLOCK_MONOTONIC), others_start = OthersCpuNs();
    for (auto _ : state) {
      called_at = 0;
      waiter.Add(semaphore, ++value, [&] { called_at = Nanoseconds(CLOCK_MONOTONIC); });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the waiter is in its wait by now
      VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
      signal.semaphore = semaphore;
      signal.value = value;
      const int64_t signalled_at = Nanoseconds(CLOCK_MONOTONIC);
      vkSignalSemaphore(vk, &signal);
      while (called_at == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      state.SetIterationTime(static_cast<double>(called_at - signalled_at) * 1e-9);
    }
    state.counters["others_cpu_pct"] =
        100.0 * static_cast<double>(OthersCpuNs() - others_start) /
        static_cast<double>(Nanoseconds(CLOCK_MONOTONIC) - wall_start);

    VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    signal.semaphore = other;
    signal.value = 1;
    vkSignalSemaphore(vk, &signal);
  }
  vkDestroySemaphore(vk, semaphore, nullptr);
  vkDestroySemaphore(vk, other, nullptr);
}
BENCHMARK(BM_CompletionLatency)->ArgName("beside_pending")->Arg(0)->Arg(1)->Iterations(200)->UseManualTime()->Unit(
    benchmark::kMicrosecond);

}  // namespace
