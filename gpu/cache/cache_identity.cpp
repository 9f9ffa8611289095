/*
 * Builds the cache folder's file paths, a 64-bit identity that ties a cache set to the executable
 * digest, backend, depth convention and disc image, and the ahead-of-time stamp that stores that
 * identity per adapter. Status for the UI lives in one published record behind published_mutex.
 * UpdateCacheStatus replaces the record whole, RefreshCacheCounts and RefreshDiskBytes patch
 * single fields, and GetShaderCacheStatus copies it out. When nothing has been published yet
 * (valid is 0), GetShaderCacheStatus falls back to ScanCacheStatus, which reads only file sizes
 * and headers on disk. ScheduleCacheRebuild deletes every backend's cache files and leaves a flag
 * that the next start consumes.
 */
#include "gpu/cache/cache_identity.h"

#include "base/command_line.h"
#include "base/log.h"
#include "files/disc_image.h"
#include "gpu/d3d12/reversed_depth.h"
#include "gpu/shadergen/hash64.h"
#include "gpu/shadergen/shader_keys.h"
#include "platform/atomic_file/atomic_file.h"
#include "platform/hostfile/regular_file.h"
#include "title/game_descriptor.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace gpu {

namespace fs = std::filesystem;

namespace {

// The format must hold one %s exactly when prefix is non-null. Example: ("psos_%04X_%04X.bin",
// nullptr, 0x10DE, 0x2484) gives psos_10DE_2484.bin. snprintf truncates at 96 bytes rather than
// writing past the buffer.
std::string HexName(const char* format, const char* prefix, uint32_t a, uint32_t b) {
  char name[96];
  if (prefix != nullptr) {
    std::snprintf(name, sizeof(name), format, prefix, a, b);
  } else {
    std::snprintf(name, sizeof(name), format, a, b);
  }
  return name;
}

// rfind anchored at position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& name, std::string_view prefix) { return name.rfind(prefix, 0) == 0; }

uint64_t FileSizeOrZero(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  // Missing or unreadable files count as 0 bytes, so disk totals simply leave them out.
  return ec ? 0 : size;
}

// Whole-field copies under a small lock: the UI thread reads while the
// render and writer threads update.
std::mutex published_mutex;
ShaderCacheStatus published;

}  // namespace

// The argument order is reversed relative to CompileKey, which takes profile first and text last.
uint64_t CombineNameHash(std::string_view text, std::string_view entry, std::string_view profile) {
  return CompileKey(profile, entry, text);
}

uint64_t ShaderCacheIdentity(const char* backend) {
  // Raising this number changes every identity, so every existing stamp then fails the identity
  // check in ReadAotStamp.
  const uint32_t version = 4;
  uint64_t h = Hash64(&version, sizeof(version), kShaderSeed);
  h = Hash64(RetailXbeDigest, h);
  if (backend != nullptr) h = Hash64(std::string_view(backend), h);
  // The depth convention is read at call time, so identities computed before and after it changes
  // differ.
  const uint32_t reversed = ReversedDepth.load() ? 1 : 0;
  h = Hash64(&reversed, sizeof(reversed), h);
  // With no disc image open, no volume time is hashed, so the identity differs from the one
  // computed with any image.
  if (const files::DiscImage* image = files::GetDiscImage()) {
    const uint64_t stamp = image->volume_time;
    h = Hash64(&stamp, sizeof(stamp), h);
  }
  return h;
}

fs::path CacheDir() { return ExeDirectory() / "cache"; }
fs::path RebuildFlagPath() { return CacheDir() / "aot_rebuild.flag"; }

fs::path AotStampPath(const char* backend, uint32_t vendor_id, uint32_t device_id) {
  // A null backend falls back to "gpu". For "d3d12" this gives d3d12_aot_stamp_VVVV_DDDD.bin, the
  // name that ScheduleCacheRebuild and DeleteCacheFiles match by prefix.
  return CacheDir() / HexName("%s_aot_stamp_%04X_%04X.bin", backend != nullptr ? backend : "gpu", vendor_id,
                              device_id);
}

