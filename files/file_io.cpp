// NtCreateFile, NtOpenFile and the four transfer exports; completion of a
// finished request through the status block, an event, an APC or a port.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <set>

#include "base/log.h"
#include "app/telemetry.h"
#include "files/file_exports.h"
#include "files/file_object.h"
#include "files/file_statuses.h"
#include "files/guest_strings.h"
#include "kernel/guest_access.h"
#include "kernel/threads.h"
#include "kernel/waits.h"
#include "platform/hostfile/regular_stream.h"
#include "runtime/stdcall.h"

namespace kernel {
namespace {

namespace fs = std::filesystem;
using namespace files;

// Each host stream gets its own 64 KiB fully buffered region, so small guest reads and writes are
// batched before they reach the host.
constexpr size_t kStreamBufferBytes = 64 * 1024;
// One deadline shared by all busy files at exit, not a separate wait per file.
constexpr std::chrono::seconds kExitFlushWait{2};

// Never destroyed: files still in the kernel's handle table close at exit,
// whichever static goes first.
std::mutex& open_files_mutex = *new std::mutex;  // guards open_files
std::set<File*>& open_files = *new std::set<File*>;

std::atomic<int> missing_lines{0};
std::atomic<int> open_lines{0};

// Only the first 200 missing names are logged.
void LogMissing(const std::string& name) {
  if (missing_lines.fetch_add(1) < 200) LogPrint(kLogDebug, "missing %s", name.c_str());
}
// A host folder the guest cannot write to (a read-only program folder) is
// said once per folder and reason: the guest gets its status every time.
void ReportHostFailure(const char* what, const std::string& host_path, int error) {
  static std::mutex& mutex = *new std::mutex;
  static std::set<std::string>& said = *new std::set<std::string>;
  const std::string folder = fs::path(host_path).parent_path().string();
  {
    std::lock_guard lock(mutex);
    // The key is folder plus error number. For example, two files failing with the same errno in
    // one folder give one line, and a third failing there with a different errno gives a second
    // line.
    if (!said.insert(folder + '\n' + std::to_string(error)).second) return;
  }
  LogPrint(kLogError, "files: cannot %s %s in %s: %s", what, fs::path(host_path).filename().c_str(),
           folder.c_str(), std::strerror(error));
}

// Capped at 400 lines.
void LogOpen(const std::string& name) {
  if (open_lines.fetch_add(1) < 400) LogPrint(kLogDebug, "open %s", name.c_str());
}

struct ObjectName {
  std::string name;
  uint32_t root = 0;
};

// Same record reading as in the info exports: root handle at offset 0, name string address at
// offset 4, and empty values for a null record.
ObjectName ReadObjectAttributes(uint32_t attributes) {
  if (attributes == 0) return {};
  return {ReadGuestObjectString(ReadGuestU32(attributes + 4)), ReadGuestU32(attributes)};
}

// The handle table owns the file after this; the handle is written to the guest only when an out
// address is given.
uint32_t InsertAndStore(std::shared_ptr<File> file, uint32_t handle_out) {
  uint32_t handle = InsertHandle(std::move(file));
  if (handle_out != 0) WriteGuestU32(handle_out, handle);
  return handle;
}

// A host-backed object with no stream; callers open the stream when the path is a regular file.
std::shared_ptr<File> NewHostObject(const std::string& host_path, const std::string& guest_path,
                                    bool is_directory) {
  auto file = std::make_shared<File>();
  file->host_path = host_path;
  file->guest_path = guest_path;
  file->is_directory = is_directory;
  return file;
}

// Opens the host file as the object's stream: kStatusSuccess, the status of
// a device that is not a file (a FIFO, socket or device there), or
// kStatusAccessDenied with errno set.
uint32_t OpenStream(File& file, const char* mode) {
  platform::RegularStream opened = platform::OpenRegularStream(file.host_path, mode);
  // An r+b open that fails on a regular file is retried as rb, so a read-only host file still
  // opens; writes through such a stream then move no bytes.
  if (opened.stream == nullptr && !opened.not_regular && std::string_view(mode) == "r+b")
    opened = platform::OpenRegularStream(file.host_path, "rb");
  if (opened.not_regular) return kStatusInvalidDeviceRequest;
  if (opened.stream == nullptr) {
    // errno carries the open error back to the caller for ReportHostFailure.
    errno = opened.error;
    return kStatusAccessDenied;
  }
  file.host_stream = opened.stream;
  // The buffer is owned by the object so it lives as long as the stream, and setvbuf is called
  // before any I/O on the stream, as the C library requires.
  file.stream_buffer.reset(new char[kStreamBufferBytes]);
  std::setvbuf(file.host_stream, file.stream_buffer.get(), _IOFBF, kStreamBufferBytes);
  return kStatusSuccess;
}

// kOther is anything that exists but is neither a directory nor a regular file.
enum class HostEntry { kMissing, kFile, kFolder, kOther };

// What the host path names, links followed; a failed query counts as missing.
HostEntry FindHostEntry(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return HostEntry::kMissing;
  if (fs::is_directory(st)) return HostEntry::kFolder;
  return fs::is_regular_file(st) ? HostEntry::kFile : HostEntry::kOther;
}

// False when the parent is missing, is not a directory, or cannot be queried.
bool ParentIsFolder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(fs::path(path).parent_path(), ec) && !ec;
}

// Opens a disc entry read-only. A null entry means the name was not found on the disc: open and
// overwrite get not-found and every other disposition gets access denied. Existing entries allow
// only open and open-if, and the non-directory option on a directory fails.
uint32_t OpenFileObject(const DiscEntry* entry, const std::string& name, uint32_t handle_out,
                        uint32_t status_block, uint32_t disposition, uint32_t options) {
  if (entry == nullptr) {
    if (disposition == kFileOpen || disposition == kFileOverwrite) {
      LogMissing(name);
      WriteIoStatus(status_block, kStatusObjectNameNotFound, kFileDoesNotExist);
      return kStatusObjectNameNotFound;
    }
    WriteIoStatus(status_block, kStatusAccessDenied, 0);
    return kStatusAccessDenied;
  }
  if (disposition != kFileOpen && disposition != kFileOpenIf) {
    WriteIoStatus(status_block, kStatusAccessDenied, 0);
    return kStatusAccessDenied;
  }
  // When the directory and non-directory options are both set, a directory is let through.
  if ((options & kFileNonDirectoryFile) && !(options & kFileDirectoryFile) && entry->is_directory) {
    WriteIoStatus(status_block, kStatusFileIsADirectory, 0);
    return kStatusFileIsADirectory;
  }
  auto file = std::make_shared<File>();
  file->guest_path = NormalizeGuestPath(name);
  file->disc_entry = entry;
  file->is_directory = entry->is_directory;
  InsertAndStore(std::move(file), handle_out);
  WriteIoStatus(status_block, kStatusSuccess, kFileOpened);
  LogOpen(name);
  return kStatusSuccess;
}

// A name that still contains a backslash after normalising reports path-not-found; a bare name
// reports name-not-found.
uint32_t NoMappingStatus(const std::string& name) {
  return NormalizeGuestPath(name).find('\\') != std::string::npos ? kStatusObjectPathNotFound
                                                                  : kStatusObjectNameNotFound;
}

// Opens or creates a host path according to disposition and options. An existing directory, or any
// existing path opened with the directory option, becomes a streamless directory object. A missing
// path with the directory option creates the whole folder chain. Anything else opens a stream
// whose mode depends on the disposition.
uint32_t CreateHost(const ObjectName& object, const std::string& host_path, uint32_t handle_out,
                    uint32_t status_block, uint32_t disposition, uint32_t options) {
  const std::string guest_path = NormalizeGuestPath(object.name);
  const HostEntry entry = FindHostEntry(host_path);
  if (entry == HostEntry::kOther) {
    WriteIoStatus(status_block, kStatusInvalidDeviceRequest, 0);
    return kStatusInvalidDeviceRequest;
  }
  const bool exists = entry != HostEntry::kMissing;
  const bool is_directory = entry == HostEntry::kFolder;

  if (exists && (is_directory || (options & kFileDirectoryFile))) {
    if (disposition == kFileCreate) {
      WriteIoStatus(status_block, kStatusObjectNameCollision, kFileExists);
      return kStatusObjectNameCollision;
    }
    if ((options & kFileNonDirectoryFile) && !(options & kFileDirectoryFile)) {
      WriteIoStatus(status_block, kStatusFileIsADirectory, 0);
      return kStatusFileIsADirectory;
    }
    InsertAndStore(NewHostObject(host_path, guest_path, true), handle_out);
    WriteIoStatus(status_block, kStatusSuccess, kFileOpened);
    return kStatusSuccess;
  }
  if (!exists && (options & kFileDirectoryFile)) {
    if (disposition == kFileOpen || disposition == kFileOverwrite) {
      WriteIoStatus(status_block, kStatusObjectNameNotFound, kFileDoesNotExist);
      return kStatusObjectNameNotFound;
    }
    std::error_code ec;
    // create_directories also creates missing parents, so the parent check used for files is not
    // needed here.
    fs::create_directories(host_path, ec);
    if (ec) {
      ReportHostFailure("create the folder", host_path, ec.value());
      WriteIoStatus(status_block, kStatusAccessDenied, 0);
      return kStatusAccessDenied;
    }
    InsertAndStore(NewHostObject(host_path, guest_path, true), handle_out);
    WriteIoStatus(status_block, kStatusSuccess, kFileCreated);
    return kStatusSuccess;
  }

  // Any disposition above kFileOverwriteIf is rejected before a mode is chosen.
  if (disposition > kFileOverwriteIf) return kStatusInvalidParameter;
  const char* mode = nullptr;
  uint32_t information = 0;
  bool needs_parent = false;
  if (exists) {
    switch (disposition) {
      case kFileOpen:
      case kFileOpenIf:
        mode = "r+b";
        information = kFileOpened;
        break;
      case kFileCreate:
        WriteIoStatus(status_block, kStatusObjectNameCollision, kFileExists);
        return kStatusObjectNameCollision;
      default:  // supersede, overwrite, overwrite if
        // w+b truncates the existing file to zero length.
        mode = "w+b";
        information = kFileOverwritten;
        break;
    }
  } else {
    if (disposition == kFileOpen || disposition == kFileOverwrite) {
      LogMissing(object.name);
      WriteIoStatus(status_block, kStatusObjectNameNotFound, kFileDoesNotExist);
      return kStatusObjectNameNotFound;
    }
    mode = "w+b";
    information = kFileCreated;
    needs_parent = true;
  }
  // Creating a file needs an existing parent folder; a missing one gives path-not-found before any
  // open is tried.
  if (needs_parent && !ParentIsFolder(host_path)) {
    WriteIoStatus(status_block, kStatusObjectPathNotFound, 0);
    return kStatusObjectPathNotFound;
  }
  auto file = NewHostObject(host_path, guest_path, false);
  if (const uint32_t status = OpenStream(*file, mode); status != kStatusSuccess) {
    if (status == kStatusAccessDenied)
      ReportHostFailure(information == kFileCreated ? "create" : "open", host_path, errno);
    WriteIoStatus(status_block, status, 0);
    return status;
  }
  // Only host files opened here take delete-on-close; the disc and directory paths never set it.
  file->delete_on_close = (options & kFileDeleteOnClose) != 0;
  InsertAndStore(std::move(file), handle_out);
  WriteIoStatus(status_block, kStatusSuccess, information);
  LogOpen(object.name);
  return kStatusSuccess;
}

// Shared body of the four transfer exports. segments is 0 for a plain transfer; otherwise it is
// the guest address of 8-byte entries whose first word is the address of a 4096-byte page. Returns
// the status after CompleteFileIo has written the status block and signalled.
uint32_t TransferFileData(X86Context& ctx, bool write, uint32_t segments) {
  const uint32_t handle = runtime::StdcallArg(ctx, 1);
  const uint32_t event = runtime::StdcallArg(ctx, 2);
  const uint32_t apc_routine = runtime::StdcallArg(ctx, 3);
  const uint32_t apc_context = runtime::StdcallArg(ctx, 4);
  const uint32_t status_block = runtime::StdcallArg(ctx, 5);
  const uint32_t buffer = runtime::StdcallArg(ctx, 6);
  const uint32_t length = runtime::StdcallArg(ctx, 7);
  const uint32_t byte_offset = runtime::StdcallArg(ctx, 8);

  std::shared_ptr<File> file = LookupFile(handle);
  // A directory has neither a stream nor a disc entry, so here it counts as an invalid handle.
  if (!file || (file->host_stream == nullptr && file->disc_entry == nullptr)) return kStatusInvalidHandle;
  if (write && file->disc_entry != nullptr) return kStatusAccessDenied;

  // The object is reset before the transfer so that waiters see it signalled again only when
  // CompleteFileIo finishes.
  ResetObject(file);
  // One transfer per file at a time: every thread using this file shares the stream offset and
  // position below.
  std::lock_guard<std::timed_mutex> hold(file->transfer_mutex);
  const bool timed = file->host_stream != nullptr && PerfTelemetryEnabled();
  const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  int64_t offset = file->position;
  // The 64-bit byte offset overrides the position only when it is non-negative; a negative value
  // keeps the current position.
  if (byte_offset != 0) {
    int64_t given = ReadGuest<int64_t>(byte_offset);
    if (given >= 0) offset = given;
  }
  if (file->host_stream != nullptr) {
    // Seeks only when needed: after a short or failed transfer, at a different offset, or when
    // switching between reading and writing, which C streams require a seek for.
    if (!file->host_stream_offset_valid || file->host_stream_offset != offset ||
        file->last_transfer_was_write != write) {
      fseeko(file->host_stream, offset, SEEK_SET);
      file->host_stream_offset = offset;
      file->host_stream_offset_valid = true;
    }
    file->last_transfer_was_write = write;
  }

  DiscImage* image = GetDiscImage();
  uint32_t done = 0;
  while (done < length) {
    uint32_t address, chunk;
    if (segments != 0) {
      // Entry n covers bytes n*4096 onward. For example, done = 5000 reads entry 1 (at offset 8),
      // starts 904 bytes into its page and takes at most 3192 bytes.
      uint32_t page = ReadGuestU32(segments + (done / 4096) * 8);
      address = page + done % 4096;
      chunk = std::min(4096 - done % 4096, length - done);
    } else {
      address = buffer + done;
      // A plain transfer moves the rest in one chunk.
      chunk = length - done;
    }
    // Only committed guest memory, whatever the guest passed, and kept
    // mapped while the host copies (another guest thread may free it).
    HostGuestAccess access;
    unsigned char* host = IsGuestRangeCommitted(address, chunk) ? GuestRange(address, chunk) : nullptr;
    uint32_t moved = 0;
    if (host != nullptr) {
      if (file->disc_entry != nullptr) {
        // Disc reads come straight from the image at offset plus progress; with no image nothing
        // moves and the loop ends.
        moved = image != nullptr ? ReadDiscEntry(*image, *file->disc_entry, offset + done, host, chunk) : 0;
      } else if (write) {
        moved = static_cast<uint32_t>(std::fwrite(host, 1, chunk, file->host_stream));
      } else {
        moved = static_cast<uint32_t>(std::fread(host, 1, chunk, file->host_stream));
      }
    }
    done += moved;
    // A short move ends the loop: end of file, a host error or uncommitted guest memory each stop
    // the transfer with the count reached so far.
    if (moved < chunk) break;
  }
  if (file->host_stream != nullptr) {
    if (write && done > 0) file->written = true;
    // A complete transfer leaves the stream exactly at offset + length; after a short one its
    // place is unknown, so the next transfer seeks.
    if (done == length) {
      file->host_stream_offset = offset + length;
    } else {
      file->host_stream_offset_valid = false;
    }
  }
  if (timed) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const std::string& g = file->guest_path;
    // Guest paths on Z:, or containing partition2 in either of the listed cases, go to the Z-drive
    // counters; all others count as other disk operations.
    const bool z_drive = (g.size() >= 2 && (g[0] == 'Z' || g[0] == 'z') && g[1] == ':') ||
                         g.find("Partition2") != std::string::npos || g.find("partition2") != std::string::npos;
    if (z_drive) {
      PerfAddZDriveIo(write, done, ms);
    } else {
      PerfCountHddOtherOp();
    }
  }
  // The position advances only by what moved, so a short read leaves it at the end of the data.
  file->position = offset + done;

