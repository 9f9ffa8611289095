/*
 * Serialises an XbeSpec into the bytes of an executable image and derives broken copies of it for
 * tests. BuildXbe lays out, in order, the fixed 0x180-byte header, the certificate, one section
 * header per section, the section names, the library table and an optional TLS block. It then
 * places each section's data at its own 4 KiB-aligned file offset. AllSections and
 * KernelThunkAddress compute the thunk address the same way, and the two must stay in step.
 */
#include "tools/xbe_writer/xbe_writer.h"

#include <algorithm>
#include <cstring>

namespace xbe_writer {
namespace {

constexpr uint32_t kHeaderSize = 0x180;
constexpr uint32_t kCertificateSize = 0x1D0;
constexpr uint32_t kSectionHeaderSize = 56;
constexpr uint32_t kLibrarySize = 16;
constexpr uint32_t kTlsSize = 24;

// Rounds up to a multiple of alignment; 0x1001 becomes 0x2000 for 0x1000.
uint32_t AlignUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Grows the buffer with zeros as needed, so fields can be written past the current end. The value
// is copied in host byte order.
void Put32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  std::memcpy(bytes.data() + offset, &value, 4);
}

void Put16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2);
  std::memcpy(bytes.data() + offset, &value, 2);
}

void PutBytes(std::vector<uint8_t>& bytes, uint32_t offset, const void* data, size_t length) {
  if (bytes.size() < offset + length) bytes.resize(offset + length);
  std::memcpy(bytes.data() + offset, data, length);
}

// Gives the highest end address of any section, never below floor. A section with virtual_size 0
// uses its data length instead.
uint32_t SectionsEnd(const std::vector<Section>& sections, uint32_t floor) {
  uint32_t end = floor;
  for (const Section& s : sections) {
    uint32_t size = s.virtual_size != 0 ? s.virtual_size : static_cast<uint32_t>(s.data.size());
    end = std::max(end, s.virtual_address + size);
  }
  return end;
}

// The sections as written: the caller's, then ".kthunk" and ".tls" when asked.
std::vector<Section> AllSections(const XbeSpec& spec) {
  std::vector<Section> sections = spec.sections;
  uint32_t next = AlignUp(SectionsEnd(sections, spec.base + 0x1000), 0x1000);
  if (!spec.kernel_imports.empty()) {
    Section thunks{".kthunk", kSectionPreload, next, 0, {}};
    for (uint32_t ordinal : spec.kernel_imports) {
      uint32_t slot = ordinal | 0x80000000u;
      thunks.data.append(reinterpret_cast<const char*>(&slot), 4);
    }
    thunks.data.append(4, '\0');
    sections.push_back(thunks);
    next = AlignUp(next + static_cast<uint32_t>(thunks.data.size()), 0x1000);
  }
  if (spec.has_tls && !spec.tls_in_headers) {
    Section tls{".tls", kSectionPreload, next, 0, std::string(kTlsSize, '\0')};
    std::memcpy(tls.data.data(), &spec.tls, kTlsSize);
    sections.push_back(tls);
  }
  return sections;
}

}  // namespace

// Must give the same address AllSections uses for .kthunk. With base 0x10000 and one section from
// 0x11000 to 0x12000 the result is 0x12000; with no sections it is base plus 0x1000. Without
// imports it returns base.
uint32_t KernelThunkAddress(const XbeSpec& spec) {
  if (spec.kernel_imports.empty()) return spec.base;
  return AlignUp(SectionsEnd(spec.sections, spec.base + 0x1000), 0x1000);
}

