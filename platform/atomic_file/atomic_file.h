#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Replaces the file at `target` with `bytes` so that readers and a crash see
// either the old file or the whole new one: the bytes go to a temporary file
// beside the target with a name no other writer uses ("<name>.tmp.<pid>.<n>"),
// are flushed to disk, and the temporary is renamed over the target. On
// failure the target is untouched, the temporary is removed, and `error`
// (when given) says what failed. A symbolic link is followed and the file it
// leads to is replaced; an existing file keeps its permission bits.
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes,
                         std::string* error = nullptr);

// Removes the temporaries that writers killed mid-write left in `folder`
// ("<name>.tmp.<pid>.<n>" of a process that no longer runs); those of
// running processes, this one included, are still being written. Returns
// how many were removed.
size_t RemoveStaleTemporaries(const std::filesystem::path& folder);
// The same for one file's temporaries only ("<its name>.tmp.<pid>.<n>"
// beside it, or beside the file a link leads to): for a file in a folder
// that other programs write to.
size_t RemoveStaleTemporariesOf(const std::filesystem::path& target);

}  // namespace platform
