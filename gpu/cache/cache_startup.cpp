/*
 * Brings the disk cache up when a D3D12 renderer starts. InitShaderCache runs the steps in order:
 * the user opt-out check, removal of stale temporaries, the rebuild flag, shaders.bin into
 * shader_map, the pipeline library, and finally the metadata file. The metadata's source mappings
 * and pipeline keys drive a multi-threaded prewarm. The prewarm depends on the earlier steps,
 * because it resolves keys to blobs already in shader_map and first tries LoadGraphicsPipeline on
 * the library. Built-in pipelines are warmed last, either when the cache is off or when their
 * shaders came from disk.
 */
#include "gpu/cache/cache_startup.h"

#include "base/command_line.h"
#include "base/log.h"
#include "app/telemetry.h"
#include "builder/compile_jobs.h"
#include "gpu/cache/cache_identity.h"
#include "gpu/cache/pipeline_lookup.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/builtin_pipelines.h"
#include "platform/atomic_file/atomic_file.h"
#include "platform/d3dcompiler/d3dcompiler.h"
#include "platform/d3dcompiler/shader_container.h"
#include "platform/hostfile/regular_file.h"
#include "platform/thread/thread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>

namespace gpu {

namespace fs = std::filesystem;

namespace {

// A missing file is the usual first start; anything else that cannot be
// read (a folder, a FIFO, no permission) is said and treated as missing.
bool ReadCacheFile(const fs::path& path, std::vector<uint8_t>& out) {
  const platform::FileReadResult result = platform::ReadRegularFile(path.string(), out);
  if (result != platform::FileReadResult::kOk && result != platform::FileReadResult::kMissing) {
    LogPrint(kLogInfo, "d3d12: cache file %s ignored: %s", path.string().c_str(),
             platform::FileReadResultText(result));
  }
  return result == platform::FileReadResult::kOk;
}

// Deletes only this backend's files (never the vk_ ones), and unlike ScheduleCacheRebuild it
// writes no flag. The psos_ prefix also covers any library temporaries.
void DeleteCacheFiles(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / "shaders.bin", ec);
  fs::remove(dir / "shaders.bin.tmp", ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("psos_", 0) == 0 || name.rfind("pso_meta_", 0) == 0 || name.rfind("d3d12_aot_stamp_", 0) == 0) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

AdapterIds RendererIds(const D3D12Backend& renderer) {
  // The field order matches AdapterIds: vendor, device, subsystem, revision.
  return {renderer.vendor_id, renderer.device_id, renderer.subsystem_id, renderer.revision};
}

}  // namespace

bool ShaderCacheDisabledByUser() {
  const char* value = std::getenv("XBE_NO_SHADER_CACHE");
  // Only a value that parses as a nonzero integer disables the cache. "0" or non-numeric text such
  // as "yes" leaves it on, and the command line is then checked.
  if (value != nullptr && value[0] != 0 && std::strtol(value, nullptr, 10) != 0) return true;
  // Matches the option as a substring anywhere in the raw command line.
  return RawCommandLine().find(u"--no-shader-cache") != WideString::npos;
}

size_t LoadShadersFile(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  std::vector<uint8_t> bytes;
  // Returns the number of records kept. Returns 0 when the file is absent or unreadable.
  if (!ReadCacheFile(cache.cache_dir / "shaders.bin", bytes)) return 0;
  std::vector<PendingShader> records = ParseShaders(bytes);
  size_t loaded = 0;
  size_t damaged = 0;
  // cache_mutex guards shader_map, disk_loaded_keys and pending_shaders for the whole insertion
  // loop.
  std::lock_guard lock(cache.cache_mutex);
  for (PendingShader& record : records) {
    // A damaged record would fail every pipeline made from it, run after
    // run: drop it, so the shader is compiled again and the file rewritten.
    if (!d3dcompiler::ShaderContainerIntact(record.bytes.data(), record.bytes.size())) {
      ++damaged;
      continue;
    }
    ComPtr<ID3DBlob> blob;
    // A record whose blob cannot be created is dropped without counting as damaged, so it alone
    // does not mark the file dirty.
    if (FAILED(D3DCreateBlob(record.bytes.size(), blob.GetAddressOf())) || !blob) continue;
    std::memcpy(blob->GetBufferPointer(), record.bytes.data(), record.bytes.size());
    // A repeated compile key overwrites the map entry, while both records stay in pending_shaders.
    cache.shader_map[record.compile_key] = blob;
    cache.disk_loaded_keys.insert(record.compile_key);
    cache.pending_shaders.push_back(std::move(record));
    ++loaded;
  }
  if (damaged > 0) {
    LogPrint(kLogInfo, "d3d12: shaders.bin: %zu damaged records dropped; they are compiled again", damaged);
    // Setting shaders_dirty with the current frame makes the file due for rewriting without the
    // dropped records.
    cache.shaders_dirty = true;
    cache.last_change_frame = renderer.frame_counter;
  }
  return loaded;
}

void LoadPipelineLibrary(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  const fs::path path = PsoLibraryPath(renderer);
  LibraryHeader header{};
  size_t got = 0;
  // Reads only the 32-byte header first, so the payload size is known and checked before any large
  // allocation.
  const platform::FileReadResult read = platform::ReadRegularFileHead(path.string(), &header, sizeof(header), &got);
  if (read != platform::FileReadResult::kOk && read != platform::FileReadResult::kMissing) {
    // Not a file of ours to delete (a folder, a FIFO): run with a fresh library.
    LogPrint(kLogInfo, "d3d12: cache file %s ignored: %s", path.string().c_str(), platform::FileReadResultText(read));
  } else if (read == platform::FileReadResult::kOk) {
    // A file shorter than the header counts as invalid, not as a read error.
    const bool complete = got == sizeof(header);
    const bool valid = complete && LibraryHeaderValid(header, RendererIds(renderer));
    std::error_code size_error;
    // The driver tags are compared only for a header that is otherwise valid. Then validity
    // decides, and finally the real file length is checked against header.size.
    if (valid && DriverTagsConflict(header.driver_tag, renderer.driver_tag)) {
      LogPrint(kLogInfo, "d3d12: GPU driver updated (tag 0x%08X -> 0x%08X); invalidating stale PSO cache %s",
               header.driver_tag, renderer.driver_tag, path.string().c_str());
    } else if (!valid) {
      LogPrint(kLogInfo, "d3d12: discarding incompatible PSO cache %s; rebuilding cleanly", path.string().c_str());
    } else if (fs::file_size(path, size_error) - kLibraryHeaderSize < header.size || size_error) {
      // Cut short: checked before the buffer is sized from the header.
    } else {
      std::vector<uint8_t>& blob = cache.library_blob;
      // Reads header and payload in one call, then drops the header bytes, so library_blob holds
      // exactly the bytes given to CreatePipelineLibrary. The blob is kept in cache because the
      // D3D12 pipeline library uses the caller's buffer for as long as it lives.
      blob.resize(kLibraryHeaderSize + header.size);
      if (platform::ReadRegularFileHead(path.string(), blob.data(), blob.size(), &got) !=
              platform::FileReadResult::kOk ||
          got != blob.size()) {
        blob.clear();
      } else {
        blob.erase(blob.begin(), blob.begin() + kLibraryHeaderSize);
        cache.library.Reset();
        const HRESULT created = cache.device1->CreatePipelineLibrary(blob.data(), blob.size(),
                                                                     IID_PPV_ARGS(cache.library.GetAddressOf()));
        if (FAILED(created) || !cache.library) {
          LogPrint(kLogInfo, "d3d12: discarding stale PSO cache %s (hr=0x%08lX); rebuilding cleanly",
                   path.string().c_str(), static_cast<unsigned long>(created));
          cache.library.Reset();
          blob.clear();
        } else {
          cache.library_loaded = true;
        }
      }
    }
    // Within the readable-file branch, every outcome that did not load deletes the file, so a
    // stale, short or rejected library is not tried again on the next start.
    if (!cache.library_loaded) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  // Reached with no file, an unreadable one, or a rejected one. An empty library is created to
  // store new pipelines into. If that fails, library stays null and the prewarm compiles without
  // it.
  if (!cache.library) {
    const HRESULT result = cache.device1->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(cache.library.GetAddressOf()));
    if (FAILED(result)) {
      cache.library.Reset();
      LogPrint(kLogInfo, "d3d12: CreatePipelineLibrary unavailable (hr=0x%08lX)", static_cast<unsigned long>(result));
    }
  }
}

std::optional<PipelineMeta> ReadPipelineMetaFile(const D3D12Backend& renderer) {
  const fs::path path = PsoMetaPath(renderer);
  // The header caps the counts, so a usable file is never larger than this.
  const uint64_t largest = kMetaHeaderSize + (16 + sizeof(PsoKey)) * uint64_t{kMaxMetaRecords};
  std::vector<uint8_t> bytes;
  // With the 184-byte PsoKey the cap is 40 + 200 × 65536 = 13,107,240 bytes. A larger file comes
  // back kTooLarge and is skipped silently, like a missing one.
  const platform::FileReadResult result = platform::ReadRegularFile(path.string(), bytes, largest);
  if (result == platform::FileReadResult::kMissing || result == platform::FileReadResult::kTooLarge) {
    return std::nullopt;
  }
  if (result != platform::FileReadResult::kOk) {
    LogPrint(kLogInfo, "d3d12: cache file %s ignored: %s", path.string().c_str(),
             platform::FileReadResultText(result));
    return std::nullopt;
  }
  // A file shorter than the header goes no further. ParseMeta also checks that the size is exact.
  if (bytes.size() < kMetaHeaderSize) return std::nullopt;
  return ParseMeta(bytes);
}

void DescribeBuildItem(const D3D12Backend& renderer, const PsoBuildItem& item,
                       D3D12_INPUT_ELEMENT_DESC (&elements)[16], D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
  desc = D3D12_GRAPHICS_PIPELINE_STATE_DESC{};
  // InputLayout points into the caller's elements array, so that array must outlive desc.
  // BuildInputLayout supplies the element count.
  desc.InputLayout = {elements, BuildInputLayout(item.key, elements)};
  BuildPsoDesc(renderer.root_signature.Get(), item.key, item.vs, item.ps, desc);
  if (item.gs != nullptr) ApplyGeometryShader(desc, item.gs);
}

// Each worker claims the next index from the shared atomic until all items are taken, so no item
// is built twice. A worker writes only its own results slot, so those writes need no lock.
void PrewarmWorker(PrewarmContext context) {
  const std::vector<PsoBuildItem>& items = *context.items;
  D3D12Backend& renderer = *context.renderer;
  for (;;) {
    const uint64_t i = context.next->fetch_add(1);
    if (i >= items.size()) return;
    D3D12_INPUT_ELEMENT_DESC elements[16];
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc;
    DescribeBuildItem(renderer, items[i], elements, desc);
    // The name is derived from the pipeline key hash. StorePipeline in RestoreAndPrewarm uses the
    // same name, so a later load finds it.
    const std::wstring name = DrawPipelineName(items[i].pso_key);
    PrewarmResult& result = (*context.results)[i];
    if (ID3D12PipelineLibrary* library = renderer.cache.library.Get()) {
      ComPtr<ID3D12PipelineState> pso;
      // A library load sets hit and skips compilation. Otherwise the pipeline is compiled and sets
      // miss. A failed compile leaves both flags 0 and an empty pipeline, which the caller skips.
      if (SUCCEEDED(library->LoadGraphicsPipeline(name.c_str(), &desc, IID_PPV_ARGS(pso.GetAddressOf()))) && pso) {
        result.pipeline = pso;
        result.hit = 1;
        continue;
      }
    }
    ComPtr<ID3D12PipelineState> pso;
    if (SUCCEEDED(renderer.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(pso.GetAddressOf()))) && pso) {
      result.pipeline = pso;
      result.miss = 1;
    }
  }
}

