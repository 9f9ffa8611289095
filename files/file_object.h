#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/disc_image.h"
#include "kernel/io_completion.h"
#include "kernel/objects.h"

// The guest's open files and directories, shared by the file exports.
namespace kernel {

class File : public Object {
 public:
  File();
  ~File() override;  // closes the stream; deletes the host file when asked

  std::string host_path;  // empty for a disc object
  std::string guest_path;  // normalised name as opened
  std::FILE* host_stream = nullptr;
  std::unique_ptr<char[]> stream_buffer;
  const files::DiscEntry* disc_entry = nullptr;
  bool is_directory = false;
  int64_t position = 0;
  int64_t host_stream_offset = 0;
  bool host_stream_offset_valid = false;
  bool written = false;
  bool last_transfer_was_write = false;
  std::vector<std::filesystem::path> host_listing;
  std::vector<const files::DiscEntry*> disc_listing;
  uint64_t listing_cursor = 0;
  bool listed = false;
  bool delete_on_close = false;

  std::timed_mutex transfer_mutex;  // transfers, flushes and size changes
  std::mutex completion_mutex;  // the two completion fields
  std::shared_ptr<IoCompletion> completion_port;
  uint32_t completion_key = 0;
};

class Link : public Object {
 public:
  explicit Link(std::string link_target) : Object(ObjectKind::Link), target(std::move(link_target)) {}
  std::string target;
};

std::shared_ptr<Link> MakeLinkObject(const std::string& target);

// The file behind a handle, or null.
std::shared_ptr<File> LookupFile(uint32_t handle);

// Flushes the stream when data was written since the last flush.
void FlushFileStream(File& file);

// Flushes every host file the guest holds open. Runs before the process
// ends through Exit or a relaunch, which skip static destructors. Never
// waits long on a file a guest thread is transferring: that one is left.
void FlushAllGuestFiles();

// Writes {status, information} to the guest's I/O status block (0: none).
void WriteIoStatus(uint32_t status_block, uint32_t status, uint32_t information);

void SignalIoEventAndApc(uint32_t event_handle, uint32_t apc_routine, uint32_t apc_context,
                         uint32_t status_block);
uint32_t CompleteFileIo(const std::shared_ptr<File>& file, uint32_t status, uint32_t information,
                        uint32_t event_handle, uint32_t apc_routine, uint32_t apc_context,
                        uint32_t status_block);
void FillGuestFileObject(const std::shared_ptr<Object>& object, uint32_t address);

// Host facts used by the information classes and the directory listing.
constexpr uint64_t kUnreadableSize = ~uint64_t{0};
uint64_t HostFileSize(const std::string& host_path);
int64_t HostFileTime(const std::string& host_path);  // last write, FILETIME units
void WriteHostNetworkOpenInfo(uint32_t address, const std::string& host_path);
// Times, end of file and attributes of a host path as the records report
// them; a missing path has attributes 0x80 and the unreadable size.
struct HostEntryFacts {
  int64_t time = 0;
  int64_t end_of_file = static_cast<int64_t>(kUnreadableSize);
  uint32_t attributes = 0x80;
};
HostEntryFacts ReadHostEntryFacts(const std::string& host_path);
inline int64_t AllocationSize(int64_t end_of_file) { return (end_of_file + 4095) & ~int64_t{4095}; }

}  // namespace kernel
