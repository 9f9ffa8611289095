#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds Xbox executables (XBE) from a few fields: headers, a certificate,
// sections, library versions, a TLS directory and a kernel import table,
// with the entry point and thunk address encoded with the format's keys.
// Used by the tests (including one variant per parser error path) and for
// the demo disc.
namespace xbe_writer {

constexpr uint32_t kRetailEntryKey = 0xA8FC57AB;
constexpr uint32_t kRetailThunkKey = 0x5B6D40B6;
constexpr uint32_t kDebugEntryKey = 0x94859D4B;
constexpr uint32_t kDebugThunkKey = 0xEFB1F152;
constexpr uint32_t kSectionPreload = 0x2;

struct Section {
  std::string name;
  uint32_t flags = kSectionPreload;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;  // 0: the data's size
  std::string data;
};

struct Library {
  std::string name;  // up to 8 characters; 8 leave no NUL
  uint16_t major = 1;
  uint16_t minor = 0;
  uint16_t build = 5849;
  uint16_t flags = 0;
};

struct Tls {
  uint32_t raw_data_start = 0;
  uint32_t raw_data_end = 0;
  uint32_t index_address = 0;
  uint32_t callbacks_address = 0;
  uint32_t zero_fill = 0;
  uint32_t characteristics = 0;
};

enum class Keys { kRetail, kDebug };

struct XbeSpec {
  uint32_t base = 0x10000;
  uint32_t entry_point = 0x11000;
  uint32_t title_id = 0x5A520016;
  std::u16string title_name = u"Zemtar: The Quellmark";
  uint32_t init_flags = 0;
  uint32_t stack_commit = 0x10000;
  uint32_t heap_reserve = 0x100000;
  uint32_t heap_commit = 0x1000;
  std::vector<Section> sections;
  std::vector<Library> libraries;
  bool has_tls = false;
  bool tls_in_headers = true;  // else in a section ".tls" added at the end
  Tls tls;
  // Kernel ordinals imported by the title; written with bit 31 set into a
  // preloaded section ".kthunk" after the other sections, ended by 0.
  std::vector<uint32_t> kernel_imports;
  Keys keys = Keys::kRetail;
};

// The parser's error paths, plus the irregularities it accepts.
enum class Variant {
  kValid,
  kTooShort,               // 383 bytes starting with "XBEH"
  kBadMagic,
  kUnknownKeys,            // neither key pair decodes into the image
  kRetailEntryOnly,        // retail entry fits, retail thunk does not, debug neither
  kSectionTablePastEnd,    // more section headers than the file holds
  kLibraryTablePastEnd,    // more library records than the file holds
  kTlsPastEnd,             // TLS directory beyond the file's bytes
  kCertificatePastEnd,     // certificate address beyond the file
  kSectionNamePastHeaders  // a section name outside the headers
};

std::vector<uint8_t> BuildXbe(const XbeSpec& spec);
std::vector<uint8_t> BuildXbeVariant(const XbeSpec& spec, Variant variant);

// "valid", "too-short", "bad-magic", ... ; false for an unknown name.
bool ParseVariant(const std::string& name, Variant* variant);
const char* VariantName(Variant variant);
std::vector<Variant> AllVariants();

// Guest address of the kernel import table in an executable built from spec.
uint32_t KernelThunkAddress(const XbeSpec& spec);

}  // namespace xbe_writer
