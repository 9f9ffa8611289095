/*
 * Saves the shader and pipeline caches in two stages. SaveShaderCache serialises the dirty parts
 * under cache_mutex on the caller's thread and merges them into the single save_job slot under
 * writer_mutex. CacheWriterMain, started on the first save that has something to write, takes that
 * slot, writes each part through WriteFileAtomic and signals writer_idle; job_pending and
 * writer_busy together tell WaitForWriter when it is quiet. RunCacheSaveTrigger saves from the
 * per-frame path, EndShaderCacheSession saves and waits, StopCacheWriter ends the thread, and
 * ClearShaderCacheByUser waits for the writer before emptying records and deleting files.
 */
#include "gpu/cache/cache_writer.h"

#include "base/log.h"
#include "app/telemetry.h"
#include "gpu/cache/cache_files.h"
#include "gpu/cache/cache_identity.h"
#include "platform/atomic_file/atomic_file.h"
#include "platform/thread/thread.h"

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

namespace gpu {

namespace fs = std::filesystem;

// Moves every part and then empties the source, so the slot that CacheWriterMain takes from holds
// no flags, paths or bytes afterwards and the next merge in SaveShaderCache starts from nothing.
SaveJob& SaveJob::operator=(SaveJob&& other) noexcept {
  // Without this guard a self-move would have its fields wiped by the clears at the end.
  if (this == &other) return *this;
  cache_dir = std::move(other.cache_dir);
  has_shaders = std::exchange(other.has_shaders, false);
  shader_bytes = std::move(other.shader_bytes);
  has_library = std::exchange(other.has_library, false);
  library_path = std::move(other.library_path);
  library_bytes = std::move(other.library_bytes);
  has_meta = std::exchange(other.has_meta, false);
  meta_path = std::move(other.meta_path);
  meta_bytes = std::move(other.meta_bytes);
  // Moved-from strings and vectors are only valid but unspecified; these clears make the source
  // reliably empty.
  other.cache_dir.clear();
  other.shader_bytes.clear();
  other.library_path.clear();
  other.library_bytes.clear();
  other.meta_path.clear();
  other.meta_bytes.clear();
  return *this;
}

namespace {

// A folder that stays unwritable fails every save: say it a few times, not
// every two seconds for the rest of the run.
std::atomic<uint32_t> write_failure_lines{0};

// fetch_add returns the count before the increment, so the first four calls see 0 to 3 and log,
// and every later call stays silent; file and folder failures share one counter.
bool MayLogWriteFailure() { return write_failure_lines.fetch_add(1, std::memory_order_relaxed) < 4; }

}  // namespace

void WriteFileAtomic(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // An empty vector means nothing was serialised, so an existing file is kept rather than replaced
  // by zero bytes.
  if (bytes.empty()) return;
  std::string error;
  if (!platform::ReplaceFileContents(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     &error) &&
      MayLogWriteFailure()) {
    LogPrint(kLogInfo, "d3d12: cache file %s not saved: %s", path.string().c_str(), error.c_str());
  }
}

std::vector<uint8_t> SerializePipelineLibrary(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  // Cleared before any early return, so a library that cannot be serialised is not retried on
  // every trigger; only a new StorePipeline marks it dirty again.
  cache.library_dirty = false;
  if (!cache.library) return {};
  static std::atomic<bool> size_logged{false};
  static std::atomic<bool> failure_logged{false};
  const SIZE_T size = cache.library->GetSerializedSize();
  if (size == 0 || size > kMaxLibrarySize) {
    if (!size_logged.exchange(true)) {
      LogPrint(1, "d3d12: pipeline library serialization empty/oversized (sz=%zu); skipping save",
               static_cast<size_t>(size));
    }
    return {};
  }
  std::vector<uint8_t> library(size);
  const HRESULT result = cache.library->Serialize(library.data(), size);
  if (FAILED(result)) {
    if (!failure_logged.exchange(true)) {
      LogPrint(1, "d3d12: pipeline library Serialize failed (hr=0x%08lX); disabling PSO save",
               static_cast<unsigned long>(result));
    }
    // For these two results the library is released, so later saves stop at the null check above
    // and BuildSkinMaskPso skips library loads and stores; other failures keep it for the next
    // attempt.
    if (result == static_cast<HRESULT>(0x887A0004) || result == E_NOTIMPL) {
      cache.library.Reset();
      cache.library_blob.clear();
    }
    return {};
  }
  const AdapterIds ids{renderer.vendor_id, renderer.device_id, renderer.subsystem_id, renderer.revision};
  return BuildLibraryFile(ids, renderer.driver_tag, library);
}

static void WaitForWriter(ShaderCacheState& cache) {
  std::unique_lock lock(cache.writer_mutex);
  cache.writer_idle.wait(lock, [&] { return !cache.job_pending && !cache.writer_busy; });
}

void SaveShaderCache(D3D12Backend& renderer, bool wait) {
  ShaderCacheState& cache = renderer.cache;
  if (!cache.cache_enabled) return;
  const fs::path cache_dir = cache.cache_dir;
  SaveJob job;
  {
    std::lock_guard lock(cache.cache_mutex);
    if (cache.shaders_dirty) {
      cache.last_change_frame = renderer.frame_counter;
      // The whole pending list is serialised, so each part is a complete file image rather than a
      // delta, which is what lets the merge below replace older bytes outright.
      job.shader_bytes = SerializeShaders(cache.pending_shaders);
      job.has_shaders = true;
      cache.shaders_dirty = false;
    } else if (!cache.library_dirty && !cache.meta_dirty) {
      // Nothing new; the caller may still want the writer idle.
    } else {
      cache.last_change_frame = renderer.frame_counter;
    }
    if (cache.library_dirty) {
      // Empty when serialisation was skipped or failed; has_library then stays false and the file
      // on disk is left alone.
      job.library_bytes = SerializePipelineLibrary(renderer);
      if (!job.library_bytes.empty()) {
        job.has_library = true;
        job.library_path = PsoLibraryPath(renderer);
      }
    }
    if (cache.meta_dirty) {
      const AdapterIds ids{renderer.vendor_id, renderer.device_id, renderer.subsystem_id, renderer.revision};
      // Built while cache_mutex is still held, so no recording can land between serialising the
      // lists and clearing meta_dirty.
      job.meta_bytes = SerializeMeta(ids, cache.source_mappings, cache.pso_keys);
      job.meta_path = PsoMetaPath(renderer);
      job.has_meta = true;
      cache.meta_dirty = false;
    }
  }
  // cache_mutex was released above before writer_mutex is taken, as the state's lock rule
  // requires.
  if (job.has_shaders || job.has_library || job.has_meta) {
    {
      std::lock_guard lock(cache.writer_mutex);
      // Started lazily, and again after StopCacheWriter; writer_stop is reset so the new thread
      // does not return at once.
      if (!cache.writer_thread.joinable()) {
        cache.writer_stop = false;
        cache.writer_thread = std::thread(CacheWriterMain, &renderer);
      }
      // If the writer has not yet taken the previous job, this merges into it: a pending
      // shaders-only job plus a meta-only save becomes one job writing both files.
      SaveJob& slot = cache.save_job;
      slot.cache_dir = cache_dir;
      // Parts this save did not produce keep what the pending job held.
      if (job.has_shaders) {
        slot.has_shaders = true;
        slot.shader_bytes = std::move(job.shader_bytes);
      }
      if (job.has_library) {
        slot.has_library = true;
        slot.library_path = std::move(job.library_path);
        slot.library_bytes = std::move(job.library_bytes);
      }
      if (job.has_meta) {
        slot.has_meta = true;
        slot.meta_path = std::move(job.meta_path);
        slot.meta_bytes = std::move(job.meta_bytes);
      }
      cache.job_pending = true;
    }
    cache.writer_wake.notify_one();
  }
  // Waits even when nothing was posted, so a caller asking to wait also drains an earlier job.
  if (wait) WaitForWriter(cache);
}

void CacheWriterMain(D3D12Backend* renderer) {
  platform::UnpinCurrentThread();
  platform::SetCurrentThreadName("cache writer");
  ShaderCacheState& cache = renderer->cache;
  for (;;) {
    SaveJob job;
    {
      std::unique_lock lock(cache.writer_mutex);
      // writer_stop is checked only while no job is pending, so a job posted before
      // StopCacheWriter is still written before the thread returns.
      while (!cache.job_pending) {
        if (cache.writer_stop) return;
        cache.writer_wake.wait(lock);
      }
      job = std::move(cache.save_job);
      cache.job_pending = false;
      // Set under the same lock that clears job_pending, so WaitForWriter never sees both false
      // while a job is in hand; the writes then run unlocked so new saves can be posted meanwhile.
      cache.writer_busy = true;
    }
    std::error_code ec;
    // create_directories returns false both when the folder exists and on error; only a set error
    // code counts as failure, and the writes are attempted either way.
    if (!fs::create_directories(job.cache_dir, ec) && ec && MayLogWriteFailure()) {
      LogPrint(kLogInfo, "d3d12: cache folder %s cannot be made: %s", job.cache_dir.string().c_str(),
               ec.message().c_str());
    }
    if (job.has_shaders) WriteFileAtomic(job.cache_dir / "shaders.bin", job.shader_bytes);
    if (job.has_library) WriteFileAtomic(job.library_path, job.library_bytes);
    if (job.has_meta) WriteFileAtomic(job.meta_path, job.meta_bytes);
    if (job.has_shaders || job.has_library || job.has_meta) {
      PerfCountCacheWrite(false);
      RefreshDiskBytes(job.cache_dir, renderer->vendor_id, renderer->device_id);
    }
    {
      std::lock_guard lock(cache.writer_mutex);
      cache.writer_busy = false;
    }
    // notify_all, as several callers may wait through WaitForWriter at once.
    cache.writer_idle.notify_all();
  }
}

void StopCacheWriter(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  {
    std::lock_guard lock(cache.writer_mutex);
    // Setting the flag under writer_mutex keeps the writer from checking it and then missing the
    // notify before it waits.
    cache.writer_stop = true;
  }
  cache.writer_wake.notify_all();
  if (cache.writer_thread.joinable()) cache.writer_thread.join();
}

void RunCacheSaveTrigger(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  bool dirty;
  uint64_t last_change;
  {
    std::lock_guard lock(cache.cache_mutex);
    dirty = cache.shaders_dirty || cache.library_dirty || cache.meta_dirty;
    last_change = cache.last_change_frame;
  }
  // Example: with last_change_frame 1000 the earliest save is at frame 1120, and only while
  // PerfCurrentPhase is not 3; otherwise counts refresh on every 60th frame.
  if (cache.cache_enabled && dirty && renderer.frame_counter >= last_change + 120 &&
      PerfCurrentPhase() != static_cast<GamePhase>(3)) {
    SaveShaderCache(renderer, false);
    RefreshCacheCounts(renderer);
  } else if (renderer.frame_counter % 60 == 0) {
    RefreshCacheCounts(renderer);
  }
}

void EndShaderCacheSession(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  if (cache.runtime_phase && !cache.summary_logged) {
    cache.summary_logged = true;
    LogPrint(kLogInfo,
             "d3d12: session shader summary (aot_compiled=%zu, aot_psos=%zu, runtime_compiles=%zu, "
             "runtime_psos=%zu)",
             static_cast<size_t>(cache.aot_compiled), static_cast<size_t>(cache.aot_psos),
             static_cast<size_t>(cache.runtime_compiles), static_cast<size_t>(cache.runtime_psos));
  }
  // Waits so every file is written before the end-of-run step returns.
  SaveShaderCache(renderer, true);
  UpdateCacheStatus(renderer);
}

void ClearShaderCacheByUser(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  // Waiting first lets a posted job finish, so the writer cannot rewrite files after they are
  // deleted below.
  WaitForWriter(cache);
  {
    std::lock_guard lock(cache.cache_mutex);
    // Only the records bound for disk are emptied; shader_map, source_map, pso_map and
    // skin_mask_map keep their objects, so draws go on without recompiling.
    cache.pending_shaders.clear();
    cache.disk_loaded_keys.clear();
    cache.recorded_sources.clear();
    cache.recorded_psos.clear();
    cache.source_mappings.clear();
    cache.pso_keys.clear();
    cache.shaders_dirty = cache.library_dirty = cache.meta_dirty = false;
    cache.library_loaded = false;
    cache.aot_done = false;
    cache.aot_compiled = cache.aot_psos = 0;
    cache.aot_ms = 0.0;
    cache.prewarm_rebuilt = 0;
    cache.prewarm_ms = 0.0;
    cache.library.Reset();
    cache.library_blob.clear();
    if (!cache.cache_dir.empty()) {
      std::error_code ec;
      for (const char* name : {"shaders.bin", "shaders.bin.tmp", "psos.bin", "psos.bin.tmp"}) {
        fs::remove(cache.cache_dir / name, ec);
      }
      // Error-code overloads end the loop on an unreadable folder instead of throwing; rfind at
      // position 0 is a starts-with test.
      for (fs::directory_iterator it(cache.cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("psos_", 0) == 0 || name.rfind("pso_meta_", 0) == 0 ||
            name.rfind("d3d12_aot_stamp_", 0) == 0) {
          std::error_code ignored;
          fs::remove(it->path(), ignored);
        }
      }
    }
    // A fresh empty library lets new pipelines be stored again; if creation fails it stays null
    // and stores are skipped.
    if (cache.cache_enabled && cache.device1 &&
        FAILED(cache.device1->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(cache.library.GetAddressOf())))) {
      cache.library.Reset();
    }
  }
  UpdateCacheStatus(renderer);
  LogPrint(kLogInfo, "d3d12: shader/PSO disk cache cleared by user");
}

}  // namespace gpu
