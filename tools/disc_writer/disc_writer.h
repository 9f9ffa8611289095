#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds XDVDFS disc images: the volume descriptor with both magic copies,
// every directory table as a binary search tree by upper-cased name, and file
// data on sector boundaries. Used by the tests and for the demo disc.
namespace disc_writer {

struct DiscNode {
  std::string name;
  bool is_directory = false;
  std::string data;       // file bytes, when host_path is empty
  std::string host_path;  // file bytes copied from here, when set
  std::vector<DiscNode> children;
};

struct DiscImageOptions {
  // Places the game partition 0x18300000 bytes in, as a whole-disc image;
  // the bytes before it are left as a hole in a sparse file.
  bool whole_disc = false;
  uint64_t volume_time = 0x01D5000000000000ull;
};

DiscNode File(std::string name, std::string data);
DiscNode Folder(std::string name, std::vector<DiscNode> children);

// Encodes one directory table (children sorted and laid out as a balanced
// tree rooted at position 0); `sectors` and `sizes` are per child, in the
// order given. Padded with 0xFF to whole sectors.
std::vector<uint8_t> EncodeDirectoryTable(const std::vector<DiscNode>& children,
                                          const std::vector<uint32_t>& sectors,
                                          const std::vector<uint32_t>& sizes);

bool WriteDiscImage(const DiscNode& root, const std::string& out_path,
                    const DiscImageOptions& options, std::string* error);

// Reads a host folder into a tree (file bytes are copied when writing).
bool ReadFolderTree(const std::string& folder, DiscNode* root, std::string* error);

bool WriteDiscImageFromFolder(const std::string& folder, const std::string& out_path,
                              const DiscImageOptions& options, std::string* error);

}  // namespace disc_writer
