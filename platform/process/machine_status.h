#pragma once

#include <cstdint>
#include <string>

// The machine figures the game-code builder plans with.
namespace platform {

struct MemoryStatus {
  uint64_t total_physical = 0;
  uint64_t available_physical = 0;
  uint64_t available_commit = 0;  // commit limit minus what is committed
};

// False when the figures cannot be read.
bool ReadMemoryStatus(MemoryStatus* status);
// Processors online, at least 1.
uint32_t OnlineProcessorCount();
// Bytes the caller may still write on the file system holding `path`.
bool FreeDiskBytes(const std::string& path, uint64_t* bytes);

}  // namespace platform
