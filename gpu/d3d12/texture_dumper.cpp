/*
 * Keeps the render-thread half of the texture dump and replacement features. Update mirrors three
 * settings each frame, watches the replacement folder and, after a quiet period, rebuilds an index
 * from hash to file. HashTexture keys eligible guest textures. Dump converts textures not yet seen
 * and not replaced, then queues a write job. Take queues a pack load on the first request and
 * later hands the decoded image over. DumperLocal is touched only here on the render thread, while
 * the request, result and dumped sets live in DumperShared under its mutex. The index stays empty,
 * so nothing is replaced, until Update has built it.
 */
#include "gpu/d3d12/texture_dumper.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <span>
#include <unordered_map>

#include "base/command_line.h"
#include "base/log.h"
#include "app/settings.h"
#include "gpu/d3d12/texel_decode.h"
#include "gpu/d3d12/texture_dumper_state.h"
#include "gpu/d3d12/texture_names.h"
#include "gpu/shadergen/shader_keys.h"
#include "platform/dir_watch/dir_watch.h"

namespace gpu::texturedumper {
namespace {

// Re-indexing waits until the folder has been quiet this long (0.5 s), so copying many files leads
// to one rescan rather than one per file event.
constexpr uint64_t kQuietNs = 500'000'000;
// While no watch is open, Update tries to open one on its first call and then on every 120th call.
constexpr uint32_t kWatchRetryFrames = 120;

// Render thread only.
struct DumperLocal {
  bool custom_textures = false;
  bool dump_textures = false;
  uint32_t dump_format = 0;  // 1 DDS, 0 PNG
  // Starts at 1 and is bumped by Update once per settings change or re-index, even when both
  // happen in the same frame.
  uint32_t generation = 1;
  std::filesystem::path replacement_folder;
  std::filesystem::path dumps_folder;
  // Replacement files keyed by the hash parsed from their names; Rescan rebuilds it wholesale.
  std::unordered_map<uint64_t, std::filesystem::path> index;
  platform::DirectoryWatch* watch = nullptr;
  // Counts Update calls made without a watch; only multiples of kWatchRetryFrames try to open one.
  uint32_t watch_retries = 0;
  bool rescan_pending = false;
  uint64_t last_change = 0;
};

DumperLocal& Local() {
  static DumperLocal local;
  return local;
}

uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// DXT kinds keep their block data under the codes texture_image.cpp names kFormatBc1 to
// kFormatBc3; every other kind is written under the code it names kFormatBgra.
uint32_t HostFormatOfKind(uint32_t kind) {
  switch (kind) {
    case kKindDxt1: return 71;
    case kKindDxt3: return 74;
    case kKindDxt5: return 77;
    default: return 87;
  }
}

// Case-insensitive, so "A.DDS" and "b.Png" both count.
bool IsPackFile(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".dds" || ext == ".png";
}

// Empties the index, skips files whose names yield hash 0, then under the shared lock bumps
// load_epoch and drops every pending request and loaded result, so Take queues fresh loads from
// the new files.
void Rescan(DumperLocal& local) {
  local.rescan_pending = false;
  local.index.clear();
  std::error_code ec;
  // A directory error ends the walk early and keeps what was found so far.
  for (std::filesystem::recursive_directory_iterator it(local.replacement_folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || !IsPackFile(it->path())) continue;
    const uint64_t hash = ReplacementHash(it->path().filename().string());
    if (hash != 0) local.index.emplace(hash, it->path());  // the first file found wins
  }
  LogPrint(kLogInfo, "texture pack: %zu images in %s", local.index.size(), local.replacement_folder.string().c_str());
  DumperShared& shared = Shared();
  std::lock_guard lock(shared.mutex);
  ++shared.load_epoch;
  shared.requested.clear();
  shared.loaded.clear();
}

}  // namespace

DumperShared& Shared() {
  // Never destroyed: the worker still waits on its condition variable at
  // exit, and destroying one with a waiter blocks.
  static DumperShared* const shared = new DumperShared;
  return *shared;
}

bool Update() {
  DumperLocal& local = Local();
  const Settings& settings = GetSettings();
  bool changed = false;
  // Any change to the three settings recomputes the folders and clears the dumped set, so every
  // texture can be dumped again in the new format.
  if (settings.custom_textures != local.custom_textures || settings.dump_textures != local.dump_textures ||
      settings.texture_dump_format != local.dump_format) {
    local.custom_textures = settings.custom_textures;
    local.dump_textures = settings.dump_textures;
    local.dump_format = settings.texture_dump_format;
    const std::filesystem::path textures = ExeDirectory() / "textures";
    local.replacement_folder = textures / "replacement";
    if (local.dump_textures) {
      local.dumps_folder = textures / "dumps";
      // The error code keeps create_directories from throwing; a failure is not reported here.
      std::error_code ec;
      std::filesystem::create_directories(local.dumps_folder, ec);
      std::filesystem::create_directories(local.replacement_folder, ec);
      LogPrint(kLogInfo, "texture dump: %s into %s", local.dump_format == 1 ? "DDS" : "PNG",
               local.dumps_folder.string().c_str());
    }
    DumperShared& shared = Shared();
    std::lock_guard lock(shared.mutex);
    shared.dumped.clear();
    changed = true;
  }
  // With replacements off, no watch is polled or opened and the index is left as is; PackActive
  // and Take still report nothing because they check the flag.
  if (!local.custom_textures) {
    if (changed) ++local.generation;
    return false;
  }

  const uint64_t now = NowNs();
  if (local.watch != nullptr) {
    bool signalled = false;
    if (!platform::PollDirectoryWatch(local.watch, &signalled)) {
      platform::CloseDirectoryWatch(local.watch);
      local.watch = nullptr;
    } else if (signalled) {
      local.rescan_pending = true;
      local.last_change = now;
    }
  } else if (local.watch_retries++ % kWatchRetryFrames == 0) {
    local.watch = platform::OpenDirectoryWatch(local.replacement_folder.string());
    if (local.watch != nullptr) {
      local.rescan_pending = true;
      local.last_change = 0;  // the first index is built at once
    }
  }
  // Each new signal moves last_change forward, so the rescan runs only once 0.5 s pass with no
  // further signal.
  if (local.rescan_pending && now - local.last_change >= kQuietNs) {
    Rescan(local);
    ++local.generation;
    return true;
  }
  if (changed) ++local.generation;
  return false;
}

uint32_t Generation() { return Local().generation; }

bool PackActive() { return !Local().index.empty() && Local().custom_textures; }

uint64_t HashTexture(const TextureDesc& desc, const FormatInfo& info, const unsigned char* data,
                     const unsigned int* palette) {
  const DumperLocal& local = Local();
  if (!((PackActive()) || local.dump_textures)) return 0;
  // kind > kKindDxt5 rejects the depth and unknown kinds; colour formats and the three DXT kinds
  // pass. Only level 0 is hashed, so textures that differ only in lower mips share a key.
  if (desc.cube || desc.depth > 1 || desc.linear || info.kind > kKindDxt5 || data == nullptr) return 0;
  return TextureDumpKey(desc.format, desc.width, desc.height,
                        std::span<const uint8_t>(data, LevelByteSize(desc, 0)),
                        reinterpret_cast<const uint8_t*>(palette));
}

void Dump(uint64_t hash, const TextureDesc& desc, const unsigned char* data, const unsigned int* palette) {
  DumperLocal& local = Local();
  // Textures already in the pack are never dumped. The dumped set, checked and filled under the
  // lock, limits each hash to one job until the settings change.
  if (hash == 0 || !local.dump_textures || local.index.count(hash) != 0) return;
  {
    DumperShared& shared = Shared();
    std::lock_guard lock(shared.mutex);
    if (!shared.dumped.insert(hash).second) return;
  }
  const FormatInfo& info = GetFormatInfo(desc.format);
  DumpWriteJob job;
  job.path = local.dumps_folder / DumpFileName(desc.width, desc.height, hash, info.name, local.dump_format == 1);
  job.dds = local.dump_format == 1;
  job.format = HostFormatOfKind(info.kind);
  job.width = desc.width;
  job.height = desc.height;
  const size_t bytes = TextureByteSize(desc);
  // The first level that ConvertLevel rejects ends the loop, and the job is still submitted with
  // the levels converted so far.
  for (uint32_t level = 0; level < desc.levels; ++level) {
    ImageLevel out;
    if (!ConvertLevel(desc, level, 0, data, bytes, palette, out.bytes, out.row_pitch)) break;
    job.levels.push_back(std::move(out));
  }
  Submit(std::move(job));
}

Lookup Take(uint64_t hash, Image& out) {
  DumperLocal& local = Local();
  // The path stays valid while the job is built, because only Rescan changes the index and it also
  // runs on the render thread.
  const auto found = local.index.find(hash);
  if (found == local.index.end() || !local.custom_textures) return kNotAvailable;
  DumperShared& shared = Shared();
  uint32_t epoch;
  {
    std::lock_guard lock(shared.mutex);
    if (auto loaded = shared.loaded.find(hash); loaded != shared.loaded.end()) {
      if (!loaded->second.ok) return kNotAvailable;  // stays failed until the next re-index
      out = std::move(loaded->second.image);
      // The result is erased but the hash stays in requested, so the hash is not queued again
      // until Rescan or ResetForTest clears both sets.
      shared.loaded.erase(loaded);
      return kReady;
    }
    // Only the first request for a hash queues a load; later calls before the result arrives
    // return kLoading.
    if (!shared.requested.insert(hash).second) return kLoading;
    epoch = shared.load_epoch;
  }
  Submit(PackLoadJob{hash, found->second, epoch});
  return kLoading;
}

void ResetForTest() {
  DumperLocal& local = Local();
  platform::CloseDirectoryWatch(local.watch);
  // Assigning a fresh struct restores generation 1, zero retries and all flags off, so the next
  // Update sees the current settings as a change.
  local = DumperLocal{};
  DumperShared& shared = Shared();
  std::lock_guard lock(shared.mutex);
  ++shared.load_epoch;
  shared.requested.clear();
  shared.loaded.clear();
  shared.dumped.clear();
}

}  // namespace gpu::texturedumper
