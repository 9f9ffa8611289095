#pragma once

// Run-time shader compile and pipeline creation: every result is kept for
// the run and queued for the disk caches.

#include "gpu/d3d12/d3d12_backend.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace gpu {

// Compiles a text once per renderer. The compile key is written in every
// case; null for a text that does not compile (on this and every later call).
ID3DBlob* CompileShader(D3D12Backend& renderer, std::string_view text, const char* entry, const char* profile,
                        uint64_t& compile_key);

// Loads the named pipeline from the library, else creates it and stores it
// there. The slot's previous pipeline is released first.
bool GetOrCreatePso(D3D12Backend& renderer, const wchar_t* name, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                    ComPtr<ID3D12PipelineState>& slot);

// Adds the elapsed milliseconds to an accumulator when XBE_PERF exists or
// telemetry is on.
class PerfScope {
 public:
  explicit PerfScope(double* accumulator);
  ~PerfScope();
  PerfScope(const PerfScope&) = delete;
  PerfScope& operator=(const PerfScope&) = delete;

 private:
  double* accumulator_;
  bool enabled_;
  uint64_t start_ns_ = 0;
};

uint64_t SteadyNowNs();

}  // namespace gpu
