/*
 * Builds a zip with libarchive into a fixed memory buffer and returns only the bytes written. Each
 * entry's header is set from its type, and only a file with content gets a data body.
 */
#include "tests/support/zip_builder.h"

#include <archive.h>
#include <archive_entry.h>

namespace test_support {

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  // The archive must fit these 64 MiB; libarchive writes into the buffer and keeps the running
  // length in `used`.
  std::vector<char> buffer(64 << 20);
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.type) {
      case ZipEntry::Type::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ZipEntry::Type::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ZipEntry::Type::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      // A hard link is written as a regular entry that names its target, with no size set and no
      // data.
      case ZipEntry::Type::kHardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (e.type == ZipEntry::Type::kFile && !e.data.empty()) archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  // `used` holds the final length once the writer has closed.
  return std::string(buffer.data(), used);
}

}  // namespace test_support
