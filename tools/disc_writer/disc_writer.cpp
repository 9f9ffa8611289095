/*
 * Builds a disc image from an in-memory tree of DiscNode values, which can also be read from a
 * host folder. WriteDiscImage first checks every name. Place then walks the tree depth-first and
 * gives each directory table and each non-empty file a run of 2048-byte sectors from a shared
 * Layout cursor, recording the result in a parallel Placed tree. WriteTree walks both trees
 * together: it encodes each table with the placed sectors and sizes, and copies file bytes to
 * their sectors. Last, the image file is sized to the end of the last allocated sector.
 */
#include "tools/disc_writer/disc_writer.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace disc_writer {
namespace {

constexpr uint32_t kSector = 2048;
// Offset added to every write when options.whole_disc is set; sector numbers inside the image
// still count from this base.
constexpr uint64_t kWholeDiscPartition = 0x18300000;
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";

// Folds only ASCII a to z and is used only as the sort key; the stored name keeps its case, and
// other bytes compare by their char value.
std::string UpperName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Little-endian, low byte first, into bytes that must already exist in b.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One table entry is 14 fixed bytes plus the name, rounded up to a multiple of 4. A five-byte name
// gives 14+5=19, which rounds to 20.
uint32_t EntryBytes(const DiscNode& node) { return (14 + static_cast<uint32_t>(node.name.size()) + 3) & ~3u; }

// Host files are measured at placement time. A file that cannot be measured counts as empty and
// gets no sectors.
uint64_t FileSize(const DiscNode& node) {
  if (node.host_path.empty()) return node.data.size();
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(node.host_path, ec);
  return ec ? 0 : size;
}

// Rounds up: 1 byte takes one sector, 2049 bytes take two, and 0 takes none.
uint64_t Sectors(uint64_t bytes) { return (bytes + kSector - 1) / kSector; }

// Lays a node's subtree out: table first, then file data, then subfolders.
struct Layout {
  // The descriptor is written at 0x10000, which is sector 32 at 2048 bytes each, so the first
  // table starts at 33.
  uint64_t next_sector = 33;  // right behind the volume descriptor
};

// Mirrors one DiscNode, with one entry in children per child and in the same order, since
// WriteTree pairs them by index. sector stays 0 for empty files and empty directories.
struct Placed {
  uint32_t sector = 0;
  uint32_t size = 0;
  std::vector<Placed> children;
};

Placed Place(const DiscNode& dir, Layout& layout);

Placed PlaceChild(const DiscNode& node, Layout& layout) {
  if (node.is_directory) return Place(node, layout);
  Placed p;
  uint64_t size = FileSize(node);
  p.size = static_cast<uint32_t>(size);
  if (size > 0) {
    p.sector = static_cast<uint32_t>(layout.next_sector);
    layout.next_sector += Sectors(size);
  }
  return p;
}

// A table's length does not depend on the sector and size values, so encoding with zeros measures
// it before any child is placed.
uint64_t TableSize(const std::vector<DiscNode>& children) {
  std::vector<uint32_t> zero(children.size(), 0);
  return EncodeDirectoryTable(children, zero, zero).size();
}

// Reserves the directory's own table first, then each child in the given order, descending into
// subdirectories as they come. This keeps a subtree's sectors contiguous after its table.
Placed Place(const DiscNode& dir, Layout& layout) {
  Placed p;
  uint64_t table = dir.children.empty() ? 0 : TableSize(dir.children);
  p.size = static_cast<uint32_t>(table);
  if (table > 0) {
    p.sector = static_cast<uint32_t>(layout.next_sector);
    layout.next_sector += Sectors(table);
  }
  for (const DiscNode& child : dir.children) p.children.push_back(PlaceChild(child, layout));
  return p;
}

// Seeks and writes in one step. It returns the stream state, so an earlier failure on out also
// makes it report false.
bool WriteAt(std::fstream& out, uint64_t offset, const void* bytes, size_t length) {
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  return static_cast<bool>(out);
}

// Copies in 1 MiB chunks until the input ends; a short final read still writes its gcount bytes.
// Only the output stream's state decides the result.
bool CopyFileAt(std::fstream& out, uint64_t offset, const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  if (!in) return false;
  out.seekp(static_cast<std::streamoff>(offset));
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (got > 0) out.write(buffer.data(), got);
  }
  return static_cast<bool>(out);
}

