/*
 * Opens an XDVDFS disc image, reads its whole directory tree into memory, and serves lookups and
 * reads from that tree. OpenDiscImage finds the volume descriptor at the plain offset or inside
 * the whole-disc partition and builds the block cache. ParseTable then walks each directory table
 * under one budget of entries, bytes and visited tables shared by the whole tree. Lookups split a
 * backslash path and match names without regard to ASCII letter case, and reads are clamped to the
 * entry's size and go through ReadDiscAt. One process-wide image is held for GetDiscImage and
 * replaced through InstallDiscImage.
 */
#include "files/disc_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

#include "files/disc_cache.h"
#include "platform/hostfile/host_file.h"

namespace files {
namespace {

// An atomic counter starting at 1 that only increments, so a new or reopened image gets a serial
// no earlier image in the process had.
std::atomic<uint64_t> next_image_serial{1};
std::unique_ptr<DiscImage> process_disc_image;

// The "C" locale's toupper, without depending on the current locale.
inline unsigned char UpperByte(unsigned char c) {
  // Only a to z change, so bytes above 0x7F compare as they are.
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperByte(static_cast<unsigned char>(a[i])) != UpperByte(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Disc fields are little-endian: Load16 of the bytes 34 12 gives 0x1234.
uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Load64(const uint8_t* p) { return Load32(p) | (static_cast<uint64_t>(Load32(p + 4)) << 32); }

// The magic must appear both at the start of the sector and in its last 20 bytes, since 2028 + 20
// = 2048.
bool HasDescriptorAt(DiscImage& image, uint64_t offset, uint8_t (&sector)[kSectorSize]) {
  if (ReadDiscAt(image, offset, sector, kSectorSize) != kSectorSize) return false;
  return std::memcmp(sector, kXboxMediaMagic, 20) == 0 &&
         std::memcmp(sector + 2028, kXboxMediaMagic, 20) == 0;
}

// What one open may spend on the tree, across all its tables.
struct ParseBudget {
  size_t entries = 0;
  uint64_t table_bytes = 0;
  std::unordered_set<uint64_t> tables;  // offsets of tables already read
};

// Adds one table's entries to dir.children, then recurses into subdirectories; any false aborts
// the whole parse, and OpenDiscImage then discards the tree.
bool ParseTable(DiscImage& image, DiscEntry& dir, int depth, ParseBudget& budget) {
  // An empty directory succeeds before the depth and size limits are checked.
  if (dir.size == 0) return true;
  if (depth > kMaxDirectoryDepth || dir.size > kMaxDirectoryTableBytes) return false;
  // Two entries naming one table would copy its subtree once per path, so a
  // small crafted image could expand without bound.
  if (!budget.tables.insert(dir.offset).second) return false;
  budget.table_bytes += dir.size;
  if (budget.table_bytes > kMaxDiscTableBytesTotal) return false;

  std::vector<uint8_t> table(dir.size, 0);
  if (ReadDiscAt(image, dir.offset, table.data(), dir.size) != dir.size) return false;

  const uint64_t table_size = dir.size;
  // Links count in 4-byte units, so every entry starts at a multiple of 4 and one flag per 4-byte
  // slot stops a looping link chain; the p + 14 check below keeps p / 4 inside the vector.
  std::vector<bool> visited(table_size / 4 + 1, false);
  std::vector<uint64_t> stack{0};
  while (!stack.empty()) {
    uint64_t p = stack.back();
    stack.pop_back();
    // An entry needs 14 header bytes plus its name; one running past the table is dropped along
    // with its links.
    if (p + 14 > table_size) continue;
    if (visited[p / 4]) continue;
    visited[p / 4] = true;
    const uint8_t* e = table.data() + p;
    uint16_t left = Load16(e);
    // An entry whose left link is 0xFFFF is skipped, and none of its links are followed.
    if (left == 0xFFFF) continue;
    uint8_t name_length = e[13];
    if (p + 14 + name_length > table_size) continue;
    uint16_t right = Load16(e + 2);
    // A left link of 3, for example, leads to the entry at byte 12 of the table.
    if (left != 0) stack.push_back(static_cast<uint64_t>(left) * 4);
    if (right != 0) stack.push_back(static_cast<uint64_t>(right) * 4);
    if (++budget.entries > kMaxDiscEntries) return false;

    DiscEntry child;
    child.name.assign(reinterpret_cast<const char*>(e + 14), name_length);
    // The start sector counts from the partition: sector 0x108 in a whole-disc image starts at
    // 0x18300000 + 0x84000 = 0x18384000.
    child.offset = static_cast<uint64_t>(Load32(e + 4)) * kSectorSize + image.partition_offset;
    child.size = Load32(e + 8);
    child.is_directory = (e[12] & 0x10) != 0;
    // A file can hold no more bytes than the image has behind its start, so
    // whole-file reads never allocate for data that is not there.
    if (!child.is_directory && image.size != 0) {
      uint64_t room = child.offset < image.size ? image.size - child.offset : 0;
      if (child.size > room) child.size = static_cast<uint32_t>(room);
    }
    dir.children.push_back(std::move(child));
  }

  // Children are sorted before recursing, and the vector gains no elements afterwards, so each
  // child reference passed down stays valid.
  std::sort(dir.children.begin(), dir.children.end(), CompareDiscNames);
  for (DiscEntry& child : dir.children) {
    if (child.is_directory && !ParseTable(image, child, depth + 1, budget)) return false;
  }
  return true;
}

}  // namespace

DiscImage::DiscImage() : file(platform::kInvalidHostFile), serial(next_image_serial++) {}

DiscImage::~DiscImage() { CloseDiscImage(*this); }

std::unique_ptr<DiscImage> NewDiscImage(int cache_lines) {
  auto image = std::make_unique<DiscImage>();
  image->cache_lines = cache_lines;
  return image;
}

void CloseDiscImage(DiscImage& image) {
  image.cache.reset();
  if (image.file != platform::kInvalidHostFile) {
    platform::CloseHostFile(image.file);
    image.file = platform::kInvalidHostFile;
  }
  image.root = DiscEntry{};
  image.path.clear();
}

bool OpenDiscImage(DiscImage& image, const std::string& path, std::string& error) {
  // Reopening first drops the old handle, cache and tree, so a failed open leaves nothing of the
  // previous image readable.
  if (image.file != platform::kInvalidHostFile) {
    platform::CloseHostFile(image.file);
    image.file = platform::kInvalidHostFile;
  }
  image.cache.reset();
  image.size = 0;
  image.root = DiscEntry{};
  // A reopened object must not share per-thread read state with its old self.
  image.serial = next_image_serial++;
  image.path = path;

  image.file = platform::OpenHostFileForRead(path);
  if (image.file == platform::kInvalidHostFile) {
    error = kDiscCannotOpen;
    return false;
  }
  uint64_t size = 0;
  // A failed or zero size query leaves size at 0, so reads are not clamped and the cache is not
  // trimmed to the image.
  if (platform::HostFileSize(image.file, &size) && size >= 1) image.size = size;

  // The cache must exist before the probe below, because HasDescriptorAt reads through ReadDiscAt.
  image.cache = NewDiscCache(image.cache_lines, image.size);

  uint8_t sector[kSectorSize];
  uint64_t partition = 0;
  // Tries a plain image first, then the same descriptor offset inside the whole-disc partition;
  // partition_offset is then added to every sector.
  if (!HasDescriptorAt(image, kVolumeDescriptorOffset, sector)) {
    if (!HasDescriptorAt(image, kWholeDiscPartitionOffset + kVolumeDescriptorOffset, sector)) {
      image.cache.reset();
      error = kDiscNoXboxImage;
      return false;
    }
    partition = kWholeDiscPartitionOffset;
  }
  image.partition_offset = partition;
  image.volume_time = Load64(sector + 28);

  image.root = DiscEntry{};
  image.root.offset = partition + static_cast<uint64_t>(Load32(sector + 20)) * kSectorSize;
  image.root.size = Load32(sector + 24);
  image.root.is_directory = true;

  if (ParseDiscDirectory(image, image.root, 0)) return true;
  image.root.children.clear();
  error = kDiscFoldersUnreadable;
  image.cache.reset();
  return false;
}

bool ParseDiscDirectory(DiscImage& image, DiscEntry& directory, int depth) {
  // Each call gets a fresh budget, so the limits apply to one tree and not to all parses together.
  ParseBudget budget;
  return ParseTable(image, directory, depth, budget);
}

bool CompareDiscNames(const DiscEntry& a, const DiscEntry& b) {
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = UpperByte(static_cast<unsigned char>(a.name[i]));
    unsigned char cb = UpperByte(static_cast<unsigned char>(b.name[i]));
    if (ca != cb) return ca < cb;
  }
  // When one name is a prefix of the other, the shorter sorts first: "AB" comes before "abc", and
  // "readme" and "README" compare equal.
  return a.name.size() < b.name.size();
}

const DiscEntry* LookupDiscPath(const DiscImage& image, const std::vector<std::string>& components) {
  // The stack of visited entries lets ".." return to the parent: "a", "..", "b" finds b at the
  // root. Children are scanned in order and the first match is taken.
  std::vector<const DiscEntry*> stack{&image.root};
  for (const std::string& component : components) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    const DiscEntry* found = nullptr;
    for (const DiscEntry& child : stack.back()->children) {
      if (SameNameIgnoringCase(child.name, component)) {
        found = &child;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    stack.push_back(found);
  }
  return stack.back();
}

const DiscEntry* FindDiscEntry(const DiscImage& image, std::string_view path) {
  std::vector<std::string> components;
  size_t start = 0;
  while (true) {
    // A leading, doubled or trailing backslash yields an empty component, which the lookup skips:
    // "\media\x" gives "", "media", "x".
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) {
      components.emplace_back(path.substr(start));
      break;
    }
    components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return LookupDiscPath(image, components);
}

uint32_t ReadDiscEntry(DiscImage& image, const DiscEntry& entry, uint64_t offset,
                       void* destination, uint32_t count) {
  // Directories and offsets at or past the end read nothing; otherwise the count is clamped, so
  // size 100, offset 90 and count 50 read 10 bytes.
  if (entry.is_directory || offset >= entry.size) return 0;
  uint64_t left = entry.size - offset;
  uint32_t n = count < left ? count : static_cast<uint32_t>(left);
  return ReadDiscAt(image, entry.offset + offset, destination, n);
}

bool ReadDiscFile(DiscImage& image, std::string_view path, std::vector<uint8_t>& out) {
  const DiscEntry* entry = FindDiscEntry(image, path);
  if (entry == nullptr || entry->is_directory) return false;
  // Sizes were clamped to the image during parsing when its size was known; the call succeeds only
  // if every byte is read.
  out.assign(entry->size, 0);
  if (entry->size == 0) return true;
  return ReadDiscAt(image, entry->offset, out.data(), entry->size) == entry->size;
}

uint32_t ReadOverlapped(DiscImage& image, uint64_t offset, void* destination, uint32_t count) {
  if (count == 0) return 0;
  return platform::ReadHostFileAt(image.file, offset, destination, count);
}

DiscImage* GetDiscImage() { return process_disc_image.get(); }

void InstallDiscImage(std::unique_ptr<DiscImage> image) {
  // The old image is moved out before the new one is installed, so while it is being destroyed
  // GetDiscImage already returns the new image.
  std::unique_ptr<DiscImage> old = std::move(process_disc_image);
  process_disc_image = std::move(image);
  old.reset();
}

}  // namespace files