std::vector<uint8_t> BuildXbe(const XbeSpec& spec) {
  std::vector<Section> sections = AllSections(spec);
  std::vector<uint8_t> bytes(kHeaderSize, 0);
  std::memcpy(bytes.data(), "XBEH", 4);

  uint32_t certificate = kHeaderSize;
  uint32_t section_headers = certificate + kCertificateSize;
  // With one section named .text, the certificate is at 0x180 and the section headers at 0x350.
  // The names start at 0x388, and after the six bytes of ".text" and its terminator the library
  // table aligns to 0x390.
  uint32_t names = section_headers + kSectionHeaderSize * static_cast<uint32_t>(sections.size());
  std::vector<uint32_t> name_offsets;
  uint32_t cursor = names;
  for (const Section& s : sections) {
    name_offsets.push_back(cursor);
    PutBytes(bytes, cursor, s.name.c_str(), s.name.size() + 1);
    cursor += static_cast<uint32_t>(s.name.size()) + 1;
  }
  uint32_t libraries = AlignUp(cursor, 4);
  uint32_t tls = libraries + kLibrarySize * static_cast<uint32_t>(spec.libraries.size());
  uint32_t headers_end = tls + (spec.has_tls && spec.tls_in_headers ? kTlsSize : 0);
  uint32_t size_of_headers = AlignUp(headers_end, 4);
  bytes.resize(size_of_headers, 0);

  // Certificate: size, time stamp, title ID, title name (40 UTF-16 units).
  Put32(bytes, certificate, kCertificateSize);
  Put32(bytes, certificate + 8, spec.title_id);
  // Each character is widened on its own, so only single-byte text maps one to one; longer names
  // are cut at 40 units.
  for (size_t i = 0; i < spec.title_name.size() && i < 40; ++i) {
    Put16(bytes, certificate + 12 + 2 * static_cast<uint32_t>(i), static_cast<uint16_t>(spec.title_name[i]));
  }

  for (size_t i = 0; i < spec.libraries.size(); ++i) {
    const Library& library = spec.libraries[i];
    uint32_t at = libraries + kLibrarySize * static_cast<uint32_t>(i);
    char name[8] = {};
    std::memcpy(name, library.name.data(), std::min<size_t>(8, library.name.size()));
    PutBytes(bytes, at, name, 8);
    Put16(bytes, at + 8, library.major);
    Put16(bytes, at + 10, library.minor);
    Put16(bytes, at + 12, library.build);
    Put16(bytes, at + 14, library.flags);
  }
  if (spec.has_tls && spec.tls_in_headers) PutBytes(bytes, tls, &spec.tls, kTlsSize);

  // Section data starts on the first 4 KiB boundary after the headers, and each later section
  // starts on the next boundary after the previous one's data.
  uint32_t raw = AlignUp(size_of_headers, 0x1000);
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    uint32_t at = section_headers + kSectionHeaderSize * static_cast<uint32_t>(i);
    uint32_t virtual_size = s.virtual_size != 0 ? s.virtual_size : static_cast<uint32_t>(s.data.size());
    Put32(bytes, at + 0, s.flags);
    Put32(bytes, at + 4, s.virtual_address);
    Put32(bytes, at + 8, virtual_size);
    Put32(bytes, at + 12, raw);
    Put32(bytes, at + 16, static_cast<uint32_t>(s.data.size()));
    // Pointers inside the headers are stored as base plus file offset, matching the headers being
    // loaded at base.
    Put32(bytes, at + 20, spec.base + name_offsets[i]);
    if (!s.data.empty()) PutBytes(bytes, raw, s.data.data(), s.data.size());
    raw = AlignUp(raw + static_cast<uint32_t>(s.data.size()), 0x1000);
  }

  uint32_t image_end = AlignUp(SectionsEnd(sections, spec.base + size_of_headers), 0x1000);
  uint32_t thunk = KernelThunkAddress(spec);
  if (spec.has_tls && !spec.tls_in_headers) {
    Put32(bytes, 0x12C, sections.back().virtual_address);
  } else if (spec.has_tls) {
    Put32(bytes, 0x12C, spec.base + tls);
  }
  // The entry point and thunk address are stored XORed with the key pair chosen by spec.keys.
  uint32_t entry_key = spec.keys == Keys::kRetail ? kRetailEntryKey : kDebugEntryKey;
  uint32_t thunk_key = spec.keys == Keys::kRetail ? kRetailThunkKey : kDebugThunkKey;
  Put32(bytes, 0x104, spec.base);
  Put32(bytes, 0x108, size_of_headers);
  Put32(bytes, 0x10C, image_end - spec.base);
  Put32(bytes, 0x110, kHeaderSize);
  Put32(bytes, 0x118, spec.base + certificate);
  Put32(bytes, 0x11C, static_cast<uint32_t>(sections.size()));
  Put32(bytes, 0x120, spec.base + section_headers);
  Put32(bytes, 0x124, spec.init_flags);
  Put32(bytes, 0x128, spec.entry_point ^ entry_key);
  Put32(bytes, 0x130, spec.stack_commit);
  Put32(bytes, 0x134, spec.heap_reserve);
  Put32(bytes, 0x138, spec.heap_commit);
  Put32(bytes, 0x158, thunk ^ thunk_key);
  Put32(bytes, 0x160, static_cast<uint32_t>(spec.libraries.size()));
  Put32(bytes, 0x164, spec.libraries.empty() ? 0 : spec.base + libraries);
  return bytes;
}

