/*
 * Precompiles shaders and pipelines ahead of time at start-up and records how many exist, so the
 * next start can skip the work. RunAotCompile first compares a stamp file against the loaded
 * cache's shader and pipeline counts, and stops early when nothing would be added. Otherwise it
 * scans shader sources, queues the built-in shaders, compiles the uncached ones on a pool thread
 * and merges the results into renderer.cache. It then creates the built-in pipelines and builds
 * pipelines from the scanned seeds on a second pool. It finishes by writing the stamp and saving
 * the cache. Pools write only to their own slots; merging happens after join, with cache_mutex
 * guarding the pending lists, recorded sets and library.
 */
#include "gpu/cache/aot_compile.h"

#include "base/log.h"
#include "app/telemetry.h"
#include "gpu/cache/aot_pools.h"
#include "gpu/cache/aot_scan.h"
#include "gpu/cache/cache_files.h"
#include "gpu/cache/cache_identity.h"
#include "gpu/cache/cache_writer.h"
#include "gpu/cache/pipeline_lookup.h"
#include "gpu/d3d12/builtin_pipelines.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <unordered_set>

namespace gpu {

namespace {

// The count of the fixed built-in pipeline list in RunAotCompile. It is added to the progress
// totals before those pipelines are built.
constexpr uint32_t kBuiltinPipelineCount = 5;
// The value PsoKeyFromSeed stores in rt_format for every seed that has a colour target.
constexpr uint32_t kB8G8R8A8 = 87;

// Polls a pool's done flag every 20 ms, drawing a progress frame each time.
template <typename Draw>
void WaitForPool(std::atomic<bool>& done, Draw draw) {
  // If the pool finishes between the load and the sleep, one more 20 ms wait and frame follow
  // before the loop ends. The caller joins the thread afterwards.
  while (!done.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    draw();
  }
}

// Returns a non-owning pointer, or null for an absent key. Callers use this null both as "not
// cached" and as "failed to compile".
ID3DBlob* BlobOf(const ShaderCacheState& cache, uint64_t key) {
  auto found = cache.shader_map.find(key);
  return found == cache.shader_map.end() ? nullptr : found->second.Get();
}

// Records a job's source key under its compile key; the caller holds no lock.
void MapSource(D3D12Backend& renderer, const ShaderJob& job) {
  // source_map is written outside the lock. cache_mutex guards only the recorded set and the
  // mapping list that is saved to the metadata file.
  ShaderCacheState& cache = renderer.cache;
  cache.source_map[job.source_key] = job.compile_key;
  std::lock_guard lock(cache.cache_mutex);
  // The recorded set means each source key is appended once, even though MapSource can run twice
  // for one job: once in the cached pass and again after compilation.
  if (cache.recorded_sources.insert(job.source_key).second) {
    AppendSourceMapping(cache.source_mappings, {job.source_key, job.compile_key});
    cache.meta_dirty = true;
  }
}

}  // namespace

void QueueAotShaderJob(AotScanResult& result, const std::string& text, const char* entry, const char* profile) {
  // Jobs are deduplicated by this hash of text, entry and profile. The last field is 1 only for
  // the ps_5_0 profile, so gs_5_0 and vs_5_0 jobs get 0.
  const uint64_t key = CombineNameHash(text, entry, profile);
  for (const ShaderJob& job : result.jobs) {
    if (job.compile_key == key) return;
  }
  result.jobs.push_back(
      {key, 0, text, entry, profile, static_cast<uint8_t>(std::strcmp(profile, "ps_5_0") == 0 ? 1 : 0)});
}

void DrawAotProgress(D3D12Backend& renderer, const char* phase, uint32_t done, uint32_t total, uint32_t shaders_done,
                     uint32_t shaders_total, uint32_t pipelines_done, uint32_t pipelines_total) {
  // Does nothing when no progress callback is installed.
  if (renderer.cache.progress_frame != nullptr) {
    renderer.cache.progress_frame(renderer, phase, done, total, shaders_done, shaders_total, pipelines_done,
                                  pipelines_total);
  }
}

PsoKey PsoKeyFromSeed(const PsoSeed& seed) {
  PsoKey key;
  // Clearing the whole key first means its bytes, padding included, depend only on the seed fields
  // copied below.
  std::memset(&key, 0, sizeof(key));
  key.vs = seed.vs_key;
  key.ps = seed.ps_key;
  key.regs = seed.input_mask;
  key.topo = seed.topology;
  key.rt = seed.colour_format;
  key.ds = seed.depth_format;
  std::memcpy(key.attr, seed.attributes, sizeof(key.attr));
  key.blend = seed.blend_enable;
  key.blend_src = seed.blend_src;
  key.blend_dst = seed.blend_dst;
  key.blend_op = seed.blend_op;
  key.wm = seed.write_mask;
  key.z_enable = seed.depth_enable;
  key.z_write = seed.depth_write;
  key.z_func = seed.depth_func;
  key.sten = seed.stencil_enable;
  key.sten_func = seed.stencil_func;
  key.sten_read_mask = seed.stencil_read_mask;
  key.sten_write_mask = seed.stencil_write_mask;
  key.sten_fail = seed.stencil_fail;
  key.sten_zfail = seed.stencil_depth_fail;
  key.sten_pass = seed.stencil_pass;
  key.cull = seed.cull;
  key.ccw = seed.front_ccw;
  key.fill = seed.fill;
  key.depth_bias = seed.depth_bias;
  // Copies the float's bit pattern unchanged, whatever slope_bias's declared type is.
  std::memcpy(&key.slope_bias, &seed.slope_bias, sizeof(float));
  // A zero colour_format means no colour target, and rt_format stays 0.
  key.rt_format = seed.colour_format != 0 ? kB8G8R8A8 : 0;
  key.spr = seed.sprite_variant;
  return key;
}

void RunAotCompile(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  if (!cache.cache_enabled) return;
  const auto start = std::chrono::steady_clock::now();
  const uint64_t identity = ShaderCacheIdentity("d3d12");
  const std::filesystem::path stamp_path = AotStampPath("d3d12", renderer.vendor_id, renderer.device_id);

  AotStamp stamp{};
  // The stamp is checked against the adapter's four ids and the cache identity. Any mismatch or
  // read failure leaves stamp_ok false and forces the full path.
  const bool stamp_ok = ReadAotStamp(stamp_path, renderer.vendor_id, renderer.device_id, renderer.subsystem_id,
                                     renderer.revision, identity, stamp);
  const size_t pipelines_now = renderer.builtin_psos.size() + cache.pso_map.size();
  // Takes the fast path only when the loaded cache has at least the recorded counts, and any
  // library was loaded or has unsaved entries. For example, a stamp of 120 shaders with 118 loaded
  // forces a full pass.
  if (stamp_ok && !cache.shader_map.empty() && cache.shader_map.size() >= stamp.shader_count &&
      pipelines_now >= stamp.pipeline_count &&
      (!cache.library || cache.library_loaded || cache.library_dirty)) {
    if (cache.shaders_dirty || cache.library_dirty || cache.meta_dirty) SaveShaderCache(renderer, false);
    // Reports pipelines rebuilt by the prewarm plus the built-ins. For example, 30 rebuilt and 5
    // built-ins give 35, while 0 rebuilt gives 0.
    const size_t built = cache.prewarm_rebuilt == 0 ? 0 : cache.prewarm_rebuilt + renderer.builtin_psos.size();
    cache.aot_compiled = 0;
    cache.aot_psos = built;
    cache.aot_done = true;
    cache.aot_ms = ElapsedMs(start) + cache.prewarm_ms;
    UpdateCacheStatus(renderer);
    LogPrint(kLogInfo,
             "d3d12: AOT precompile done in %.1f ms (scanned_vs=0, compiled_shaders=0, cached_shaders=%zu, "
             "psos_built=%zu, total_shaders=%zu, total_psos=%zu, threads=0, aot_cached=true)",
             cache.aot_ms, cache.shader_map.size(), built, cache.shader_map.size(), pipelines_now);
    return;
  }

  AotScanResult scan;
  // Built-in shaders are queued after the scan, and QueueAotShaderJob skips any whose key is
  // already present.
  ScanAotSources(scan, "d3d12");
  QueueAotShaderJob(scan, BlitShaderText(), "vs", "vs_5_0");
  QueueAotShaderJob(scan, BlitShaderText(), "psmain", "ps_5_0");
  QueueAotShaderJob(scan, ClearShaderText(), "vs", "vs_5_0");
  QueueAotShaderJob(scan, ClearShaderText(), "psmain", "ps_5_0");
  QueueAotShaderJob(scan, DepthCopyShaderText(), "vs", "vs_5_0");
  QueueAotShaderJob(scan, DepthCopyShaderText(), "psmain", "ps_5_0");
  QueueAotShaderJob(scan, PixelPassShaderText(), "psmain", "ps_5_0");
  QueueAotShaderJob(scan, PointSpriteShaderText(), "main", "gs_5_0");
  QueueAotShaderJob(scan, PatchedSpriteShaderText(), "main", "gs_5_0");

  size_t cached = 0;
  std::vector<uint64_t> compile_list;
  std::unordered_set<uint64_t> listed;
  // Cached jobs are counted and get their source mapped now. Uncached ones enter compile_list once
  // per compile key, as indices into scan.jobs.
  for (size_t i = 0; i < scan.jobs.size(); ++i) {
    const ShaderJob& job = scan.jobs[i];
    if (BlobOf(cache, job.compile_key) != nullptr) {
      ++cached;
      if (job.source_key != 0) MapSource(renderer, job);
    } else if (listed.insert(job.compile_key).second) {
      compile_list.push_back(i);
    }
  }

  const uint32_t threads = PoolThreadCount(std::thread::hardware_concurrency());
  const uint32_t compile_count = static_cast<uint32_t>(compile_list.size());
  // Every seed counts toward the totals even though some are skipped later. For example, 40 seeds
  // and 12 compiles give pipelines_total 45 and overall_total 57.
  const uint32_t pipelines_total = static_cast<uint32_t>(scan.seeds.size()) + kBuiltinPipelineCount;
  const uint32_t overall_total = pipelines_total + compile_count;

  size_t compiled = 0;
  if (!compile_list.empty()) {
    // One result slot per compile_list entry. An empty slot after join means that compile produced
    // nothing.
    std::vector<ComPtr<ID3DBlob>> slots(compile_list.size());
    std::atomic<uint64_t> next{0};
    std::atomic<uint32_t> progress{0};
    std::atomic<bool> done{false};
    const uint32_t workers = std::min<uint32_t>(threads, compile_count);
    // The args point at locals of this block, so the thread must be joined before the block ends.
    std::thread pool(ParallelCompile,
                     new CompilePoolArgs{&next, &compile_list, &scan, &slots, &progress, &workers, &done});
    DrawAotProgress(renderer, "Compiling NV2A Shaders", 0, overall_total, 0, compile_count, 0, pipelines_total);
    WaitForPool(done, [&] {
      const uint32_t now = progress.load();
      DrawAotProgress(renderer, "Compiling NV2A Shaders", now, overall_total, now, compile_count, 0, pipelines_total);
    });
    pool.join();
    // Merging happens on this thread after join, so shader_map is written without the lock. The
    // pending bytes and the dirty flag are updated under cache_mutex.
    for (size_t i = 0; i < slots.size(); ++i) {
      if (!slots[i]) continue;
      const ShaderJob& job = scan.jobs[compile_list[i]];
      ID3DBlob* blob = slots[i].Get();
      cache.shader_map[job.compile_key] = slots[i];
      const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
      std::lock_guard lock(cache.cache_mutex);
      cache.pending_shaders.push_back({job.compile_key, std::vector<uint8_t>(bytes, bytes + blob->GetBufferSize())});
      cache.shaders_dirty = true;
      ++compiled;
    }
    // A second mapping pass reaches jobs that share a compile key with another job. Only one index
    // per key was compiled, so the other jobs' sources get mapped here.
    for (const ShaderJob& job : scan.jobs) {
      if (job.source_key != 0 && BlobOf(cache, job.compile_key) != nullptr) MapSource(renderer, job);
    }
  }

  uint32_t pipeline_progress = 0;
  size_t built = 0;
  // Each built-in pipeline advances progress even if creation returned null. Only non-null results
  // count as built.
  for (ID3D12PipelineState* pso : {CreateBlitPipeline(renderer, DXGI_FORMAT_B8G8R8A8_UNORM, false),
                                   CreateBlitPipeline(renderer, DXGI_FORMAT_B8G8R8A8_UNORM, true),
                                   CreateClearPipeline(renderer, DXGI_FORMAT_B8G8R8A8_UNORM, 7),
                                   CreateClearPipeline(renderer, DXGI_FORMAT_B8G8R8A8_UNORM, 15),
                                   CreateDepthCopyPipeline(renderer)}) {
    ++pipeline_progress;
    if (pso != nullptr) ++built;
  }

  // Looked up after compilation, so either shader is null if it was neither cached nor compiled.
  ID3DBlob* point_gs = BlobOf(cache, CombineNameHash(PointSpriteShaderText(), "main", "gs_5_0"));
  ID3DBlob* sprite_gs = BlobOf(cache, CombineNameHash(PatchedSpriteShaderText(), "main", "gs_5_0"));
  std::vector<PsoBuildItem> items;
  std::unordered_set<uint64_t> seeded;
  // A seed is skipped if a shader is missing, or its hash is already in pso_map or repeated in
  // this scan. It is also skipped if it is topology 0 without its geometry shader: sprite_variant
  // 0 needs the point shader, any other value the patched one.
  for (const PsoSeed& seed : scan.seeds) {
    ID3DBlob* vs = BlobOf(cache, seed.vs_key);
    ID3DBlob* ps = BlobOf(cache, seed.ps_key);
    if (vs == nullptr || ps == nullptr) continue;
    const PsoKey key = PsoKeyFromSeed(seed);
    const uint64_t h = HashPsoKey(key);
    if (cache.pso_map.count(h) != 0 || !seeded.insert(h).second) continue;
    ID3DBlob* gs = nullptr;
    if (seed.topology == 0) {
      gs = seed.sprite_variant == 0 ? point_gs : sprite_gs;
      if (gs == nullptr) continue;
    }
    items.push_back({h, key, vs, ps, gs});
  }

  uint32_t pool_progress = 0;
  if (!items.empty()) {
    std::vector<ComPtr<ID3D12PipelineState>> slots(items.size());
    std::atomic<uint64_t> next{0};
    std::atomic<uint32_t> progress{0};
    std::atomic<bool> done{false};
    const uint32_t item_count = static_cast<uint32_t>(items.size());
    const uint32_t workers = std::min<uint32_t>(threads, item_count);
    std::thread pool(ParallelBuildPsos,
                     new PsoPoolArgs{&next, &items, &renderer, &slots, &progress, &workers, &done});
    WaitForPool(done, [&] {
      // Adds the built-in count so the bar continues from where the built-ins left it.
      const uint32_t now = progress.load() + pipeline_progress;
      DrawAotProgress(renderer, "Building GPU Pipelines", now + compile_count,
                      item_count + compile_count + kBuiltinPipelineCount, compile_count, compile_count, now,
                      item_count + kBuiltinPipelineCount);
    });
    pool.join();
    pool_progress = progress.load();
    // A pipeline whose StorePipeline call fails stays in pso_map but leaves library_dirty
    // unchanged.
    for (size_t i = 0; i < items.size(); ++i) {
      if (!slots[i]) continue;
      const PsoBuildItem& item = items[i];
      cache.pso_map[item.pso_key] = slots[i];
      {
        std::lock_guard lock(cache.cache_mutex);
        if (cache.recorded_psos.insert(item.pso_key).second) {
          cache.pso_keys.push_back(item.key);
          cache.meta_dirty = true;
        }
        if (cache.library &&
            SUCCEEDED(cache.library->StorePipeline(DrawPipelineName(item.pso_key).c_str(), slots[i].Get()))) {
          cache.library_dirty = true;
        }
      }
      // An extra pipeline for keys that WantsSkinMask accepts, built on this thread from the
      // item's vertex shader.
      if (WantsSkinMask(item.key)) BuildSkinMaskPso(renderer, item.key, item.vs);
      ++built;
    }
  }
  pipeline_progress += pool_progress;

  // The finalizing frame is drawn only when this run compiled or built something.
  if (compiled > 0 || built > 0) {
    DrawAotProgress(renderer, "Finalizing Shader Cache", overall_total, overall_total, compile_count, compile_count,
                    pipeline_progress, pipelines_total);
  }
  cache.aot_compiled = compiled;
  // Unlike the fast path, prewarm_rebuilt is added even when it is zero, and built already
  // includes the non-null built-ins.
  cache.aot_psos = cache.prewarm_rebuilt + built;
  cache.aot_done = true;
  cache.aot_ms = ElapsedMs(start) + cache.prewarm_ms;

  const size_t total_psos = renderer.builtin_psos.size() + cache.pso_map.size();
  // These are the counts the next start compares against: the shader_map size, and the built-ins
  // plus pso_map.
  const AotStamp written{kAotStampMagic,
                         kAotStampVersion,
                         renderer.vendor_id,
                         renderer.device_id,
                         renderer.subsystem_id,
                         renderer.revision,
                         static_cast<uint32_t>(cache.shader_map.size()),
                         static_cast<uint32_t>(total_psos),
                         identity};
  WriteAotStamp(stamp_path, written);
  SaveShaderCache(renderer, false);
  UpdateCacheStatus(renderer);
  PerfSetBootPrewarm(cache.aot_ms, static_cast<uint32_t>(built));
  LogPrint(kLogInfo,
           "d3d12: AOT precompile done in %.1f ms (scanned_vs=%u, compiled_shaders=%zu, cached_shaders=%zu, "
           "psos_built=%zu, total_shaders=%zu, total_psos=%zu, threads=%u, aot_cached=false)",
           cache.aot_ms, scan.vertex_programs, compiled, cached, built, cache.shader_map.size(), total_psos, threads);
}

}  // namespace gpu
