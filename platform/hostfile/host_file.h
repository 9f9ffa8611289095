#pragma once

#include <cstdint>
#include <string>

// Read-only host files shared between threads: every read carries its own
// offset, so one descriptor serves any number of concurrent readers.
namespace platform {

constexpr int kInvalidHostFile = -1;

// Opens an existing regular file for reading (close-on-exec) without ever
// blocking in the open. kInvalidHostFile on failure or for anything else.
int OpenHostFileForRead(const std::string& path);

void CloseHostFile(int file);

// Size in bytes; false when the query fails.
bool HostFileSize(int file, uint64_t* size);

// One positional read; the bytes transferred, 0 on error or at the end.
uint32_t ReadHostFileAt(int file, uint64_t offset, void* destination, uint32_t count);

// One positional read of consecutive file bytes into several destinations in
// turn (a scatter read); the bytes transferred in total.
struct HostReadPart {
  void* destination;
  uint32_t count;
};
uint32_t ReadHostFileScattered(int file, uint64_t offset, const HostReadPart* parts, uint32_t part_count);

}  // namespace platform
