// NtQueryDirectoryFile: one entry per call from a directory handle, filtered
// by a wildcard mask.
#include <algorithm>
#include <atomic>
#include <filesystem>

#include "base/log.h"
#include "files/file_exports.h"
#include "files/file_object.h"
#include "files/file_statuses.h"
#include "files/guest_strings.h"
#include "kernel/guest_access.h"
#include "runtime/stdcall.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using namespace kernel;

// Shared by every thread, so only the first eight unsupported-class calls are logged.
std::atomic<int> class_lines{0};

// Only a to z are folded; bytes of 0x80 and above, as in multi-byte UTF-8, stay unchanged.
unsigned char Upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}

// Takes a snapshot of the matching entries into the handle: disc directories keep pointers into
// disc_entry->children in their stored order, host directories are sorted. The cursor goes back to
// the first entry, and `listed` keeps the snapshot until a restart.
void BuildListing(File& dir, const std::string& mask) {
  dir.host_listing.clear();
  dir.disc_listing.clear();
  if (dir.disc_entry != nullptr) {
    for (const DiscEntry& child : dir.disc_entry->children) {
      if (MatchFileMask(child.name, mask)) dir.disc_listing.push_back(&child);
    }
  } else {
    std::error_code ec;
    // A failed open or a failed step ends the listing quietly with what has matched so far.
    for (fs::directory_iterator it(dir.host_path, ec), end; !ec && it != end; it.increment(ec)) {
      if (MatchFileMask(it->path().filename().string(), mask)) dir.host_listing.push_back(it->path());
    }
    // Byte order of UTF-8 equals code-point order; upper case sorts first.
    std::sort(dir.host_listing.begin(), dir.host_listing.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  }
  dir.listing_cursor = 0;
  dir.listed = true;
}

}  // namespace

// Wildcard match with backtracking: '*' records its mask position and the name position, and on a
// mismatch the star takes one more name character. For "SAVE1.DAT" against "*.dat", the star takes
// "SAVE1", '.' matches, and "dat" matches "DAT" without regard to case.
bool MatchFileMask(const std::string& name, const std::string& mask) {
  size_t n = 0, m = 0;
  size_t star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() && (mask[m] == '?' || Upper(mask[m]) == Upper(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

void NtQueryDirectoryFile(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t event = runtime::StdcallArg(ctx, 2);
  const uint32_t apc_routine = runtime::StdcallArg(ctx, 3);
  const uint32_t apc_context = runtime::StdcallArg(ctx, 4);
  const uint32_t status_block = runtime::StdcallArg(ctx, 5);
  const uint32_t buffer = runtime::StdcallArg(ctx, 6);
  const uint32_t length = runtime::StdcallArg(ctx, 7);
  const uint32_t info_class = runtime::StdcallArg(ctx, 8);
  const uint32_t mask_string = runtime::StdcallArg(ctx, 9);
  // Only the low byte of the boolean argument counts.
  const bool restart = (runtime::StdcallArg(ctx, 10) & 0xFF) != 0;
  // Every exit passes its status through finish together with the ten-argument count.
  auto finish = [&](uint32_t status) { runtime::StdcallReturn(ctx, 10, status); };

  std::shared_ptr<File> dir = LookupFile(handle);
  if (!dir || !dir->is_directory) return finish(kStatusInvalidHandle);
  // Only information class 1 is served.
  if (info_class != 1) {
    if (class_lines.fetch_add(1) < 8) LogPrint(kLogDebug, "NtQueryDirectoryFile: class %u", info_class);
    return finish(kStatusInvalidParameter);
  }
  // The mask is read only when the snapshot is rebuilt; a different mask on a later call has no
  // effect until a restart. A null mask lists everything.
  if (restart || !dir->listed) {
    std::string mask = mask_string == 0 ? "*" : ReadGuestObjectString(mask_string);
    BuildListing(*dir, mask);
  }
  const size_t count = dir->disc_entry != nullptr ? dir->disc_listing.size() : dir->host_listing.size();
  if (dir->listing_cursor >= count) {
    WriteIoStatus(status_block, kStatusNoMoreFiles, 0);
    // An empty listing on its first query reports no such file; after at least one returned entry
    // it reports no more files.
    return finish(dir->listing_cursor == 0 ? kStatusNoSuchFile : kStatusNoMoreFiles);
  }
  const size_t index = dir->listing_cursor++;

  std::string name;
  const DiscEntry* entry = nullptr;
  if (dir->disc_entry != nullptr) {
    entry = dir->disc_listing[index];
    name = entry->name;
  } else {
    name = dir->host_listing[index].filename().string();
  }
  // A fixed 64-byte header followed by the name with no terminator: "default.xbe" needs 75 bytes.
  const uint32_t record = 64 + static_cast<uint32_t>(name.size());
  if (length < record) return finish(kStatusBufferTooSmall);

  // Zeroing first keeps bytes 0 to 7, which are never written, at zero.
  ZeroGuest(buffer, record);
  int64_t time = 0, end = 0;
  // 0x80 and 0x10 are the Windows normal-file and directory attribute values.
  uint32_t attributes = 0x80;
  if (entry != nullptr) {
    const DiscImage* image = GetDiscImage();
    // Disc entries have no time of their own: all four stamps take the image's volume time, or 0
    // when there is no image.
    time = image != nullptr ? static_cast<int64_t>(image->volume_time) : 0;
    end = entry->is_directory ? 0 : entry->size;
    attributes = entry->is_directory ? 0x10 : 0x80;
  } else {
    HostEntryFacts facts = ReadHostEntryFacts(dir->host_listing[index].string());
    time = facts.time;
    end = facts.end_of_file;
    attributes = facts.attributes;
  }
  // Four time stamps at offsets 8 to 32, then end of file at 40, allocation size at 48, attributes
  // at 56, name length at 60 and the name at 64.
  for (int i = 0; i < 4; ++i) WriteGuest<int64_t>(buffer + 8 + 8 * i, time);
  WriteGuest<int64_t>(buffer + 40, end);
  WriteGuest<int64_t>(buffer + 48, AllocationSize(end));
  WriteGuestU32(buffer + 56, attributes);
  WriteGuestU32(buffer + 60, static_cast<uint32_t>(name.size()));
  CopyToGuest(buffer + 64, name.data(), name.size());
  // The status block is written before the event and APC are signalled, so a waiter woken by them
  // sees the record length.
  WriteIoStatus(status_block, kStatusSuccess, record);
  SignalIoEventAndApc(event, apc_routine, apc_context, status_block);
  finish(kStatusSuccess);
}

}  // namespace files