  uint32_t status = kStatusSuccess;
  uint32_t information = done;
  // A short write reports disk full with the partial count, and a non-empty read that moves
  // nothing reports end of file with 0. A short read that moved some bytes succeeds. For example,
  // asking for 100 bytes with 40 left gives success with 40, and the next call gives end of file.
  if (write && done < length) {
    status = kStatusDiskFull;
  } else if (!write && length > 0 && done == 0) {
    status = kStatusEndOfFile;
    information = 0;
  }
  return CompleteFileIo(file, status, information, event, apc_routine, apc_context, status_block);
}

}  // namespace

// Every File adds itself to open_files here and removes itself in the destructor, so the exit
// flush can walk all live files.
File::File() : Object(ObjectKind::File) {
  std::lock_guard<std::mutex> hold(open_files_mutex);
  open_files.insert(this);
}

File::~File() {
  {
    std::lock_guard<std::mutex> hold(open_files_mutex);
    open_files.erase(this);
  }
  // fclose writes out anything still buffered before the delete-on-close removal, whose errors are
  // ignored.
  if (host_stream != nullptr) std::fclose(host_stream);
  if (delete_on_close && !host_path.empty()) {
    std::error_code ec;
    fs::remove(host_path, ec);
  }
}

std::shared_ptr<Link> MakeLinkObject(const std::string& target) { return std::make_shared<Link>(target); }

