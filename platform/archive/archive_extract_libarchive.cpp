/*
 * Unpacks a zip archive with libarchive, one entry at a time, from a read handle into a disk-write
 * handle. Each entry passes, in order, the entry limit, the name check, the hard-link and type
 * checks and the declared-size check before its path is rebased under the canonical output folder
 * and its header is written. Its data is then copied block by block, with the deadline and the
 * running byte total checked before each block is written. The first refusal or error stops the
 * loop with a reason in `error`, a timeout stops it without one, and both handles are freed on
 * every path.
 */
#include "platform/archive/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>

namespace platform {

namespace {

// Zip tools on Windows may write "\" as the separator; treat it as one so
// "..\x" is caught like "../x".
bool IsSafeEntryName(std::string name) {
  for (char& ch : name) {
    if (ch == '\\') ch = '/';
  }
  if (name.empty() || name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // drive letter
  size_t start = 0;
  // `<=` lets a name ending in "/" reach its empty last part before npos ends the loop. Empty
  // parts are allowed; only a part that is exactly ".." is refused. For example, "a\..\b" becomes
  // "a/../b" and fails on its second part.
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::string ArchiveError(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : fallback;
}

}  // namespace

ExtractOutcome ExtractZipArchive(const std::filesystem::path& archive_path, const std::filesystem::path& out_dir,
                                 uint32_t time_limit_ms, uint64_t max_unpacked_bytes, uint32_t max_entries,
                                 std::string* error) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  std::error_code ec;
  // The base must be free of links itself, or the link check below would
  // refuse every entry of a program folder reached through a link.
  std::filesystem::path base = std::filesystem::canonical(out_dir, ec);
  if (ec) {
    *error = "output folder not found";
    return ExtractOutcome::kFailed;
  }

  archive* reader = archive_read_new();
  archive* writer = archive_write_disk_new();
  archive_read_support_format_zip(reader);
  archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                             ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  ExtractOutcome outcome = ExtractOutcome::kOk;
  uint64_t unpacked = 0;
  uint32_t entries = 0;
  if (archive_read_open_filename(reader, archive_path.c_str(), 65536) != ARCHIVE_OK) {
    *error = ArchiveError(reader, "cannot open archive");
    outcome = ExtractOutcome::kFailed;
  }
  while (outcome == ExtractOutcome::kOk) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      *error = ArchiveError(reader, "unreadable entry");
      outcome = ExtractOutcome::kFailed;
      break;
    }
    // The post-increment refuses the header after the limit: with max_entries 3 the fourth header
    // sees 3 and fails, and a limit of 0 refuses the first.
    if (entries++ == max_entries) {
      *error = "more than " + std::to_string(max_entries) + " entries";
      outcome = ExtractOutcome::kFailed;
      break;
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !IsSafeEntryName(name)) {
      *error = std::string("unsafe entry name: ") + (name != nullptr ? name : "(none)");
      outcome = ExtractOutcome::kFailed;
      break;
    }
    if (archive_entry_hardlink(entry) != nullptr) {
      *error = std::string("hard link entry refused: ") + name;
      outcome = ExtractOutcome::kFailed;
      break;
    }
    // Files, folders and links only: a device, pipe or socket entry has no
    // place in a program folder.
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      *error = std::string("special entry refused: ") + name;
      outcome = ExtractOutcome::kFailed;
      break;
    }
    // `unpacked` never exceeds max_unpacked_bytes, so the subtraction cannot wrap. For example, a
    // limit of 100 with 90 already written refuses a declared size of 20.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<uint64_t>(archive_entry_size(entry)) > max_unpacked_bytes - unpacked) {
      *error = std::string("unpacked size beyond the limit at ") + name;
      outcome = ExtractOutcome::kFailed;
      break;
    }
    // relative_path drops any root, so the entry is written under base. The entry's name is
    // replaced by this full path before the writer sees it.
    std::filesystem::path target = base / std::filesystem::path(name).relative_path();
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(writer, entry) != ARCHIVE_OK) {
      *error = ArchiveError(writer, "cannot write entry");
      outcome = ExtractOutcome::kFailed;
      break;
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      // The deadline is checked before each block read. A timeout leaves `error` unchanged and
      // skips finishing the entry.
      if (std::chrono::steady_clock::now() > deadline) {
        outcome = ExtractOutcome::kTimedOut;
        break;
      }
      rc = archive_read_data_block(reader, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK) {
        *error = ArchiveError(reader, "cannot read entry data");
        outcome = ExtractOutcome::kFailed;
        break;
      }
      // The sizes in the headers may lie; what is written is what counts.
      if (size > max_unpacked_bytes - unpacked) {
        *error = std::string("unpacked size beyond the limit at ") + name;
        outcome = ExtractOutcome::kFailed;
        break;
      }
      unpacked += size;
      if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
        *error = ArchiveError(writer, "cannot write entry data");
        outcome = ExtractOutcome::kFailed;
        break;
      }
    }
    // Finishing runs only for an entry copied in full.
    if (outcome == ExtractOutcome::kOk && archive_write_finish_entry(writer) != ARCHIVE_OK) {
      *error = ArchiveError(writer, "cannot finish entry");
      outcome = ExtractOutcome::kFailed;
    }
  }
  archive_read_free(reader);
  archive_write_free(writer);
  return outcome;
}

}  // namespace platform