void WarmBuiltinPipelines(D3D12Backend& renderer) {
  // Creates the fixed built-in pipelines and the skin-mask pixel shader up front, each with the
  // arguments shown.
  CreateBlitPipeline(renderer, DXGI_FORMAT_B8G8R8A8_UNORM, false);
  CreateBlitPipeline(renderer, DXGI_FORMAT_B8G8R8A8_UNORM, true);
  CreateClearPipeline(renderer, DXGI_FORMAT_B8G8R8A8_UNORM, 7);
  CreateClearPipeline(renderer, DXGI_FORMAT_B8G8R8A8_UNORM, 15);
  CreateDepthCopyPipeline(renderer);
  CompileSkinMaskPixelShader(renderer);
}

static void RestoreAndPrewarm(D3D12Backend& renderer, const PipelineMeta& meta) {
  ShaderCacheState& cache = renderer.cache;
  const auto start = std::chrono::steady_clock::now();
  size_t restored = 0;
  {
    std::lock_guard lock(cache.cache_mutex);
    // A mapping is restored only when its compiled shader is already in shader_map.
    // recorded_sources keeps source_mappings free of duplicates, so each source is listed once
    // when the metadata is written again.
    for (const SourceMapping& mapping : meta.mappings) {
      auto blob = cache.shader_map.find(mapping.compile_key);
      if (blob == cache.shader_map.end() || !blob->second) continue;
      cache.source_map[mapping.source_key] = mapping.compile_key;
      if (cache.recorded_sources.insert(mapping.source_key).second) {
        AppendSourceMapping(cache.source_mappings, mapping);
      }
      ++restored;
    }
  }

  ID3DBlob* point_gs = nullptr;
  ID3DBlob* sprite_gs = nullptr;
  bool want_point = false;
  bool want_sprite = false;
  // Only topology 0 keys need a geometry shader, and spr picks which of the two. Each geometry
  // shader is fetched only if some key needs it.
  for (const PsoKey& key : meta.keys) {
    if (key.topo != 0) continue;
    (key.spr == 0 ? want_point : want_sprite) = true;
  }
  if (want_point) point_gs = PointSpriteGeometryShader(renderer, 0);
  if (want_sprite) sprite_gs = PointSpriteGeometryShader(renderer, 1);

  std::vector<PsoBuildItem> items;
  items.reserve(meta.keys.size());
  std::unordered_set<uint64_t> listed;
  auto blob_of = [&](uint64_t key) -> ID3DBlob* {
    auto found = cache.shader_map.find(key);
    return found == cache.shader_map.end() ? nullptr : found->second.Get();
  };
  for (const PsoKey& key : meta.keys) {
    const uint64_t h = HashPsoKey(key);
    // Skips keys whose pipeline already exists and hashes that repeat within the file.
    if (cache.pso_map.count(h) != 0 || listed.count(h) != 0) continue;
    ID3DBlob* vs = blob_of(key.vs);
    ID3DBlob* ps = blob_of(key.ps);
    if (vs == nullptr || ps == nullptr) continue;
    ID3DBlob* gs = key.topo == 0 ? (key.spr == 0 ? point_gs : sprite_gs) : nullptr;
    // A topology 0 key whose geometry shader could not be obtained is not prewarmed.
    if (key.topo == 0 && gs == nullptr) continue;
    listed.insert(h);
    items.push_back({h, key, vs, ps, gs});
  }
  if (items.empty()) {
    LogPrint(kLogInfo, "d3d12: metadata restored (%zu src mappings, 0 PSOs to prewarm)", restored);
    return;
  }

  std::vector<PrewarmResult> results(items.size());
  std::atomic<uint64_t> next{0};
  const uint32_t jobs = std::max<uint32_t>(RecommendedCompileJobs(), 1);
  // Uses at most 4 threads with a loaded library and 12 without, never more than the recommended
  // job count or the item count. For example, 3 items with 8 jobs and no library gives 3 threads.
  const uint32_t threads =
      static_cast<uint32_t>(std::min<size_t>({cache.library_loaded ? 4u : 12u, jobs, items.size()}));
  const PrewarmContext context{&next, &items, &renderer, &results};
  std::vector<std::thread> workers;
  // The calling thread acts as worker 0, so t starts at 1. Each extra thread calls
  // UnpinCurrentThread before working.
  for (uint32_t t = 1; t < threads; ++t) {
    workers.emplace_back([context] {
      platform::UnpinCurrentThread();
      PrewarmWorker(context);
    });
  }
  PrewarmWorker(context);
  for (std::thread& worker : workers) worker.join();

  size_t hits = 0;
  size_t misses = 0;
  // Results are merged on this thread after every worker has joined, in item order.
  for (size_t i = 0; i < items.size(); ++i) {
    if (!results[i].pipeline) continue;
    const PsoBuildItem& item = items[i];
    cache.pso_map[item.pso_key] = results[i].pipeline;
    {
      std::lock_guard lock(cache.cache_mutex);
      // recorded_psos keeps pso_keys unique for the metadata file.
      if (cache.recorded_psos.insert(item.pso_key).second) cache.pso_keys.push_back(item.key);
    }
    if (results[i].hit) {
      ++hits;
      if (PerfTelemetryEnabled()) PerfCountPsoCacheHit();
    } else if (results[i].miss) {
      ++misses;
      std::lock_guard lock(cache.cache_mutex);
      // Only compiled (miss) pipelines are stored back, since hits already came from the library.
      // A successful store marks the library dirty.
      if (cache.library &&
          SUCCEEDED(cache.library->StorePipeline(DrawPipelineName(item.pso_key).c_str(), results[i].pipeline.Get()))) {
        cache.library_dirty = true;
        cache.last_change_frame = renderer.frame_counter;
      }
    }
    if (WantsSkinMask(item.key)) BuildSkinMaskPso(renderer, item.key, item.vs);
  }

  const double ms = ElapsedMs(start);
  std::lock_guard lock(cache.cache_mutex);
  // Without a loaded library, every miss belongs to a new library, so it is marked dirty and the
  // rebuild count and time are kept.
  if (misses > 0 && !cache.library_loaded) {
    cache.library_dirty = true;
    cache.last_change_frame = renderer.frame_counter;
    cache.prewarm_rebuilt = misses;
    cache.prewarm_ms = ms;
  }
  // A file whose adapter ids differ from this renderer's (for example a different subsystem or
  // revision under the same file name) is marked for rewriting, but only when there is something
  // to write.
  if (!(meta.ids == RendererIds(renderer)) && (!cache.source_mappings.empty() || !cache.pso_keys.empty())) {
    cache.meta_dirty = true;
    cache.last_change_frame = renderer.frame_counter;
  }
  PerfSetBootPrewarm(ms, static_cast<uint32_t>(hits + misses));
  LogPrint(kLogInfo, "d3d12: startup prewarm done in %.1f ms (src=%zu, psos=%zu/%zu, hits=%zu, misses=%zu, threads=%u)",
           ms, restored, hits + misses, items.size(), hits, misses, threads);
}