fs::path PsoLibraryPath(const D3D12Backend& renderer) {
  // Uses the renderer's cache_dir, which InitShaderCache sets to CacheDir() only when the cache is
  // enabled.
  return renderer.cache.cache_dir / HexName("psos_%04X_%04X.bin", nullptr, renderer.vendor_id, renderer.device_id);
}

fs::path PsoMetaPath(const D3D12Backend& renderer) {
  return renderer.cache.cache_dir /
         HexName("pso_meta_%04X_%04X.bin", nullptr, renderer.vendor_id, renderer.device_id);
}

bool RebuildRequested() {
  std::error_code ec;
  return fs::exists(RebuildFlagPath(), ec);
}

// fs::remove returns false both when there was no flag and when deletion fails, so a failed delete
// reads as no rebuild requested.
bool ConsumeRebuildFlag() {
  std::error_code ec;
  return fs::remove(RebuildFlagPath(), ec);
}

void ScheduleCacheRebuild() {
  const fs::path dir = CacheDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The .tmp names are listed so that a write caught midway is removed as well.
  static constexpr const char* kExact[] = {"shaders.bin", "vk_shaders.bin", "shaders.bin.tmp", "vk_shaders.bin.tmp"};
  static constexpr const char* kPrefixes[] = {"psos_",    "pso_meta_",    "d3d12_aot_stamp_",
                                              "vk_psos_", "vk_pso_meta_", "vk_aot_stamp_"};
  // Iteration stops at the first directory error. Each removal ignores its own error, so one file
  // that cannot be deleted does not stop the rest.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    bool remove = false;
    for (const char* exact : kExact) remove = remove || name == exact;
    for (const char* prefix : kPrefixes) remove = remove || StartsWith(name, prefix);
    std::error_code ignored;
    if (remove) fs::remove(it->path(), ignored);
  }
  // The flag is written after the deletions. RebuildRequested and ConsumeRebuildFlag look only at
  // whether it exists, not at its content.
  std::ofstream flag(RebuildFlagPath(), std::ios::binary | std::ios::trunc);
  if (flag) flag.write("rebuild=1\n", 10);
  LogPrint(kLogInfo, "gpu: scheduled full AOT shader/PSO cache rebuild on next launch");
}

bool ReadAotStamp(const fs::path& path, uint32_t vendor_id, uint32_t device_id, uint32_t subsystem_id,
                  uint32_t revision, uint64_t identity, AotStamp& out) {
  AotStamp stamp;
  size_t got = 0;
  // Reads at most sizeof(AotStamp) bytes. A missing file stays silent; any other failure is
  // logged.
  const platform::FileReadResult read = platform::ReadRegularFileHead(path.string(), &stamp, sizeof(stamp), &got);
  if (read != platform::FileReadResult::kOk && read != platform::FileReadResult::kMissing) {
    LogPrint(kLogInfo, "d3d12: cache file %s ignored: %s", path.string().c_str(), platform::FileReadResultText(read));
  }
  // A short file (fewer than 40 bytes) is rejected the same way as a missing one.
  if (read != platform::FileReadResult::kOk || got != sizeof(stamp)) return false;
  // Every adapter id and the identity must match. On any false return, out is left untouched.
  if (stamp.magic != kAotStampMagic || stamp.version != kAotStampVersion || stamp.vendor_id != vendor_id ||
      stamp.device_id != device_id || stamp.subsystem_id != subsystem_id || stamp.revision != revision ||
      stamp.identity != identity) {
    return false;
  }
  out = stamp;
  return true;
}