// Works on a copy. kTlsPastEnd forces a TLS block into the headers and kLibraryTablePastEnd
// ensures at least one library, so each of these variants has a real field to overwrite after
// BuildXbe runs.
std::vector<uint8_t> BuildXbeVariant(const XbeSpec& spec, Variant variant) {
  XbeSpec changed = spec;
  if (variant == Variant::kTlsPastEnd) {
    changed.has_tls = true;
    changed.tls_in_headers = true;
  }
  if (variant == Variant::kLibraryTablePastEnd && changed.libraries.empty()) {
    changed.libraries.push_back({"XAPILIB"});
  }
  std::vector<uint8_t> bytes = BuildXbe(changed);
  auto get32 = [&](uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  };
  uint32_t base = changed.base;
  switch (variant) {
    case Variant::kValid:
      break;
    case Variant::kTooShort:
      // 383 bytes is one short of the 0x180-byte header.
      bytes.resize(383);
      break;
    case Variant::kBadMagic:
      bytes[3] = 'X';
      break;
    case Variant::kUnknownKeys:
      Put32(bytes, 0x128, 0x0BADC0DE);
      Put32(bytes, 0x158, 0x0BADC0DE);
      break;
    case Variant::kRetailEntryOnly:
      Put32(bytes, 0x128, changed.entry_point ^ kRetailEntryKey);
      Put32(bytes, 0x158, 0x00000000);  // decodes outside the image with both keys
      break;
    case Variant::kSectionTablePastEnd:
      Put32(bytes, 0x11C, 0x100000);
      break;
    case Variant::kLibraryTablePastEnd:
      Put32(bytes, 0x160, 0x100000);
      break;
    case Variant::kTlsPastEnd:
      // Points the TLS block 8 bytes before the end, so its 24 bytes run 16 bytes past it.
      Put32(bytes, 0x12C, base + static_cast<uint32_t>(bytes.size()) - 8);
      break;
    case Variant::kCertificatePastEnd:
      // The certificate now begins exactly at the end of the bytes.
      Put32(bytes, 0x118, base + static_cast<uint32_t>(bytes.size()));
      break;
    case Variant::kSectionNamePastHeaders: {
      // Reads the section table address back from the header to find the first section header,
      // whose name field sits at offset 20.
      uint32_t first_header = get32(0x120) - base;
      Put32(bytes, first_header + 20, base + 0x7FFFFFF0);
      break;
    }
  }
  return bytes;
}

namespace {

struct VariantEntry {
  Variant variant;
  const char* name;
};

// The single list behind ParseVariant, VariantName and AllVariants. A Variant missing from it
// cannot be named on the command line and prints as "?".
constexpr VariantEntry kVariants[] = {
    {Variant::kValid, "valid"},
    {Variant::kTooShort, "too-short"},
    {Variant::kBadMagic, "bad-magic"},
    {Variant::kUnknownKeys, "unknown-keys"},
    {Variant::kRetailEntryOnly, "retail-entry-only"},
    {Variant::kSectionTablePastEnd, "section-table-past-end"},
    {Variant::kLibraryTablePastEnd, "library-table-past-end"},
    {Variant::kTlsPastEnd, "tls-past-end"},
    {Variant::kCertificatePastEnd, "certificate-past-end"},
    {Variant::kSectionNamePastHeaders, "section-name-past-headers"},
};

}  // namespace

bool ParseVariant(const std::string& name, Variant* variant) {
  for (const VariantEntry& entry : kVariants) {
    if (name == entry.name) {
      *variant = entry.variant;
      return true;
    }
  }
  return false;
}

const char* VariantName(Variant variant) {
  for (const VariantEntry& entry : kVariants) {
    if (entry.variant == variant) return entry.name;
  }
  return "?";
}

std::vector<Variant> AllVariants() {
  std::vector<Variant> all;
  for (const VariantEntry& entry : kVariants) all.push_back(entry.variant);
  return all;
}

}  // namespace xbe_writer