// Must be given the Placed tree that Place built for the same dir, because children are paired by
// index. Sector numbers are relative to base.
bool WriteTree(std::fstream& out, uint64_t base, const DiscNode& dir, const Placed& placed,
               std::string* error) {
  if (placed.size > 0) {
    std::vector<uint32_t> sectors, sizes;
    for (const Placed& c : placed.children) {
      sectors.push_back(c.sector);
      sizes.push_back(c.size);
    }
    // sectors and sizes follow the children's given order; the encoder sorts them together with
    // the names.
    std::vector<uint8_t> table = EncodeDirectoryTable(dir.children, sectors, sizes);
    if (!WriteAt(out, base + uint64_t{placed.sector} * kSector, table.data(), table.size())) {
      *error = "cannot write a directory table";
      return false;
    }
  }
  for (size_t i = 0; i < dir.children.size(); ++i) {
    const DiscNode& child = dir.children[i];
    const Placed& p = placed.children[i];
    uint64_t at = base + uint64_t{p.sector} * kSector;
    if (child.is_directory) {
      if (!WriteTree(out, base, child, p, error)) return false;
    } else if (p.size > 0) {
      bool ok = child.host_path.empty() ? WriteAt(out, at, child.data.data(), child.data.size())
                                        : CopyFileAt(out, at, child.host_path);
      if (!ok) {
        *error = "cannot write " + child.name;
        return false;
      }
    }
  }
  return true;
}

// A name's length must fit the one-byte length field of a table entry, hence the limit of 255. The
// root's own name is never checked or written.
bool CheckNames(const DiscNode& dir, std::string* error) {
  for (const DiscNode& child : dir.children) {
    if (child.name.empty() || child.name.size() > 255 ||
        child.name.find('\\') != std::string::npos) {
      *error = "unusable name \"" + child.name + "\"";
      return false;
    }
    if (child.is_directory && !CheckNames(child, error)) return false;
  }
  return true;
}

}  // namespace

DiscNode File(std::string name, std::string data) {
  DiscNode node;
  node.name = std::move(name);
  node.data = std::move(data);
  return node;
}

DiscNode Folder(std::string name, std::vector<DiscNode> children) {
  DiscNode node;
  node.name = std::move(name);
  node.is_directory = true;
  node.children = std::move(children);
  return node;
}

std::vector<uint8_t> EncodeDirectoryTable(const std::vector<DiscNode>& children,
                                          const std::vector<uint32_t>& sectors,
                                          const std::vector<uint32_t>& sizes) {
  // Sorts indices rather than nodes, so sectors[i] and sizes[i] stay paired with children[i].
  std::vector<size_t> order(children.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return UpperName(children[a].name) < UpperName(children[b].name);
  });

  // Pre-order placement of a balanced tree: the middle name at position 0.
  std::vector<uint8_t> table;
  struct Builder {
    const std::vector<DiscNode>& children;
    const std::vector<uint32_t>& sectors;
    const std::vector<uint32_t>& sizes;
    const std::vector<size_t>& order;
    std::vector<uint8_t>& table;

    // Writes the middle of the sorted range, then its left and right halves after it. A child's
    // position is known only once it is emitted, so the entry's space is reserved first and its
    // fields are filled afterwards. Returning 0 for an empty range works as "no subtree" because
    // only the top entry can sit at position 0.
    uint32_t Emit(size_t lo, size_t hi) {  // [lo, hi); returns position in 4-byte units
      if (lo >= hi) return 0;
      size_t mid = lo + (hi - lo) / 2;
      size_t index = order[mid];
      const DiscNode& node = children[index];
      uint32_t bytes = EntryBytes(node);
      // An entry never straddles a sector; the gap is filler.
      size_t at = table.size();
      // Example: at 2040 with a 20-byte entry, the last byte would be 2059, which is in the next
      // sector. The entry moves to 2048, and bytes 2040 to 2047 become 0xFF.
      if (at / kSector != (at + bytes - 1) / kSector) {
        at = (at / kSector + 1) * kSector;
        table.resize(at, 0xFF);
      }
      // Reserved before recursing, because the subtrees append behind this entry.
      table.resize(at + bytes, 0);
      uint32_t left = Emit(lo, mid);
      uint32_t right = Emit(mid + 1, hi);
      Put16(table, at, left);
      Put16(table, at + 2, right);
      Put32(table, at + 4, sectors[index]);
      Put32(table, at + 8, sizes[index]);
      table[at + 12] = node.is_directory ? 0x10 : 0x20;
      table[at + 13] = static_cast<uint8_t>(node.name.size());
      std::memcpy(table.data() + at + 14, node.name.data(), node.name.size());
      // Alignment bytes after the name are filler, as mastering tools write them.
      for (size_t i = at + 14 + node.name.size(); i < at + bytes; ++i) table[i] = 0xFF;
      // A byte offset of 2048 returns 512.
      return static_cast<uint32_t>(at / 4);
    }
  } builder{children, sectors, sizes, order, table};
  builder.Emit(0, order.size());
  // An empty child list gives an empty table, since Sectors(0) is 0.
  table.resize(Sectors(table.size()) * kSector, 0xFF);
  return table;
}

