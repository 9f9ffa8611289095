#pragma once

// The renderer's shader and pipeline cache fields. One set per renderer,
// empty at construction; every map value holds one reference.

#include "gpu/cache/pso_key.h"

#include <wsl/winadapter.h>
#include <directx/d3d12.h>
#include <dxguids/dxguids.h>
#include <wrl/client.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace gpu {

using Microsoft::WRL::ComPtr;

class D3D12Backend;

// Draws and presents one progress frame of the ahead-of-time compile with
// the counts done, total, shaders done, shaders total, pipelines done and
// pipelines total.
using AotProgressFrame = void (*)(D3D12Backend& renderer, const char* phase, uint32_t done, uint32_t total,
                                  uint32_t shaders_done, uint32_t shaders_total, uint32_t pipelines_done,
                                  uint32_t pipelines_total);

struct SourceMapping {
  uint64_t source_key;
  uint64_t compile_key;
};
static_assert(sizeof(SourceMapping) == 16);

struct PendingShader {
  uint64_t compile_key = 0;
  std::vector<uint8_t> bytes;
};

// One job slot of the cache writer. Moving it leaves the source empty.
struct SaveJob {
  std::filesystem::path cache_dir;
  bool has_shaders = false;
  std::vector<uint8_t> shader_bytes;
  bool has_library = false;
  std::filesystem::path library_path;
  std::vector<uint8_t> library_bytes;
  bool has_meta = false;
  std::filesystem::path meta_path;
  std::vector<uint8_t> meta_bytes;

  SaveJob() = default;
  SaveJob(SaveJob&& other) noexcept { *this = std::move(other); }
  SaveJob& operator=(SaveJob&& other) noexcept;
};

struct ShaderCacheState {
  bool cache_enabled = false;
  std::filesystem::path cache_dir;
  std::mutex cache_mutex;

  std::unordered_map<uint64_t, ComPtr<ID3DBlob>> shader_map;
  std::unordered_set<uint64_t> disk_loaded_keys;
  std::vector<PendingShader> pending_shaders;

  std::unordered_map<uint64_t, uint64_t> source_map;
  std::unordered_set<uint64_t> recorded_sources;
  std::vector<SourceMapping> source_mappings;

  std::unordered_map<uint64_t, ComPtr<ID3D12PipelineState>> pso_map;
  std::unordered_set<uint64_t> recorded_psos;
  std::vector<PsoKey> pso_keys;
  std::unordered_map<uint64_t, ComPtr<ID3D12PipelineState>> skin_mask_map;

  ComPtr<ID3D12Device1> device1;
  ComPtr<ID3D12PipelineLibrary> library;
  std::vector<uint8_t> library_blob;
  bool library_loaded = false;

  bool shaders_dirty = false;
  bool library_dirty = false;
  bool meta_dirty = false;
  uint64_t last_change_frame = 0;

  bool runtime_phase = false;
  uint64_t runtime_compiles = 0;
  uint64_t runtime_psos = 0;
  bool summary_logged = false;

  bool aot_done = false;
  uint64_t aot_compiled = 0;
  uint64_t aot_psos = 0;
  double aot_ms = 0.0;
  uint64_t prewarm_rebuilt = 0;
  double prewarm_ms = 0.0;
  // Set by the renderer once it can draw a frame of its own; until then the
  // compile runs without a progress card.
  AotProgressFrame progress_frame = nullptr;

  // The cache writer. cache_mutex is never held while writer_mutex is taken.
  std::mutex writer_mutex;
  std::condition_variable writer_wake;
  std::condition_variable writer_idle;
  std::thread writer_thread;
  bool writer_stop = false;
  bool job_pending = false;
  bool writer_busy = false;
  SaveJob save_job;
};

}  // namespace gpu