bool WriteAotStamp(const fs::path& path, const AotStamp& stamp) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const std::string_view bytes(reinterpret_cast<const char*>(&stamp), sizeof(stamp));
  if (platform::ReplaceFileContents(path, bytes)) return true;
  // Whatever sits at the stamp's path and refuses the rename goes; a stamp
  // that cannot be written makes the next start compile everything again.
  fs::remove(path, ec);
  std::string error;
  // The second attempt asks for an error text, so the log can say why the stamp was not saved.
  if (platform::ReplaceFileContents(path, bytes, &error)) return true;
  LogPrint(kLogInfo, "d3d12: cache file %s not saved: %s", path.string().c_str(), error.c_str());
  return false;
}

// Builds a complete record before taking published_mutex, so the lock covers only the copy.
void UpdateCacheStatus(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  ShaderCacheStatus status;
  status.valid = cache.cache_enabled ? 1 : 0;
  {
    std::lock_guard lock(cache.cache_mutex);
    // Only pending_shaders is read under cache_mutex.
    status.shaders = static_cast<uint32_t>(cache.pending_shaders.size());
  }
  status.pipelines = static_cast<uint32_t>(renderer.builtin_psos.size()) + static_cast<uint32_t>(cache.pso_map.size());
  status.aot_done = cache.aot_done ? 1 : 0;
  status.aot_compiled = static_cast<uint32_t>(cache.aot_compiled);
  status.aot_psos = static_cast<uint32_t>(cache.aot_psos);
  status.aot_ms = cache.aot_ms;
  // disk_bytes stays 0 when the cache is off or no folder was set.
  if (cache.cache_enabled && !cache.cache_dir.empty()) {
    status.disk_bytes = FileSizeOrZero(cache.cache_dir / "shaders.bin") +
                        FileSizeOrZero(PsoLibraryPath(renderer)) + FileSizeOrZero(PsoMetaPath(renderer)) +
                        FileSizeOrZero(AotStampPath("d3d12", renderer.vendor_id, renderer.device_id));
  }
  std::lock_guard lock(published_mutex);
  published = status;
}

// Leaves disk_bytes and the aot fields as they were last published.
void RefreshCacheCounts(D3D12Backend& renderer) {
  ShaderCacheState& cache = renderer.cache;
  uint32_t shaders;
  {
    std::lock_guard lock(cache.cache_mutex);
    shaders = static_cast<uint32_t>(cache.pending_shaders.size());
  }
  const uint32_t pipelines =
      static_cast<uint32_t>(renderer.builtin_psos.size()) + static_cast<uint32_t>(cache.pso_map.size());
  std::lock_guard lock(published_mutex);
  published.shaders = shaders;
  published.pipelines = pipelines;
}

// Repeats the name patterns of PsoLibraryPath, PsoMetaPath and AotStampPath for callers that have
// no renderer. Any change to those patterns must be made here too.
void RefreshDiskBytes(const fs::path& cache_dir, uint32_t vendor_id, uint32_t device_id) {
  const uint64_t bytes = FileSizeOrZero(cache_dir / "shaders.bin") +
                         FileSizeOrZero(cache_dir / HexName("psos_%04X_%04X.bin", nullptr, vendor_id, device_id)) +
                         FileSizeOrZero(cache_dir / HexName("pso_meta_%04X_%04X.bin", nullptr, vendor_id, device_id)) +
                         FileSizeOrZero(cache_dir / HexName("%s_aot_stamp_%04X_%04X.bin", "d3d12", vendor_id,
                                                            device_id));
  std::lock_guard lock(published_mutex);
  published.disk_bytes = bytes;
}

