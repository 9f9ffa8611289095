/*
 * Parses an image header held in a byte vector into an XbeImage. It checks the magic and a minimum
 * size of 0x180 bytes, then reads the fixed header fields. It recovers the entry point and kernel
 * thunk by XOR with one of two key pairs, then reads the section headers and names, the library
 * version records, the certificate's title id and the TLS directory. Header fields are load
 * addresses; subtracting base_address turns them into file offsets, since the headers are loaded
 * at the base. On false, error says why and out may be partly filled.
 */
#include "runtime/xbe_image.h"

#include <cstring>

namespace runtime {
namespace {

constexpr uint32_t kRetailEntryKey = 0xA8FC57AB;
constexpr uint32_t kRetailThunkKey = 0x5B6D40B6;
constexpr uint32_t kDebugEntryKey = 0x94859D4B;
constexpr uint32_t kDebugThunkKey = 0xEFB1F152;

// There is no bounds check here. Callers check the range first, and memcpy lets the read sit at
// any alignment.
uint32_t Get32(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

uint16_t Get16(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint16_t value;
  std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

// File offset of header address `address`, when [offset, offset + length)
// lies inside the bytes.
bool FileOffset(const XbeImage& image, uint32_t address, uint64_t length, uint64_t& offset) {
  if (address < image.base_address) return false;
  // With base 0x10000, address 0x10118 maps to offset 0x118. The length is 64-bit, so a large
  // count times the record size cannot wrap.
  offset = uint64_t{address} - image.base_address;
  return offset + length <= image.bytes.size();
}

bool InImage(const XbeImage& image, uint32_t address) {
  // The sum is widened so that a base near 0xFFFFFFFF plus the image size cannot wrap past zero.
  return address >= image.base_address && uint64_t{address} < uint64_t{image.base_address} + image.size_of_image;
}

}  // namespace

bool ParseXbeHeader(XbeImage& out, std::vector<uint8_t> bytes, std::string& error) {
  out = XbeImage{};
  out.bytes = std::move(bytes);
  const std::vector<uint8_t>& b = out.bytes;
  if (b.size() < 0x180 || std::memcmp(b.data(), "XBEH", 4) != 0) {
    error = "not an XBE";
    return false;
  }
  out.base_address = Get32(b, 0x104);
  out.size_of_headers = Get32(b, 0x108);
  out.size_of_image = Get32(b, 0x10C);
  out.certificate_address = Get32(b, 0x118);
  uint32_t section_count = Get32(b, 0x11C);
  out.section_headers_address = Get32(b, 0x120);
  out.init_flags = Get32(b, 0x124);
  uint32_t encoded_entry = Get32(b, 0x128);
  out.tls_address = Get32(b, 0x12C);
  out.stack_commit = Get32(b, 0x130);
  out.heap_reserve = Get32(b, 0x134);
  out.heap_commit = Get32(b, 0x138);
  uint32_t encoded_thunk = Get32(b, 0x158);
  uint32_t library_count = Get32(b, 0x160);
  uint32_t library_address = Get32(b, 0x164);

  out.entry_point = encoded_entry ^ kRetailEntryKey;
  out.kernel_thunk_address = encoded_thunk ^ kRetailThunkKey;
  // The retail keys are tried first. Both decoded addresses have to fall inside the image,
  // otherwise the debug pair is tried, and if that fails too the parse fails.
  if (!InImage(out, out.entry_point) || !InImage(out, out.kernel_thunk_address)) {
    out.entry_point = encoded_entry ^ kDebugEntryKey;
    out.kernel_thunk_address = encoded_thunk ^ kDebugThunkKey;
    if (!InImage(out, out.entry_point) || !InImage(out, out.kernel_thunk_address)) {
      error = "entry point key not recognised";
      return false;
    }
    out.debug_keys = true;
  }

  uint64_t offset = 0;
  if (section_count != 0 &&
      !FileOffset(out, out.section_headers_address, uint64_t{kXbeSectionHeaderSize} * section_count, offset)) {
    error = "not an XBE";
    return false;
  }
  // Names are read only from the header bytes that are present in the file: the smaller of
  // size_of_headers and the file size.
  uint64_t names_end = std::min<uint64_t>(out.size_of_headers, b.size());
  for (uint32_t i = 0; i < section_count; ++i) {
    uint64_t at = offset + uint64_t{kXbeSectionHeaderSize} * i;
    XbeSection section;
    section.flags = Get32(b, at + 0);
    section.virtual_address = Get32(b, at + 4);
    section.virtual_size = Get32(b, at + 8);
    section.raw_address = Get32(b, at + 12);
    section.raw_size = Get32(b, at + 16);
    uint32_t name_address = Get32(b, at + 20);
    // A name address outside that range leaves the section name empty. A name without a terminator
    // stops at names_end.
    if (name_address >= out.base_address && uint64_t{name_address} - out.base_address < names_end) {
      uint64_t start = uint64_t{name_address} - out.base_address;
      uint64_t end = start;
      while (end < names_end && b[end] != 0) ++end;
      section.name.assign(reinterpret_cast<const char*>(b.data() + start), end - start);
    }
    out.sections.push_back(std::move(section));
  }

  if (library_count != 0 && library_address != 0) {
    if (!FileOffset(out, library_address, uint64_t{16} * library_count, offset)) {
      error = "not an XBE";
      return false;
    }
    for (uint32_t i = 0; i < library_count; ++i) {
      uint64_t at = offset + uint64_t{16} * i;
      XbeLibraryVersion library;
      // Each record is 16 bytes: an 8-byte name that need not be NUL-terminated (hence strnlen)
      // followed by four u16 fields.
      const char* name = reinterpret_cast<const char*>(b.data() + at);
      library.name.assign(name, strnlen(name, 8));
      library.major = Get16(b, at + 8);
      library.minor = Get16(b, at + 10);
      library.build = Get16(b, at + 12);
      library.flags = Get16(b, at + 14);
      out.libraries.push_back(std::move(library));
    }
  }

  // The title id is the u32 at certificate offset 8. When those 12 bytes lie outside the file,
  // title_id keeps its default and parsing still succeeds.
  if (FileOffset(out, out.certificate_address, 12, offset)) out.title_id = Get32(b, offset + 8);

  if (out.tls_address != 0) {
    bool found = false;
    uint64_t tls_offset = 0;
    if (out.tls_address >= out.base_address &&
        uint64_t{out.tls_address} < uint64_t{out.base_address} + out.size_of_headers) {
      tls_offset = uint64_t{out.tls_address} - out.base_address;
      found = true;
    } else {
      for (const XbeSection& section : out.sections) {
        if (out.tls_address >= section.virtual_address &&
            uint64_t{out.tls_address} < uint64_t{section.virtual_address} + section.raw_size) {
          // Inside a section the offset is relative to its raw data. With virtual address 0x20000,
          // raw address 0x3000 and TLS at 0x20010, the offset is 0x3010. Only raw_size bytes are
          // searched, so only bytes present in the file count.
          tls_offset = uint64_t{section.raw_address} + (out.tls_address - section.virtual_address);
          found = true;
          break;
        }
      }
    }
    // A TLS directory that is not found or is cut short leaves tls at its defaults and does not
    // fail the parse.
    if (found && tls_offset + 24 <= b.size()) {
      XbeTlsDirectory& tls = out.tls;
      tls.raw_data_start = Get32(b, tls_offset);
      tls.raw_data_end = Get32(b, tls_offset + 4);
      tls.index_address = Get32(b, tls_offset + 8);
      tls.callbacks_address = Get32(b, tls_offset + 12);
      tls.zero_fill = Get32(b, tls_offset + 16);
      tls.characteristics = Get32(b, tls_offset + 20);
    }
  }
  return true;
}

}  // namespace runtime
