/*
 * Decides whether a host file is a usable disc image of the configured game, checking in a fixed
 * order and stopping at the first failure. ValidateDiscImage first rules out missing paths,
 * folders, non-regular files and archives using an 8-byte head read. It then opens the image with
 * the disc_image reader, reads default.xbe, hashes it with Sha1Hex and parses its header. The
 * title ID and digest are compared against the game descriptor and the accepted digest list, and
 * on success the digest also picks the revision label. CheckDiscImage runs the same checks and
 * hands nothing back.
 */
#include "files/disc_check.h"

#include <cstdio>

#include "base/command_line.h"
#include "kernel/xc_crypto.h"
#include "platform/hostfile/host_file.h"
#include "runtime/xbe_image.h"
#include "title/game_descriptor.h"

namespace files {
namespace {

constexpr char kXbeName[] = "default.xbe";

// Stores the code and message and returns false, so each check can end with a single return
// Fail(...) statement.
bool Fail(DiscImageCheck& result, const char* code, std::string message) {
  result.code = code;
  result.error = std::move(message);
  return false;
}

// Matches only when the head holds every signature byte; a head shorter than the signature never
// matches, so no byte past `have` is read.
bool StartsWith(const uint8_t* bytes, size_t have, std::initializer_list<uint8_t> signature) {
  if (have < signature.size()) return false;
  size_t i = 0;
  for (uint8_t b : signature) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

// Messages are formatted into a buffer of 384 bytes, as the user sees them.
std::string Bounded(const char* format, const char* a, unsigned b, const char* c, unsigned d) {
  // snprintf cuts longer output to 383 characters plus the terminator, so a long title name loses
  // the end of the message instead of overflowing.
  char buffer[384];
  std::snprintf(buffer, sizeof(buffer), format, a, b, c, d);
  return buffer;
}

}  // namespace

// Hashes the whole vector and writes each of the 20 digest bytes as two lower-case digits, high
// nibble first: 0x3A becomes "3a", so the result always has 40 characters.
std::string Sha1Hex(const std::vector<uint8_t>& bytes) {
  kernel::Sha1Context context;
  kernel::Sha1Init(context);
  kernel::Sha1Update(context, bytes.data(), bytes.size());
  uint8_t digest[20];
  kernel::Sha1Final(context, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

bool IsDemoXbeDigest(const std::string& sha1) { return !DemoXbeDigest.empty() && sha1 == DemoXbeDigest; }

bool IsAcceptedXbeDigest(const std::string& sha1) {
  if (!RetailXbeDigest.empty() && sha1 == RetailXbeDigest) return true;
  for (const AcceptedXbeDigest& entry : GetGameDescriptor().accepted_xbe_sha1) {
    // Entries missing either field are skipped, and only entries named exactly default.xbe count.
    if (entry.xbe_name == nullptr || entry.sha1_hex == nullptr) continue;
    if (std::string_view(entry.xbe_name) == kXbeName && sha1 == entry.sha1_hex) return true;
  }
  return false;
}

std::string XbeTitleName(const runtime::XbeImage& image) {
  // The certificate's offset in the file is its address minus the load base; an address below the
  // base has no offset, so the name is empty.
  if (image.certificate_address < image.base_address) return "";
  uint64_t c = image.certificate_address - image.base_address;
  // 12 + 2 * 40 = 92, so this one bound covers every byte the loop may read.
  if (c + 92 > image.bytes.size()) return "";
  std::u16string name;
  for (int i = 0; i < 40; ++i) {
    size_t at = c + 12 + 2 * i;
    // Each unit is little-endian; the first zero ends the name, and control units are dropped
    // rather than replaced.
    char16_t unit = static_cast<char16_t>(image.bytes[at] | (image.bytes[at + 1] << 8));
    if (unit == 0) break;
    if (unit < 0x20 || unit == 0x7F) continue;
    name.push_back(unit);
  }
  return WideToUtf8(name);
}

bool ValidateDiscImage(const std::filesystem::path& path, DiscImageCheck& result,
                       std::unique_ptr<DiscImage>* keep, std::vector<uint8_t>* xbe) {
  namespace fs = std::filesystem;
  // Resetting first keeps fields from an earlier check out of this result.
  result = DiscImageCheck{};
  const std::string utf8_path = path.string();
  std::error_code ec;
  // An empty path, a missing file and a failed status query are all reported as not found.
  if (path.empty() || fs::status(path, ec).type() == fs::file_type::not_found || ec) {
    return Fail(result, "ERR_NOT_FOUND", "Disc image file does not exist: " + utf8_path);
  }
  if (fs::is_directory(path, ec) && !ec) {
    return Fail(result, "ERR_IS_DIRECTORY",
                "Selected path is a folder, not an Xbox disc image (.xiso.iso / .iso).");
  }

  // A FIFO or a device named like an image would block the read (or the
  // open) for ever: only a regular file is read.
  if (fs::status(path, ec).type() != fs::file_type::regular) {
    return Fail(result, "ERR_OPEN_FAILED", "Cannot read disc image (not a regular file): " + utf8_path);
  }
  uint8_t head[8] = {};
  size_t got = 0;
  {
    const int file = platform::OpenHostFileForRead(utf8_path);
    if (file == platform::kInvalidHostFile) {
      return Fail(result, "ERR_OPEN_FAILED",
                  "Cannot read disc image (file is locked or permission denied).");
    }
    // Up to 8 bytes are read and the handle is closed at once; fewer than 6 fail, since the
    // longest archive signature below has 6 bytes.
    got = platform::ReadHostFileAt(file, 0, head, sizeof(head));
    platform::CloseHostFile(file);
    if (got < 6) {
      return Fail(result, "ERR_OPEN_FAILED", "Disc image is empty or unreadable.");
    }
  }
  if (StartsWith(head, got, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}) ||
      StartsWith(head, got, {0x50, 0x4B, 0x03, 0x04}) ||
      StartsWith(head, got, {0x52, 0x61, 0x72, 0x21}) || StartsWith(head, got, {0x1F, 0x8B})) {
    return Fail(result, "ERR_COMPRESSED_ARCHIVE",
                "Selected file is a compressed archive (.7z/.zip/.rar/.gz). Extract the .xiso.iso or "
                ".iso file first, then select the extracted disc image.");
  }

  // A check that keeps no image reads each block once: a small cache does.
  std::unique_ptr<DiscImage> image = NewDiscImage(keep != nullptr ? 0 : 1);
  std::string reader_error;
  if (!OpenDiscImage(*image, utf8_path, reader_error)) {
    return Fail(result, "ERR_NOT_XISO",
                "Not a valid Original Xbox XISO / DVD image (missing MICROSOFT*XBOX*MEDIA header): " +
                    reader_error);
  }
  const DiscEntry* entry = FindDiscEntry(*image, kXbeName);
  if (entry == nullptr || entry->is_directory) {
    return Fail(result, "ERR_NO_DEFAULT_XBE",
                std::string("Xbox disc image does not contain ") + kXbeName + ".");
  }
  // The size comes from the image: a crafted one names gigabytes.
  if (entry->size > runtime::kMaxXbeFileBytes) {
    return Fail(result, "ERR_INVALID_XBE",
                std::string("Found ") + kXbeName + ", but it is not a valid Xbox executable: its " +
                    std::to_string(entry->size >> 20) + " MiB are far more than any Xbox executable.");
  }
  std::vector<uint8_t> bytes;
  // Also reached when the read returns fewer bytes than the entry's size.
  if (!ReadDiscFile(*image, kXbeName, bytes)) {
    return Fail(result, "ERR_NO_DEFAULT_XBE",
                std::string("Xbox disc image does not contain ") + kXbeName + ".");
  }
  // The digest is taken before ParseXbeHeader, which takes the bytes by move.
  result.sha1 = Sha1Hex(bytes);

  runtime::XbeImage parsed;
  std::string parse_error;
  if (!runtime::ParseXbeHeader(parsed, std::move(bytes), parse_error)) {
    return Fail(result, "ERR_INVALID_XBE",
                std::string("Found ") + kXbeName + ", but it is not a valid Xbox executable: " +
                    parse_error);
  }
  result.title_id = parsed.title_id;
  result.title_name = XbeTitleName(parsed);
  // xdk_build ends as the highest build among the linked libraries, or 0 when there are none.
  for (const auto& library : parsed.libraries) {
    if (library.build > result.xdk_build) result.xdk_build = library.build;
  }

  const GameDescriptor& game = GetGameDescriptor();
  const std::string game_title = game.title != nullptr ? WideToUtf8(game.title) : std::string();
  // A descriptor title ID of 0 skips this check, so any title goes on to the digest check.
  if (game.title_id != 0 && game.title_id != result.title_id) {
    const std::string shown = result.title_name.empty() ? "Unknown Title" : result.title_name;
    return Fail(result, "ERR_WRONG_GAME",
                Bounded("Wrong Xbox game: \"%s\" (Title ID 0x%08X). Expected %s (Title ID 0x%08X).",
                        shown.c_str(), result.title_id, game_title.c_str(), game.title_id));
  }
  if (!IsAcceptedXbeDigest(result.sha1)) {
    // Falls back to the expected game's title when the certificate yields no name.
    const std::string shown = result.title_name.empty() ? game_title : result.title_name;
    char buffer[384];
    std::snprintf(buffer, sizeof(buffer),
                  "Unsupported revision of \"%s\" (XDK %u, SHA-1 %s). Supported: USA Retail "
                  "(extract-xiso or Redump).",
                  shown.c_str(), static_cast<unsigned>(result.xdk_build), result.sha1.c_str());
    return Fail(result, "ERR_UNSUPPORTED_REVISION", buffer);
  }

  result.ok = true;
  result.code = "OK";
  // The retail digest is tested before the demo digest; any other accepted digest is labeled
  // Verified Release.
  if (!RetailXbeDigest.empty() && result.sha1 == RetailXbeDigest) result.revision = "Verified Retail";
  else if (IsDemoXbeDigest(result.sha1)) result.revision = kDemoRevision;
  else result.revision = "Verified Release";
  // Outputs are handed over only here, after every check has passed, so a failing call leaves them
  // untouched.
  if (keep != nullptr) *keep = std::move(image);
  if (xbe != nullptr) *xbe = std::move(parsed.bytes);
  return true;
}

bool CheckDiscImage(const std::filesystem::path& path, DiscImageCheck& result) {
  return ValidateDiscImage(path, result, nullptr, nullptr);
}

}  // namespace files
