#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/guest_paths.h"

// Guest memory readers of the file system and the kernel-facing resolution
// of object names.
namespace files {

// A counted string {u16 length, u16 maximum, u32 buffer}: exactly `length`
// bytes; empty for address 0 or buffer 0.
std::string ReadGuestObjectString(uint32_t address);
// Up to, not including, the first NUL; at most `max_bytes` bytes.
std::string ReadGuestCString(uint32_t address, uint32_t max_bytes);

// `root_handle` 0 means none; a handle of an open file or directory roots a
// relative name at that file's guest path.
ResolvedGuestPath ResolveGuestPath(const std::string& name, uint32_t root_handle);

// A whole file by guest name.
bool ReadGuestFileWhole(const std::string& guest_path, std::vector<uint8_t>& out);

}  // namespace files
