// File information, volume information, attribute queries, deletion,
// flushing, device control and the symbolic-link exports.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "base/log.h"
#include "files/file_exports.h"
#include "files/file_object.h"
#include "files/file_statuses.h"
#include "files/guest_strings.h"
#include "kernel/guest_access.h"
#include "runtime/stdcall.h"

namespace kernel {

namespace fs = std::filesystem;

// Returns the host file's byte size, or kUnreadableSize when std::filesystem reports an error; the
// error-code overload never throws.
uint64_t HostFileSize(const std::string& host_path) {
  std::error_code ec;
  uint64_t size = fs::file_size(host_path, ec);
  return ec ? kUnreadableSize : size;
}

// Converts the host last-write time to 100-nanosecond ticks: file_clock is mapped to the system
// clock, taken as nanoseconds since the Unix epoch, divided by 100 and shifted by a fixed offset.
// A failed query gives 0. For example, a time exactly at the Unix epoch yields the offset itself,
// 116444736000000000.
int64_t HostFileTime(const std::string& host_path) {
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(host_path, ec);
  if (ec) return 0;
  auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::file_clock::to_sys(t).time_since_epoch());
  return since_unix.count() / 100 + 116444736000000000ll;
}

namespace {

// Writes the 56-byte network-open record.
void WriteNetworkOpen(uint32_t address, int64_t time, int64_t end_of_file, uint32_t attributes) {
  // Layout: four 8-byte times at 0..31, all given the same value, then allocation size at 32, end
  // of file at 40, attributes at 48 and a zero word at 52, for 56 bytes in all.
  for (int i = 0; i < 4; ++i) WriteGuest<int64_t>(address + 8 * i, time);
  WriteGuest<int64_t>(address + 32, AllocationSize(end_of_file));
  WriteGuest<int64_t>(address + 40, end_of_file);
  WriteGuestU32(address + 48, attributes);
  WriteGuestU32(address + 52, 0);
}

// Disc entries have no time of their own, so each reports the disc image's volume time, or 0 when
// no image is loaded. Directories report end of file 0 and attribute 0x10; files report their
// entry size and 0x80.
void WriteDiscNetworkOpen(uint32_t address, const files::DiscEntry& entry) {
  const files::DiscImage* image = files::GetDiscImage();
  int64_t time = image != nullptr ? static_cast<int64_t>(image->volume_time) : 0;
  WriteNetworkOpen(address, time, entry.is_directory ? 0 : entry.size, entry.is_directory ? 0x10 : 0x80);
}

}  // namespace

// Collects time, end of file and attributes for a host path, following links. A missing path or a
// failed status query returns the default facts unchanged. A directory reports end of file 0 and
// attribute 0x10; anything else reports its host size and 0x80.
HostEntryFacts ReadHostEntryFacts(const std::string& host_path) {
  HostEntryFacts facts;
  std::error_code ec;
  fs::file_status st = fs::status(host_path, ec);
  if (ec || !fs::exists(st)) return facts;
  bool dir = fs::is_directory(st);
  facts.time = HostFileTime(host_path);
  facts.end_of_file = dir ? 0 : static_cast<int64_t>(HostFileSize(host_path));
  facts.attributes = dir ? 0x10 : 0x80;
  return facts;
}

// Reads the facts afresh on each call, so the record reflects the host as it is now.
void WriteHostNetworkOpenInfo(uint32_t address, const std::string& host_path) {
  HostEntryFacts facts = ReadHostEntryFacts(host_path);
  WriteNetworkOpen(address, facts.time, facts.end_of_file, facts.attributes);
}

}  // namespace kernel