// Returns null for an unknown handle or for one naming a non-file object.
std::shared_ptr<File> LookupFile(uint32_t handle) {
  std::shared_ptr<Object> object = LookupHandle(handle);
  if (!object || object->kind != ObjectKind::File) return nullptr;
  return std::static_pointer_cast<File>(object);
}

// Flushes only after a write since the last flush; written is cleared under the same mutex that
// transfers hold when they set it.
void FlushFileStream(File& file) {
  if (file.host_stream == nullptr) return;
  std::lock_guard<std::timed_mutex> hold(file.transfer_mutex);
  if (file.written) {
    std::fflush(file.host_stream);
    file.written = false;
  }
}

void FlushAllGuestFiles() {
  // A guest thread stuck in a transfer holds the file's transfer mutex (and
  // its stream's own lock) for as long as the host I/O takes: the exit gives
  // such files a short, shared while and then leaves them unflushed.
  const auto deadline = std::chrono::steady_clock::now() + kExitFlushWait;
  // open_files_mutex is held for the whole walk, so no File can be constructed or destroyed while
  // it runs.
  std::lock_guard<std::mutex> hold(open_files_mutex);
  for (File* file : open_files) {
    if (file->host_stream == nullptr) continue;
    std::unique_lock<std::timed_mutex> transfer(file->transfer_mutex, std::defer_lock);
    if (!transfer.try_lock_until(deadline)) {
      LogPrint(kLogError, "files: %s is busy in a transfer; left unflushed at exit", file->guest_path.c_str());
      continue;
    }
    std::fflush(file->host_stream);
  }
}