bool WriteDiscImage(const DiscNode& root, const std::string& out_path,
                    const DiscImageOptions& options, std::string* error) {
  std::string ignored;
  // Lets callers pass null, because later steps always write through error.
  if (error == nullptr) error = &ignored;
  // Names are checked before any file is created, so a bad name leaves out_path untouched.
  if (!CheckNames(root, error)) return false;
  Layout layout;
  Placed placed = Place(root, layout);
  const uint64_t base = options.whole_disc ? kWholeDiscPartition : 0;

  // trunc together with in and out creates the file when it is absent and empties it otherwise.
  std::fstream out(out_path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  if (!out) {
    *error = "cannot create " + out_path;
    return false;
  }
  // Magic at 0, root table sector at 20 and size at 24, and volume_time split into low and high
  // 32-bit halves at 28 and 32.
  std::vector<uint8_t> descriptor(kSector, 0);
  std::memcpy(descriptor.data(), kMagic, 20);
  Put32(descriptor, 20, placed.sector);
  Put32(descriptor, 24, placed.size);
  Put32(descriptor, 28, static_cast<uint32_t>(options.volume_time));
  Put32(descriptor, 32, static_cast<uint32_t>(options.volume_time >> 32));
  // The second magic copy fills the last 20 bytes of the sector, since 2048 minus 20 is 2028.
  std::memcpy(descriptor.data() + 2028, kMagic, 20);
  if (!WriteAt(out, base + 0x10000, descriptor.data(), descriptor.size())) {
    *error = "cannot write the volume descriptor";
    return false;
  }
  if (!WriteTree(out, base, root, placed, error)) return false;
  // Closed before resize_file so that every buffered byte is in the file when its length is set.
  out.close();
  // Whole sectors up to the end of the last one; the skipped parts stay holes.
  std::error_code ec;
  std::filesystem::resize_file(out_path, base + layout.next_sector * kSector, ec);
  if (ec) {
    *error = "cannot size " + out_path;
    return false;
  }
  return true;
}

// Sets only root's directory flag and children, leaving its name as it is. Entries are sorted by
// path, so their order, and with it sector placement, does not depend on listing order. Entries
// that are neither folders nor regular files are skipped.
bool ReadFolderTree(const std::string& folder, DiscNode* root, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    *error = folder + " is not a folder";
    return false;
  }
  root->is_directory = true;
  root->children.clear();
  std::vector<fs::directory_entry> entries;
  for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry);
  if (ec) {
    *error = "cannot list " + folder;
    return false;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    DiscNode node;
    node.name = entry.path().filename().string();
    if (entry.is_directory(ec)) {
      node.is_directory = true;
      if (!ReadFolderTree(entry.path().string(), &node, error)) return false;
      node.name = entry.path().filename().string();
    } else if (entry.is_regular_file(ec)) {
      // Sizes are stored as 32 bits in a table entry, so files above 0xFFFFFFFF bytes are refused
      // here.
      if (entry.file_size(ec) > 0xFFFFFFFFull) {
        *error = entry.path().string() + " is larger than 4 GiB";
        return false;
      }
      // Only the path is kept; the bytes are read when the image is written.
      node.host_path = entry.path().string();
    } else {
      continue;
    }
    root->children.push_back(std::move(node));
  }
  return true;
}

// The fallback string is set up first because ReadFolderTree writes through error without a null
// check.
bool WriteDiscImageFromFolder(const std::string& folder, const std::string& out_path,
                              const DiscImageOptions& options, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  DiscNode root;
  if (!ReadFolderTree(folder, &root, error)) return false;
  return WriteDiscImage(root, out_path, options, error);
}

}  // namespace disc_writer