void InitShaderCache(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  cache.cache_enabled = !ShaderCacheDisabledByUser();
  PerfSetShaderCacheEnabled(cache.cache_enabled);
  if (!cache.cache_enabled) {
    LogPrint(kLogInfo, "d3d12: shader/PSO disk cache disabled (--no-shader-cache)");
    // With the cache off, the built-ins are still created, just with no disk blobs behind them.
    if (renderer.device && renderer.root_signature) WarmBuiltinPipelines(renderer);
    UpdateCacheStatus(renderer);
    return;
  }

  cache.cache_dir = CacheDir();
  // Temporaries of a writer that was killed mid-write would stay for ever.
  platform::RemoveStaleTemporaries(cache.cache_dir);
  // The flag clears this backend's files before any of them is read.
  if (ConsumeRebuildFlag()) {
    DeleteCacheFiles(cache.cache_dir);
    LogPrint(kLogInfo, "d3d12: scheduled AOT shader cache rebuild triggered");
  }
  const size_t loaded = LoadShadersFile(renderer);

  // Both are reset so a repeated init starts without a library. device1 is the newer device
  // interface that CreatePipelineLibrary needs; without it no library is loaded or created.
  cache.library_loaded = false;
  cache.device1.Reset();
  if (renderer.device && SUCCEEDED(renderer.device.As(&cache.device1))) LoadPipelineLibrary(renderer);
  LogPrint(kLogInfo, "d3d12: cache initialized (shaders_loaded=%zu, pso_library_loaded=%s, pso_file=%s)", loaded,
           cache.library_loaded ? "true" : "false", PsoLibraryPath(renderer).string().c_str());

  // The prewarm runs only after both the shaders and the library are in place.
  if (std::optional<PipelineMeta> meta = ReadPipelineMetaFile(renderer)) RestoreAndPrewarm(renderer, *meta);

  // Compile keys of the blit vertex shader and the depth-copy pixel shader. Built-ins are warmed
  // here only when both blobs are already in shader_map.
  const uint64_t blit = CombineNameHash(BlitShaderText(), "vs", "vs_5_0");
  const uint64_t depth_copy = CombineNameHash(DepthCopyShaderText(), "psmain", "ps_5_0");
  auto has_blob = [&](uint64_t key) {
    auto found = cache.shader_map.find(key);
    return found != cache.shader_map.end() && found->second;
  };
  if (has_blob(blit) && has_blob(depth_copy) && renderer.device && renderer.root_signature) {
    WarmBuiltinPipelines(renderer);
  }
  UpdateCacheStatus(renderer);
}

}  // namespace gpu
