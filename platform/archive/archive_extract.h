#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Unpacks a zip archive into a folder. No entry can land outside it: names
// that are absolute or hold "..", hard links, entries other than files,
// folders and symbolic links, writes through a symbolic link, more than the
// given number of unpacked bytes and more than the given number of entries
// are refused, and refusal fails the
// whole extraction. Where a link points is the caller's to check.
namespace platform {

enum class ExtractOutcome { kOk, kFailed, kTimedOut };

// `out_dir` must exist. `error` gets a short reason on failure.
ExtractOutcome ExtractZipArchive(const std::filesystem::path& archive, const std::filesystem::path& out_dir,
                                 uint32_t time_limit_ms, uint64_t max_unpacked_bytes, uint32_t max_entries,
                                 std::string* error);

}  // namespace platform
