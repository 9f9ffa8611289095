/*
 * Reads counted and NUL-ended strings out of guest memory and resolves guest object names to the
 * disc or the host, optionally relative to the guest path of an open handle. ReadGuestFileWhole
 * joins the two: it resolves a guest name with no root and loads the whole file from the disc
 * image or from its host path.
 */
#include "files/guest_strings.h"

#include "base/log.h"
#include "files/file_object.h"
#include "kernel/guest_access.h"
#include "platform/hostfile/regular_file.h"

namespace files {

std::string ReadGuestObjectString(uint32_t address) {
  if (address == 0) return "";
  // The length sits at offset 0 and the buffer address at offset 4; the maximum length between
  // them is not read. Exactly `length` bytes are copied, NULs included.
  uint16_t length = kernel::ReadGuest<uint16_t>(address);
  uint32_t buffer = kernel::ReadGuestU32(address + 4);
  if (buffer == 0) return "";
  const unsigned char* p = kernel::GuestRange(buffer, length);
  // A range outside mapped guest memory gives an empty string, the same as no name.
  if (p == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(p), length);
}

std::string ReadGuestCString(uint32_t address, uint32_t max_bytes) {
  if (address == 0 || max_bytes == 0) return "";
  std::string out;
  for (uint32_t i = 0; i < max_bytes; ++i) {
    // Checked one byte at a time, so a string running up to the end of mapped memory is cut there
    // instead of being lost whole.
    const unsigned char* p = kernel::GuestRange(address + i, 1);
    if (p == nullptr || *p == 0) break;
    out.push_back(static_cast<char>(*p));
  }
  return out;
}

ResolvedGuestPath ResolveGuestPath(const std::string& name, uint32_t root_handle) {
  std::string root;
  if (root_handle != 0) {
    // A handle that names no open file leaves the root empty, so the name resolves as though it
    // were absolute.
    if (std::shared_ptr<kernel::File> file = kernel::LookupFile(root_handle)) root = file->guest_path;
  }
  return ResolveGuestPathBelow(root, name);
}

bool ReadGuestFileWhole(const std::string& guest_path, std::vector<uint8_t>& out) {
  ResolvedGuestPath resolved = ResolveGuestPath(guest_path, 0);
  if (resolved.on_disc) {
    DiscImage* image = GetDiscImage();
    if (image == nullptr || resolved.disc_entry == nullptr || resolved.disc_entry->is_directory) return false;
    out.assign(resolved.disc_entry->size, 0);
    // True only when every byte of the entry was read; after a short read `out` keeps the full
    // size with zero bytes past the data.
    return ReadDiscEntry(*image, *resolved.disc_entry, 0, out.data(), resolved.disc_entry->size) ==
           resolved.disc_entry->size;
  }
  if (resolved.host_path.empty()) return false;
  const platform::FileReadResult read = platform::ReadRegularFile(resolved.host_path, out);
  // A missing file is an expected outcome and is not logged; other failures are logged and also
  // return false.
  if (read != platform::FileReadResult::kOk && read != platform::FileReadResult::kMissing) {
    LogPrint(kLogInfo, "files: %s ignored: %s", resolved.host_path.c_str(), platform::FileReadResultText(read));
  }
  return read == platform::FileReadResult::kOk;
}

}  // namespace files
