#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reading files the program keeps or the user puts beside it (caches,
// stamps, packs, scripts). Only regular files are read: a folder, a FIFO
// or a device where a file belongs counts as a bad file, and is found
// without blocking and without reading from it.
namespace platform {

enum class FileReadResult {
  kOk,
  kMissing,     // no such file (or a path element is not a folder)
  kNotRegular,  // a folder, FIFO, socket or device
  kUnreadable,  // no permission, or a read failed
  kTooLarge,    // larger than the caller's limit
};

inline constexpr uint64_t kNoFileSizeLimit = ~uint64_t{0};

// Checks what is at `path` without opening it (links followed).
FileReadResult CheckRegularFile(const std::string& path);

// Replaces `out` with the whole file. Nothing is kept unless the result is kOk.
FileReadResult ReadRegularFile(const std::string& path, std::vector<uint8_t>& out,
                               uint64_t limit = kNoFileSizeLimit);
FileReadResult ReadRegularFile(const std::string& path, std::string& out, uint64_t limit = kNoFileSizeLimit);

// Reads at most `count` leading bytes into `out`; `*got` is how many there were.
FileReadResult ReadRegularFileHead(const std::string& path, void* out, size_t count, size_t* got);

// For log lines: "missing", "not a regular file", "unreadable", "too large", "read".
const char* FileReadResultText(FileReadResult result);

}  // namespace platform