static uint32_t CountShaderRecords(const fs::path& path) {
  // The scan runs for the launcher's status line: it never logs, and a
  // FIFO must not be opened.
  if (platform::CheckRegularFile(path.string()) != platform::FileReadResult::kOk) return 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  uint32_t header[4];
  file.read(reinterpret_cast<char*>(header), sizeof(header));
  // The first two words must equal kShadersMagic and kShadersVersion. The other two header words
  // are not checked here.
  if (file.gcount() != sizeof(header) || header[0] != 0x43534258 || header[1] != 2) return 0;
  uint32_t count = 0;
  uint64_t key;
  // The key comes before each length. Reading the next key after every record means a file that
  // ends right after a record stops the loop cleanly.
  if (!file.read(reinterpret_cast<char*>(&key), sizeof(key))) return 0;
  for (;;) {
    uint32_t length;
    if (!file.read(reinterpret_cast<char*>(&length), sizeof(length))) break;
    // Uses the same bounds as ParseShaders: a length of 0 or above kMaxShaderRecord ends the
    // count.
    if (length == 0 || length > 0x1000000) break;
    if (!file.seekg(length, std::ios::cur)) break;
    ++count;
    if (!file.read(reinterpret_cast<char*>(&key), sizeof(key))) break;
  }
  return count;
}

// Fills the status from files alone. valid is set to 1 even when the folder is missing, so the
// caller sees a zeroed but usable record.
void ScanCacheStatus(ShaderCacheStatus& out) {
  out = ShaderCacheStatus{};
  out.valid = 1;
  out.rebuild_scheduled = RebuildRequested() ? 1 : 0;
  const fs::path dir = CacheDir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  const fs::path shaders = dir / "shaders.bin";
  // The size of shaders.bin sets disk_bytes before the loop, and the loop adds the other files to
  // it. The vk_ files match none of the prefixes below, so they are not counted.
  if (const uintmax_t size = fs::file_size(shaders, ec); !ec) {
    out.disk_bytes = size;
    out.shaders = CountShaderRecords(shaders);
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->path(), entry_ec)) continue;
    const uintmax_t size = fs::file_size(it->path(), entry_ec);
    if (entry_ec) continue;
    const std::string name = it->path().filename().string();
    if (StartsWith(name, "psos_")) {
      out.disk_bytes += size;
    } else if (StartsWith(name, "pso_meta_")) {
      out.disk_bytes += size;
      std::ifstream file(it->path(), std::ios::binary);
      uint32_t header[10];
      // Header words 0 and 1 must equal kMetaMagic and kMetaVersion. Word 8 is taken as a pipeline
      // count, and the largest value across all adapters' files wins.
      if (file.read(reinterpret_cast<char*>(header), sizeof(header)) && header[0] == 0x50534F4D && header[1] == 1) {
        out.pipelines = std::max(out.pipelines, header[8]);
      }
    } else if (StartsWith(name, "d3d12_aot_stamp_")) {
      out.disk_bytes += size;
      std::ifstream file(it->path(), std::ios::binary);
      AotStamp stamp;
      // A stamp with the right magic and version marks AOT as done, whatever adapter or identity
      // it records. Its counts raise shaders and pipelines only when they are larger.
      if (file.read(reinterpret_cast<char*>(&stamp), sizeof(stamp)) && stamp.magic == kAotStampMagic &&
          stamp.version == kAotStampVersion) {
        out.aot_done = 1;
        out.shaders = std::max(out.shaders, stamp.shader_count);
        out.pipelines = std::max(out.pipelines, stamp.pipeline_count);
      }
    }
  }
}

ShaderCacheStatus GetShaderCacheStatus() {
  ShaderCacheStatus status;
  {
    std::lock_guard lock(published_mutex);
    status = published;
  }
  // A published record is used as is, except for rebuild_scheduled, which is rechecked on disk
  // each call because the flag can be set after publishing.
  if (status.valid) {
    status.rebuild_scheduled = IsAotRebuildScheduled() ? 1 : 0;
    return status;
  }
  // Nothing has been published, so the scan overwrites status entirely.
  ScanCacheStatus(status);
  return status;
}

void ScheduleAotRebuild() { ScheduleCacheRebuild(); }

bool IsAotRebuildScheduled() { return RebuildRequested(); }

void ResetPublishedCacheStatus() {
  std::lock_guard lock(published_mutex);
  published = ShaderCacheStatus{};
}

}  // namespace gpu
