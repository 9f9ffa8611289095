#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The Xbox executable (XBE) held in memory: header values, sections,
// library versions, the certificate's title ID and the TLS directory, with
// the entry point and kernel-thunk address decoded.

namespace runtime {

struct XbeSection {
  std::string name;
  uint32_t flags = 0;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_address = 0;  // file offset
  uint32_t raw_size = 0;
};

constexpr uint32_t kXbeSectionPreload = 0x2;
constexpr uint32_t kXbeSectionHeaderSize = 56;

struct XbeLibraryVersion {
  std::string name;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t flags = 0;
};

struct XbeTlsDirectory {
  uint32_t raw_data_start = 0;
  uint32_t raw_data_end = 0;
  uint32_t index_address = 0;
  uint32_t callbacks_address = 0;
  uint32_t zero_fill = 0;
  uint32_t characteristics = 0;
};

// Far beyond any real executable (the console has 64 MiB of memory): files
// larger than this are refused before they are read.
constexpr uint64_t kMaxXbeFileBytes = 64ull << 20;

struct XbeImage {
  std::vector<uint8_t> bytes;  // the whole file, kept for later section loads
  uint32_t base_address = 0;
  uint32_t size_of_headers = 0;
  uint32_t size_of_image = 0;
  uint32_t entry_point = 0;
  uint32_t kernel_thunk_address = 0;
  uint32_t tls_address = 0;
  uint32_t stack_commit = 0;
  uint32_t heap_reserve = 0;
  uint32_t heap_commit = 0;
  uint32_t certificate_address = 0;
  uint32_t section_headers_address = 0;
  uint32_t title_id = 0;
  uint32_t init_flags = 0;
  bool debug_keys = false;
  std::vector<XbeSection> sections;
  std::vector<XbeLibraryVersion> libraries;
  XbeTlsDirectory tls;
};

// Fills `out` (which owns the bytes either way) or sets `error` to "not an
// XBE" or "entry point key not recognised". Every table is read only within
// the file's bytes: a section or library table that runs past them is "not
// an XBE"; a certificate or TLS directory past them reads as absent.
bool ParseXbeHeader(XbeImage& out, std::vector<uint8_t> bytes, std::string& error);

}  // namespace runtime