// A null status block is skipped, so callers can pass the guest's optional pointer straight
// through. Layout: status word at 0, information word at 4.
void WriteIoStatus(uint32_t status_block, uint32_t status, uint32_t information) {
  if (status_block == 0) return;
  WriteGuestU32(status_block, status);
  WriteGuestU32(status_block + 4, information);
}

// Signals the caller's event if its handle resolves, and queues the APC on the calling guest
// thread with the context and the status block.
void SignalIoEventAndApc(uint32_t event_handle, uint32_t apc_routine, uint32_t apc_context,
                         uint32_t status_block) {
  if (event_handle != 0) {
    if (std::shared_ptr<Object> event = LookupHandle(event_handle)) SignalObject(event);
  }
  if (apc_routine != 0) {
    if (Thread* thread = CurrentGuestThread()) QueueGuestApc(*thread, apc_routine, apc_context, status_block, 0);
  }
}

// The status block is written first so that any woken waiter or APC sees the result. The file
// object, the caller's event and the APC follow, and the port is posted last.
uint32_t CompleteFileIo(const std::shared_ptr<File>& file, uint32_t status, uint32_t information,
                        uint32_t event_handle, uint32_t apc_routine, uint32_t apc_context,
                        uint32_t status_block) {
  WriteIoStatus(status_block, status, information);
  SignalObject(file);
  SignalIoEventAndApc(event_handle, apc_routine, apc_context, status_block);
  std::shared_ptr<IoCompletion> port;
  uint32_t key = 0;
  {
    std::lock_guard<std::mutex> hold(file->completion_mutex);
    port = file->completion_port;
    key = file->completion_key;
  }
  // A port is posted to only when there is a context and no APC routine; the APC context is passed
  // as the port's per-request value.
  if (apc_context != 0 && apc_routine == 0 && port) PostIoCompletion(*port, key, apc_context, status, information);
  return status;
}

