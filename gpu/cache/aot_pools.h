#pragma once

// The ahead-of-time compile's two short-lived thread pools. A coordinator
// thread starts the other workers, works itself, joins them and raises the
// done flag; workers only fill their item's slot.

#include "gpu/cache/aot_types.h"
#include "gpu/cache/cache_startup.h"
#include "gpu/d3d12/d3d12_backend.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace gpu {

struct CompilePoolArgs {
  std::atomic<uint64_t>* next;
  const std::vector<uint64_t>* order;
  const AotScanResult* scan;
  std::vector<ComPtr<ID3DBlob>>* slots;
  std::atomic<uint32_t>* progress;
  const uint32_t* workers;
  std::atomic<bool>* done;
};

struct PsoPoolArgs {
  std::atomic<uint64_t>* next;
  const std::vector<PsoBuildItem>* items;
  D3D12Backend* renderer;
  std::vector<ComPtr<ID3D12PipelineState>>* slots;
  std::atomic<uint32_t>* progress;
  const uint32_t* workers;
  std::atomic<bool>* done;
};

// Threads per pool for a machine reporting `hardware_threads`: 2 below 3,
// at most 16.
uint32_t PoolThreadCount(uint32_t hardware_threads);

// Coordinator bodies; they take ownership of the heap record.
void ParallelCompile(CompilePoolArgs* args);
void ParallelBuildPsos(PsoPoolArgs* args);

}  // namespace gpu
