#pragma once

#include <string>

// Change notifications for a folder and everything below it: files and
// folders created, removed, renamed or written.
namespace platform {

struct DirectoryWatch;

// Null when the folder cannot be watched (for instance, it does not exist).
DirectoryWatch* OpenDirectoryWatch(const std::string& folder);

// Never blocks. Sets `changed` when anything changed since the last call;
// false when the watch broke and must be reopened.
bool PollDirectoryWatch(DirectoryWatch* watch, bool* changed);

void CloseDirectoryWatch(DirectoryWatch* watch);

}  // namespace platform
