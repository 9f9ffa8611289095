#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Read-only access to an Xbox XDVDFS disc image. The whole directory tree is
// read when the image is opened; file bytes are read through the image's
// block cache (disc_cache.h).
namespace files {

constexpr uint32_t kSectorSize = 2048;
constexpr uint64_t kVolumeDescriptorOffset = 0x10000;
// Game partition of a whole-disc (Redump-style) image.
constexpr uint64_t kWholeDiscPartitionOffset = 0x18300000;
constexpr uint32_t kMaxDirectoryTableBytes = 16u * 1024 * 1024;
constexpr int kMaxDirectoryDepth = 32;
// Bounds on what one image may make us hold: a real game has a few thousand
// entries and a few MiB of tables; a crafted image must not exhaust memory.
constexpr size_t kMaxDiscEntries = 1u << 18;
constexpr uint64_t kMaxDiscTableBytesTotal = 128ull * 1024 * 1024;

inline constexpr char kXboxMediaMagic[] = "MICROSOFT*XBOX*MEDIA";
// OpenDiscImage's error texts.
inline constexpr char kDiscCannotOpen[] = "cannot open the file";
inline constexpr char kDiscNoXboxImage[] = "no Xbox disc image";
inline constexpr char kDiscFoldersUnreadable[] = "its folders cannot be read";

struct DiscEntry {
  std::string name;  // as stored on the disc
  uint64_t offset = 0;  // sector * 2048 + partition offset
  uint32_t size = 0;
  bool is_directory = false;
  std::vector<DiscEntry> children;  // sorted by CompareDiscNames
};

struct DiscCacheSet;

struct DiscImage {
  DiscImage();
  ~DiscImage();  // CloseDiscImage
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;

  int file;  // platform::kInvalidHostFile when not open
  std::string path;  // UTF-8 host path
  uint64_t size = 0;  // 0 when unknown: reads are not clamped
  uint64_t partition_offset = 0;
  uint64_t volume_time = 0;  // FILETIME units
  DiscEntry root;
  std::unique_ptr<DiscCacheSet[]> cache;
  // Lines per cache set (disc_cache.h); 0: the full cache.
  int cache_lines = 0;
  // Tells images apart for the per-thread read state even when one is
  // allocated where an earlier one was.
  uint64_t serial = 0;
};

// `cache_lines`: lines per set of the block cache an open makes; 0 for the
// full cache (32 MiB), fewer for an image read once.
std::unique_ptr<DiscImage> NewDiscImage(int cache_lines = 0);

// Opens (or reopens) the image. On failure `error` holds kDiscCannotOpen,
// kDiscNoXboxImage or kDiscFoldersUnreadable.
bool OpenDiscImage(DiscImage& image, const std::string& path, std::string& error);
void CloseDiscImage(DiscImage& image);

// Bytes copied from an absolute image offset, through the cache (disc_cache.cpp).
uint32_t ReadDiscAt(DiscImage& image, uint64_t offset, void* destination, uint32_t count);
// One host read, no cache.
uint32_t ReadOverlapped(DiscImage& image, uint64_t offset, void* destination, uint32_t count);

bool ParseDiscDirectory(DiscImage& image, DiscEntry& directory, int depth);

// Walks components from the root: "" and "." are skipped, ".." goes up but
// never above the root, names match without regard to letter case.
const DiscEntry* LookupDiscPath(const DiscImage& image, const std::vector<std::string>& components);
// Path split at every backslash.
const DiscEntry* FindDiscEntry(const DiscImage& image, std::string_view path);

uint32_t ReadDiscEntry(DiscImage& image, const DiscEntry& entry, uint64_t offset,
                       void* destination, uint32_t count);
bool ReadDiscFile(DiscImage& image, std::string_view path, std::vector<uint8_t>& out);

bool CompareDiscNames(const DiscEntry& a, const DiscEntry& b);

// The process's disc image, or null.
DiscImage* GetDiscImage();
// Takes `image` (may be null) and destroys the one held before.
void InstallDiscImage(std::unique_ptr<DiscImage> image);

}  // namespace files
