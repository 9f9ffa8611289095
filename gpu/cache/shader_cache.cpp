/*
 * Compiles HLSL text and creates graphics pipelines, keeping every result for the run in the
 * renderer's cache state. CompileShader looks the text up by a key built from profile, entry and
 * text. A text that fails is remembered as null, and new bytecode is copied into a pending queue
 * under cache_mutex for the disk cache. GetOrCreatePso first asks the pipeline library for the
 * name, else creates the pipeline on the device and stores it back, marking the library dirty.
 * PerfScope and SteadyNowNs time both paths when XBE_PERF is set or telemetry is on.
 */
#include "gpu/cache/shader_cache.h"

#include "base/log.h"
#include "app/telemetry.h"
#include "gpu/shadergen/shader_keys.h"
#include "platform/d3dcompiler/d3dcompiler.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace gpu {

// Only differences between two readings mean anything; the steady clock's epoch is unspecified.
uint64_t SteadyNowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

static bool PerfEnvironmentSet() {
  // Read once, on the first call; later changes to the environment are not seen.
  static const bool set = std::getenv("XBE_PERF") != nullptr;
  return set;
}

PerfScope::PerfScope(double* accumulator)
    : accumulator_(accumulator), enabled_(PerfEnvironmentSet() || PerfTelemetryEnabled()) {
  if (enabled_) start_ns_ = SteadyNowNs();
}

PerfScope::~PerfScope() {
  // For example, 2,500,000 ns elapsed adds 2.5 ms; a null accumulator adds nothing.
  if (enabled_ && accumulator_ != nullptr) *accumulator_ += static_cast<double>(SteadyNowNs() - start_ns_) / 1e6;
}

ID3DBlob* CompileShader(D3D12Backend& renderer, std::string_view text, const char* entry, const char* profile,
                        uint64_t& compile_key) {
  ShaderCacheState& cache = renderer.cache;
  const uint64_t key = CompileKey(profile, entry, text);
  // Written before the lookup, so the caller gets the key on a hit, a new compile and a failure
  // alike.
  compile_key = key;
  if (auto found = cache.shader_map.find(key); found != cache.shader_map.end()) {
    // Erasing the key makes only the first lookup of a disk-loaded shader count as a cache hit.
    if (cache.disk_loaded_keys.erase(key) != 0 && PerfTelemetryEnabled()) PerfCountShaderCacheHit();
    return found->second.Get();
  }

  // Covers the compile, its logging and the queueing below, until the function returns.
  PerfScope scope(&renderer.perf.compile_ms);
  ++renderer.perf.compiles;
  const bool timed = cache.runtime_phase || PerfTelemetryEnabled();
  const uint64_t start = timed ? SteadyNowNs() : 0;

  ComPtr<ID3DBlob> code;
  ComPtr<ID3DBlob> errors;
  const HRESULT result = D3DCompile(text.data(), text.size(), nullptr, nullptr, nullptr, entry, profile, 0, 0,
                                    code.GetAddressOf(), errors.GetAddressOf());
  if (cache.runtime_phase) {
    ++cache.runtime_compiles;
    const double ms = static_cast<double>(SteadyNowNs() - start) / 1e6;
    if (PerfTelemetryEnabled()) PerfAddShaderCompile(ms);
    LogPrint(1, "d3d12: runtime shader compile #%zu (%s %s, hash=%016llX, %.2f ms)",
             static_cast<size_t>(cache.runtime_compiles), profile, entry, static_cast<unsigned long long>(key), ms);
  }
  if (FAILED(result)) {
    std::string message = "?";
    if (errors) {
      message.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
      while (!message.empty() && (message.back() == '\0' || message.back() == '\n')) message.pop_back();
    }
    LogPrint(kLogError, "d3d12: %s compile failed: %s", profile, message.c_str());
    LogPrint(kLogError, "%s", std::string(text).c_str());
    // The null entry makes every later call for this key return null without compiling again.
    cache.shader_map[key] = nullptr;
    return nullptr;
  }

  // The map's ComPtr holds the reference, so the returned raw pointer stays valid while the entry
  // does.
  ID3DBlob* blob = code.Get();
  cache.shader_map[key] = code;
  // Empty blobs are not queued, and the copy is taken under cache_mutex, which also guards the
  // library.
  if (cache.cache_enabled && blob != nullptr && blob->GetBufferSize() > 0) {
    const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
    std::lock_guard lock(cache.cache_mutex);
    cache.pending_shaders.push_back({key, std::vector<uint8_t>(bytes, bytes + blob->GetBufferSize())});
    cache.shaders_dirty = true;
    cache.last_change_frame = renderer.frame_counter;
  }
  return blob;
}

bool GetOrCreatePso(D3D12Backend& renderer, const wchar_t* name, const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
                    ComPtr<ID3D12PipelineState>& slot) {
  ShaderCacheState& cache = renderer.cache;
  if (cache.cache_enabled && cache.library) {
    std::lock_guard lock(cache.cache_mutex);
    slot.Reset();
    // The library is checked again once the lock is held, and the load counts only if it both
    // succeeds and yields a pipeline.
    if (cache.library &&
        SUCCEEDED(cache.library->LoadGraphicsPipeline(name, &desc, IID_PPV_ARGS(slot.ReleaseAndGetAddressOf()))) &&
        slot) {
      if (PerfTelemetryEnabled()) PerfCountPsoCacheHit();
      return true;
    }
    slot.Reset();
  }

  slot.Reset();
  // Unlike shader compiles, pipeline creation is timed only when both the runtime phase and
  // telemetry are on.
  const bool timed = cache.runtime_phase && PerfTelemetryEnabled();
  const uint64_t start = timed ? SteadyNowNs() : 0;
  const HRESULT result =
      renderer.device ? renderer.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(slot.GetAddressOf()))
                      : E_FAIL;
  if (cache.runtime_phase) {
    ++cache.runtime_psos;
    if (timed) PerfAddPsoCreate(static_cast<double>(SteadyNowNs() - start) / 1e6);
  }
  if (FAILED(result) || !slot) {
    slot.Reset();
    return false;
  }
  if (cache.cache_enabled && cache.library) {
    std::lock_guard lock(cache.cache_mutex);
    // Only newly created pipelines are stored; a failed store is ignored and the pipeline is still
    // returned.
    if (cache.library && SUCCEEDED(cache.library->StorePipeline(name, slot.Get()))) {
      cache.library_dirty = true;
      cache.last_change_frame = renderer.frame_counter;
    }
  }
  return true;
}

}  // namespace gpu