// Fills a 96-byte guest record for a file object after zeroing it; nothing is written if the
// object is not a file or the zeroing fails. Offset 8 points at offset 64 in the same record,
// which holds either the disc entry's start sector (byte offset divided by kSectorSize) or a
// directory flag, with a word of 1 at offset 92 in the host case.
void FillGuestFileObject(const std::shared_ptr<Object>& object, uint32_t address) {
  if (!object || object->kind != ObjectKind::File) return;
  const File& file = static_cast<const File&>(*object);
  if (!ZeroGuest(address, 96)) return;
  WriteGuest<uint16_t>(address, 5);
  WriteGuestU32(address + 8, address + 64);
  if (file.disc_entry != nullptr) {
    WriteGuestU32(address + 64, static_cast<uint32_t>(file.disc_entry->offset / kSectorSize));
  } else {
    WriteGuest<uint8_t>(address + 64, file.is_directory ? 1 : 0);
    WriteGuestU32(address + 92, 1);
  }
}

}  // namespace kernel

namespace files {

using kernel::ReadGuestU32;

// Stdcall with nine arguments, of which only handle out, attributes, status block, disposition and
// options are read. The resolved path chooses one of three routes: the disc, an unmapped name
// (logged, with the status block written here), or the host.
void NtCreateFile(X86Context& ctx, unsigned char*) {
  const uint32_t handle_out = runtime::StdcallArg(ctx, 1);
  const uint32_t attributes = runtime::StdcallArg(ctx, 3);
  const uint32_t status_block = runtime::StdcallArg(ctx, 4);
  const uint32_t disposition = runtime::StdcallArg(ctx, 8);
  const uint32_t options = runtime::StdcallArg(ctx, 9);
  kernel::ObjectName object = kernel::ReadObjectAttributes(attributes);
  ResolvedGuestPath resolved = ResolveGuestPath(object.name, object.root);
  uint32_t status;
  if (resolved.on_disc) {
    status = kernel::OpenFileObject(resolved.disc_entry, object.name, handle_out, status_block, disposition, options);
  } else if (resolved.no_mapping()) {
    LogPrint(kLogWarning, "NtCreateFile: no mapping for %s", object.name.c_str());
    status = kernel::NoMappingStatus(object.name);
    kernel::WriteIoStatus(status_block, status, 0);
  } else {
    status = kernel::CreateHost(object, resolved.host_path, handle_out, status_block, disposition, options);
  }
  runtime::StdcallReturn(ctx, 9, status);
}

// Open-only counterpart with six arguments: it always uses the open disposition, so nothing is
// created. Host directories get a streamless object; files open r+b, falling back to read-only.
void NtOpenFile(X86Context& ctx, unsigned char*) {
  const uint32_t handle_out = runtime::StdcallArg(ctx, 1);
  const uint32_t attributes = runtime::StdcallArg(ctx, 3);
  const uint32_t status_block = runtime::StdcallArg(ctx, 4);
  const uint32_t options = runtime::StdcallArg(ctx, 6);
  kernel::ObjectName object = kernel::ReadObjectAttributes(attributes);
  ResolvedGuestPath resolved = ResolveGuestPath(object.name, object.root);
  // The host is queried only for host-mapped names; disc and unmapped names skip the query.
  const kernel::HostEntry entry = resolved.on_disc || resolved.no_mapping()
                                      ? kernel::HostEntry::kMissing
                                      : kernel::FindHostEntry(resolved.host_path);
  uint32_t status;
  if (resolved.on_disc) {
    status = kernel::OpenFileObject(resolved.disc_entry, object.name, handle_out, status_block, kFileOpen, options);
  } else if (entry == kernel::HostEntry::kMissing) {
    kernel::LogMissing(object.name);
    kernel::WriteIoStatus(status_block, kStatusObjectNameNotFound, kFileDoesNotExist);
    status = resolved.no_mapping() ? kernel::NoMappingStatus(object.name) : kStatusObjectNameNotFound;
  } else if (entry == kernel::HostEntry::kOther) {
    status = kStatusInvalidDeviceRequest;  // the status block stays, as for any failed open here
  } else {
    const bool is_directory = entry == kernel::HostEntry::kFolder;
    auto file = kernel::NewHostObject(resolved.host_path, NormalizeGuestPath(object.name), is_directory);
    status = is_directory ? kStatusSuccess : kernel::OpenStream(*file, "r+b");
    if (status == kStatusSuccess) {
      kernel::InsertAndStore(std::move(file), handle_out);
      kernel::WriteIoStatus(status_block, kStatusSuccess, kFileOpened);
    }
  }
  runtime::StdcallReturn(ctx, 6, status);
}

// All four transfer exports pop eight arguments; the scatter and gather forms pass argument 6 as
// the segment list in place of the buffer.
void NtReadFile(X86Context& ctx, unsigned char*) {
  runtime::StdcallReturn(ctx, 8, kernel::TransferFileData(ctx, false, 0));
}
void NtWriteFile(X86Context& ctx, unsigned char*) {
  runtime::StdcallReturn(ctx, 8, kernel::TransferFileData(ctx, true, 0));
}
void NtReadFileScatter(X86Context& ctx, unsigned char*) {
  runtime::StdcallReturn(ctx, 8, kernel::TransferFileData(ctx, false, runtime::StdcallArg(ctx, 6)));
}
void NtWriteFileGather(X86Context& ctx, unsigned char*) {
  runtime::StdcallReturn(ctx, 8, kernel::TransferFileData(ctx, true, runtime::StdcallArg(ctx, 6)));
}

}  // namespace files