namespace files {
namespace {

using namespace kernel;

// Fixed serial written by volume class 1; every volume reports the same value.
constexpr uint32_t kSerialNumber = 0x12345678;

// Each kind of debug line has its own counter, so each is capped separately. The counters are
// atomic so that concurrent callers each get a distinct count.
std::atomic<int> query_class_lines{0}, set_class_lines{0}, volume_class_lines{0}, ioctl_lines{0},
    missing_lines{0};

// True for the first limit calls only: fetch_add returns the earlier count, so with limit 8 calls
// 0 through 7 log and the ninth call onward is silent. Every call still increments the counter.
bool FirstLines(std::atomic<int>& counter, int limit) { return counter.fetch_add(1) < limit; }

// The guest object name and the root directory handle read with it; root is 0 when no attributes
// were given.
struct ObjectName {
  std::string name;
  uint32_t root = 0;
};

// Reads the guest attributes record: the root handle comes from offset 0 and the name from the
// counted string whose address is at offset 4. A null record gives an empty name and root 0.
ObjectName ReadObjectAttributes(uint32_t attributes) {
  if (attributes == 0) return {};
  return {ReadGuestObjectString(ReadGuestU32(attributes + 4)), ReadGuestU32(attributes)};
}

// Directories report 0 and disc files their catalogued size. Host files report the host size read
// now, so callers flush buffered writes first, as the size and network-open queries do.
int64_t EndOfFile(const File& file) {
  if (file.is_directory) return 0;
  if (file.disc_entry != nullptr) return file.disc_entry->size;
  return static_cast<int64_t>(HostFileSize(file.host_path));
}

// Disc-backed files all share the disc image's volume time (0 without an image); host files use
// the host last-write time.
int64_t FileTime(const File& file) {
  if (file.disc_entry != nullptr) {
    const DiscImage* image = GetDiscImage();
    return image != nullptr ? static_cast<int64_t>(image->volume_time) : 0;
  }
  return HostFileTime(file.host_path);
}

// A handle counts as disc if it has a disc entry, or if its guest path, upper-cased in ASCII,
// starts with one of the prefixes below. A host-mapped path under D: therefore still reports disc
// volume data. A null file is never disc.
bool CountsAsDisc(const File* file) {
  if (file == nullptr) return false;
  if (file->disc_entry != nullptr) return true;
  std::string upper = file->guest_path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // rfind at position 0 can only match at the start, so this is a prefix test: d:\foo becomes
  // D:\FOO and matches D:.
  for (const char* prefix : {"D:", "\\??\\D:", "\\DEVICE\\CDROM0"}) {
    if (upper.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Serves both the Nt and the Io volume queries. It zeroes the whole guest buffer, checks the
// class's minimum length and then writes only the nonzero fields, reporting the record size
// through information on success. from_io selects the Io flavour, which changes only class 5 on
// disc volumes.
uint32_t QueryVolumeInfo(const File* file, uint32_t info_class, uint32_t buffer, uint32_t length,
                         bool from_io, uint32_t* information) {
  *information = 0;
  const bool disc = CountsAsDisc(file);
  // Zeroing happens before the length check, so even a buffer that is too small comes back
  // cleared.
  if (buffer != 0 && length != 0) ZeroGuest(buffer, length);
  uint32_t minimum = 0, size = 0;
  switch (info_class) {
    case 1:
      minimum = size = 24;
      break;
    case 3:
      minimum = size = 24;
      break;
    case 4:
      minimum = size = 8;
      break;
    case 5:
      // The class 5 size is a 12-byte header plus the name: GDFX gives 16, UDF 15 and FATX 16,
      // matching the name chosen in the second switch.
      size = disc ? (from_io ? 16 : 15) : 16;
      minimum = size;
      break;
    case 7:
      minimum = size = 32;
      break;
    default:
      // An unknown class logs at most 8 lines in total and fails with information left at 0.
      if (FirstLines(volume_class_lines, 8)) LogPrint(kLogDebug, "QueryVolumeInfo: class %u", info_class);
      return kStatusInvalidParameter;
  }
  // For example, class 7 with length 24 returns kStatusBufferTooSmall and leaves information at 0.
  if (length < minimum) return kStatusBufferTooSmall;
  switch (info_class) {
    case 1:
      WriteGuestU32(buffer + 8, kSerialNumber);
      break;
    case 3:
      // These are fixed figures, the same for every volume; class 7 repeats them with an extra
      // 8-byte field.
      WriteGuest<int64_t>(buffer, 0x100000);
      WriteGuest<int64_t>(buffer + 8, 0x80000);
      WriteGuestU32(buffer + 16, 32);
      WriteGuestU32(buffer + 20, 512);
      break;
    case 4:
      WriteGuestU32(buffer, disc ? 2 : 7);
      WriteGuestU32(buffer + 4, disc ? 3 : 0);
      break;
    case 5: {
      const char* name = disc ? (from_io ? "GDFX" : "UDF") : "FATX";
      uint32_t name_length = static_cast<uint32_t>(std::strlen(name));
      WriteGuestU32(buffer, disc ? 0x80000 : 0);
      WriteGuestU32(buffer + 4, disc ? 255 : 42);
      WriteGuestU32(buffer + 8, name_length);
      CopyToGuest(buffer + 12, name, name_length);
      break;
    }
    case 7:
      WriteGuest<int64_t>(buffer, 0x100000);
      WriteGuest<int64_t>(buffer + 8, 0x80000);
      WriteGuest<int64_t>(buffer + 16, 0x80000);
      WriteGuestU32(buffer + 24, 32);
      WriteGuestU32(buffer + 28, 512);
      break;
  }
  *information = size;
  return kStatusSuccess;
}

}  // namespace

// Stdcall with five arguments: handle, status block, buffer, length and class. The status block is
// written only on success, with information set to the class's record size.
void NtQueryInformationFile(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t status_block = runtime::StdcallArg(ctx, 2);
  const uint32_t buffer = runtime::StdcallArg(ctx, 3);
  const uint32_t length = runtime::StdcallArg(ctx, 4);
  const uint32_t info_class = runtime::StdcallArg(ctx, 5);
  std::shared_ptr<File> file = LookupFile(handle);
  if (!file) return runtime::StdcallReturn(ctx, 5, kStatusInvalidHandle);
  // The buffer is cleared before the class and length checks, so any field this code does not set
  // reads as zero.
  ZeroGuest(buffer, length);

  uint32_t record = 0;
  switch (info_class) {
    // Record size for each class. Classes 16 and 22 share a 4-byte record and get only the zeroed
    // buffer, because the fill switch has no case for them.
    case 4: record = 40; break;
    case 5: record = 24; break;
    case 14: record = 8; break;
    case 16:
    case 22: record = 4; break;
    case 34: record = 56; break;
    default:
      if (FirstLines(query_class_lines, 8)) LogPrint(kLogDebug, "NtQueryInformationFile: class %u", info_class);
      return runtime::StdcallReturn(ctx, 5, kStatusInvalidParameter);
  }
  // A record never runs past the buffer the guest gave.
  if (length < record) return runtime::StdcallReturn(ctx, 5, kStatusInfoLengthMismatch);

  switch (info_class) {
    case 4: {
      int64_t time = FileTime(*file);
      // All four times carry the one file time; attribute 0x10 marks a directory and 0x80 any
      // other file.
      for (int i = 0; i < 4; ++i) WriteGuest<int64_t>(buffer + 8 * i, time);
      WriteGuestU32(buffer + 32, file->is_directory ? 0x10 : 0x80);
      break;
    }
    case 5: {
      // Flush first so buffered writes are included in the host size read next.
      FlushFileStream(*file);
      int64_t end = EndOfFile(*file);
      WriteGuest<int64_t>(buffer, AllocationSize(end));
      WriteGuest<int64_t>(buffer + 8, end);
      WriteGuestU32(buffer + 16, 1);
      WriteGuest<uint8_t>(buffer + 20, 0);
      WriteGuest<uint8_t>(buffer + 21, file->is_directory ? 1 : 0);
      break;
    }
    case 14:
      // Reports the handle's logical position, the one TransferFileData advances, not the host
      // stream offset.
      WriteGuest<int64_t>(buffer, file->position);
      break;
    case 34:
      // Flushed for the same reason as class 5: the record's sizes come from the host file.
      FlushFileStream(*file);
      if (file->disc_entry != nullptr) {
        WriteDiscNetworkOpen(buffer, *file->disc_entry);
      } else {
        WriteHostNetworkOpenInfo(buffer, file->host_path);
      }
      break;
  }
  WriteIoStatus(status_block, kStatusSuccess, record);
  runtime::StdcallReturn(ctx, 5, kStatusSuccess);
}

// Applies one information class to a handle. Disc handles accept only classes 4, 14 and 30 and get
// access denied for any other. Host handles also accept rename (10), delete-on-close (13) and size
// changes (19 and 20). The length argument is not checked.
void NtSetInformationFile(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t status_block = runtime::StdcallArg(ctx, 2);
  const uint32_t buffer = runtime::StdcallArg(ctx, 3);
  const uint32_t length = runtime::StdcallArg(ctx, 4);
  const uint32_t info_class = runtime::StdcallArg(ctx, 5);
  std::shared_ptr<File> file = LookupFile(handle);
  if (!file) return runtime::StdcallReturn(ctx, 5, kStatusInvalidHandle);
  // Writes a zero status block only on success; every failure returns its status and leaves the
  // block untouched.
  auto done = [&](uint32_t status) {
    if (status == kStatusSuccess) WriteIoStatus(status_block, 0, 0);
    runtime::StdcallReturn(ctx, 5, status);
  };
  // Binds or clears the completion port. A zero port handle clears both port and key; any other
  // handle must name an IoCompletion object. Port and key are replaced under completion_mutex, so
  // CompleteFileIo always reads a matching pair.
  auto set_completion = [&]() -> uint32_t {
    uint32_t port_handle = ReadGuestU32(buffer);
    uint32_t key = ReadGuestU32(buffer + 4);
    std::shared_ptr<IoCompletion> port;
    if (port_handle != 0) {
      std::shared_ptr<Object> object = LookupHandle(port_handle);
      if (!object) return kStatusInvalidHandle;
      if (object->kind != ObjectKind::IoCompletion) return kStatusObjectTypeMismatch;
      port = std::static_pointer_cast<IoCompletion>(object);
    }
    std::lock_guard<std::mutex> hold(file->completion_mutex);
    file->completion_port = std::move(port);
    file->completion_key = port_handle != 0 ? key : 0;
    return kStatusSuccess;
  };
  (void)length;

  if (file->disc_entry != nullptr) {
    switch (info_class) {
      case 4: return done(kStatusSuccess);
      // A disc handle can still move its position, which later reads use as their default offset.
      case 14: file->position = ReadGuest<int64_t>(buffer); return done(kStatusSuccess);
      case 30: {
        uint32_t status = set_completion();
        if (status != kStatusSuccess) return runtime::StdcallReturn(ctx, 5, status);
        return done(status);
      }
      default: return runtime::StdcallReturn(ctx, 5, kStatusAccessDenied);
    }
  }
  switch (info_class) {
    case 4:
      return done(kStatusSuccess);
    case 10: {
      // The record holds a root handle at offset 4 and the new name as a counted string at offset
      // 8; the first word is not read.
      uint32_t root = ReadGuestU32(buffer + 4);
      std::string name = ReadGuestObjectString(buffer + 8);
      ResolvedGuestPath target = ResolveGuestPath(name, root);
      if (target.host_path.empty()) return runtime::StdcallReturn(ctx, 5, kStatusObjectPathNotFound);
      // Flush first so the host file is complete when it is moved.
      FlushFileStream(*file);
      std::error_code ec;
      fs::rename(file->host_path, target.host_path, ec);
      if (ec) return runtime::StdcallReturn(ctx, 5, kStatusAccessDenied);
      // The stream stays open and only the remembered path changes, so later size queries and
      // delete-on-close use the new name.
      file->host_path = target.host_path;
      return done(kStatusSuccess);
    }
    case 13:
      // Any nonzero first byte marks the file for removal in the destructor, which runs when the
      // last reference goes.
      file->delete_on_close = ReadGuest<uint8_t>(buffer) != 0;
      return done(kStatusSuccess);
    case 14:
      file->position = ReadGuest<int64_t>(buffer);
      return done(kStatusSuccess);
    case 19:
    case 20: {
      // Size changes apply only to handles with an open stream; others, such as directories,
      // succeed without doing anything.
      if (file->host_stream != nullptr) {
        // Holding the transfer mutex keeps reads and writes out while the file is flushed and
        // resized.
        std::lock_guard<std::timed_mutex> hold(file->transfer_mutex);
        if (file->written) {
          std::fflush(file->host_stream);
          file->written = false;
        }
        uint64_t current = HostFileSize(file->host_path);
        int64_t wanted = ReadGuest<int64_t>(buffer);
        // Class 20 sets any non-negative size, while class 19 can only shrink the file. For
        // example, with a 100-byte file, wanted 50 shrinks it under either class, but wanted 200
        // grows it only under class 20.
        if (wanted >= 0 && (info_class == 20 || static_cast<uint64_t>(wanted) < current)) {
          std::error_code ec;
          fs::resize_file(file->host_path, static_cast<uint64_t>(wanted), ec);
          // The stream position may now lie beyond the new end, so the next transfer is made to
          // seek again.
          file->host_stream_offset_valid = false;
        }
      }
      return done(kStatusSuccess);
    }
    case 30: {
      uint32_t status = set_completion();
      if (status != kStatusSuccess) return runtime::StdcallReturn(ctx, 5, status);
      return done(status);
    }
    default:
      if (FirstLines(set_class_lines, 8)) LogPrint(kLogDebug, "NtSetInformationFile: class %u", info_class);
      return runtime::StdcallReturn(ctx, 5, kStatusInvalidParameter);
  }
}

// Stdcall with five arguments; the status block is written only on success. A handle that does not
// resolve reaches QueryVolumeInfo as null, which it treats as a non-disc volume.
void NtQueryVolumeInformationFile(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t status_block = runtime::StdcallArg(ctx, 2);
  const uint32_t buffer = runtime::StdcallArg(ctx, 3);
  const uint32_t length = runtime::StdcallArg(ctx, 4);
  const uint32_t info_class = runtime::StdcallArg(ctx, 5);
  std::shared_ptr<File> file = LookupFile(handle);
  uint32_t information = 0;
  uint32_t status = QueryVolumeInfo(file.get(), info_class, buffer, length, false, &information);
  if (status == kStatusSuccess) WriteIoStatus(status_block, kStatusSuccess, information);
  runtime::StdcallReturn(ctx, 5, status);
}

// The Io flavour: the first argument is a dispatcher object address rather than a handle, and
// length comes before buffer. The byte count goes to the optional out word even on failure, in
// which case it is 0.
void IoQueryVolumeInformation(X86Context& ctx, unsigned char*) {
  const uint32_t file_object = runtime::StdcallArg(ctx, 1);
  const uint32_t info_class = runtime::StdcallArg(ctx, 2);
  const uint32_t length = runtime::StdcallArg(ctx, 3);
  const uint32_t buffer = runtime::StdcallArg(ctx, 4);
  const uint32_t returned = runtime::StdcallArg(ctx, 5);
  std::shared_ptr<Object> object = GetDispatcherObject(file_object);
  if (!object || object->kind != ObjectKind::File) return runtime::StdcallReturn(ctx, 5, kStatusInvalidParameter);
  uint32_t information = 0;
  uint32_t status = QueryVolumeInfo(static_cast<File*>(object.get()), info_class, buffer, length, true, &information);
  if (returned != 0) WriteGuestU32(returned, information);
  runtime::StdcallReturn(ctx, 5, status);
}

// Resolves the name and writes the 56-byte network-open record, trying a disc entry first and then
// an existing host path. Otherwise it returns kStatusObjectNameNotFound with a capped debug line
// and leaves the record untouched.
void NtQueryFullAttributesFile(X86Context& ctx, unsigned char*) {
  const uint32_t attributes = runtime::StdcallArg(ctx, 1);
  const uint32_t record = runtime::StdcallArg(ctx, 2);
  ObjectName object = ReadObjectAttributes(attributes);
  ResolvedGuestPath resolved = ResolveGuestPath(object.name, object.root);
  if (resolved.on_disc && resolved.disc_entry != nullptr) {
    WriteDiscNetworkOpen(record, *resolved.disc_entry);
    return runtime::StdcallReturn(ctx, 2, kStatusSuccess);
  }
  std::error_code ec;
  if (!resolved.host_path.empty() && fs::exists(resolved.host_path, ec)) {
    WriteHostNetworkOpenInfo(record, resolved.host_path);
    return runtime::StdcallReturn(ctx, 2, kStatusSuccess);
  }
  if (FirstLines(missing_lines, 200)) LogPrint(kLogDebug, "missing %s", object.name.c_str());
  runtime::StdcallReturn(ctx, 2, kStatusObjectNameNotFound);
}

// Removes the host path. fs::remove does not recurse, so only a file or an empty directory can go.
// A path that does not exist gives removed false, and so kStatusObjectNameNotFound, as does any
// host error.
void NtDeleteFile(X86Context& ctx, unsigned char*) {
  ObjectName object = ReadObjectAttributes(runtime::StdcallArg(ctx, 1));
  ResolvedGuestPath resolved = ResolveGuestPath(object.name, object.root);
  if (resolved.host_path.empty()) return runtime::StdcallReturn(ctx, 1, kStatusObjectNameNotFound);
  std::error_code ec;
  bool removed = fs::remove(resolved.host_path, ec);
  runtime::StdcallReturn(ctx, 1, removed && !ec ? kStatusSuccess : kStatusObjectNameNotFound);
}

// Flushes if the handle names a file; an unknown handle still succeeds with a zero status block.
void NtFlushBuffersFile(X86Context& ctx, unsigned char*) {
  const uint32_t status_block = runtime::StdcallArg(ctx, 2);
  if (std::shared_ptr<File> file = LookupFile(runtime::StdcallArg(ctx, 1))) FlushFileStream(*file);
  WriteIoStatus(status_block, 0, 0);
  runtime::StdcallReturn(ctx, 2, kStatusSuccess);
}

// Accepts every request with success and a zero status block; of its ten arguments only the status
// block is read.
void NtFsControlFile(X86Context& ctx, unsigned char*) {
  WriteIoStatus(runtime::StdcallArg(ctx, 5), 0, 0);
  runtime::StdcallReturn(ctx, 10, kStatusSuccess);
}

// Every code succeeds: the output buffer is zeroed and its full length is reported as transferred.
// Only code 0x70000 with at least 24 bytes of output gets fixed figures written into it.
void NtDeviceIoControlFile(X86Context& ctx, unsigned char*) {
  const uint32_t status_block = runtime::StdcallArg(ctx, 5);
  const uint32_t code = runtime::StdcallArg(ctx, 6);
  const uint32_t output = runtime::StdcallArg(ctx, 9);
  const uint32_t output_length = runtime::StdcallArg(ctx, 10);
  if (FirstLines(ioctl_lines, 16)) LogPrint(kLogDebug, "NtDeviceIoControlFile: code %08X", code);
  if (output != 0 && output_length != 0) ZeroGuest(output, output_length);
  if (code == 0x70000 && output_length >= 24) {
    WriteGuest<int64_t>(output, 1000);
    WriteGuestU32(output + 8, 12);
    WriteGuestU32(output + 12, 255);
    WriteGuestU32(output + 16, 63);
    WriteGuestU32(output + 20, 512);
  }
  WriteIoStatus(status_block, 0, output_length);
  runtime::StdcallReturn(ctx, 10, kStatusSuccess);
}

// Both arguments are guest counted strings, the link name and then the target. CreateGuestLink's
// result is not checked, so this call always returns success.
void IoCreateSymbolicLink(X86Context& ctx, unsigned char*) {
  CreateGuestLink(ReadGuestObjectString(runtime::StdcallArg(ctx, 1)),
                  ReadGuestObjectString(runtime::StdcallArg(ctx, 2)));
  runtime::StdcallReturn(ctx, 2, kStatusSuccess);
}

void IoDeleteSymbolicLink(X86Context& ctx, unsigned char*) {
  bool removed = DeleteGuestLink(ReadGuestObjectString(runtime::StdcallArg(ctx, 1)));
  runtime::StdcallReturn(ctx, 1, removed ? kStatusSuccess : kStatusObjectNameNotFound);
}

// Looks the target up by name only; the root handle is not used. An empty target counts as not
// found. On success a new link object holding the target is placed in the handle table.
void NtOpenSymbolicLinkObject(X86Context& ctx, unsigned char*) {
  const uint32_t handle_out = runtime::StdcallArg(ctx, 1);
  ObjectName object = ReadObjectAttributes(runtime::StdcallArg(ctx, 2));
  std::string target = QueryGuestLink(object.name);
  if (target.empty()) return runtime::StdcallReturn(ctx, 2, kStatusObjectNameNotFound);
  uint32_t handle = InsertHandle(MakeLinkObject(target));
  WriteGuestU32(handle_out, handle);
  runtime::StdcallReturn(ctx, 2, kStatusSuccess);
}

// Writes the target length to the optional out word before checking that it fits, so a caller can
// size a second try. The destination is a counted string: a 16-bit length at 0, a 16-bit maximum
// at 2 and the buffer address at 4. For example, a 12-byte target with maximum 10 returns
// kStatusBufferTooSmall and puts 12 in the out word.
void NtQuerySymbolicLinkObject(X86Context& ctx, unsigned char*) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t target_string = runtime::StdcallArg(ctx, 2);
  const uint32_t returned = runtime::StdcallArg(ctx, 3);
  std::shared_ptr<Object> object = LookupHandle(handle);
  if (!object || object->kind != ObjectKind::Link) return runtime::StdcallReturn(ctx, 3, kStatusInvalidHandle);
  const std::string& target = static_cast<const Link&>(*object).target;
  const uint32_t length = static_cast<uint32_t>(target.size());
  if (returned != 0) WriteGuestU32(returned, length);
  uint16_t maximum = ReadGuest<uint16_t>(target_string + 2);
  if (length > maximum) return runtime::StdcallReturn(ctx, 3, kStatusBufferTooSmall);
  CopyToGuest(ReadGuestU32(target_string + 4), target.data(), length);
  WriteGuest<uint16_t>(target_string, static_cast<uint16_t>(length));
  runtime::StdcallReturn(ctx, 3, kStatusSuccess);
}

}  // namespace files
