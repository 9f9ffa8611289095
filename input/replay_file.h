#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The "XBEREC01" replay file: a 32-byte header and 44-byte samples to the end
// of the file, little-endian, without gaps.

struct ReplayHeader {
  char magic[8] = {'X', 'B', 'E', 'R', 'E', 'C', '0', '1'};
  uint32_t version = 1;
  uint32_t reserved0 = 0;
  uint32_t title_id = 0;
  uint32_t reserved1 = 0;
  uint64_t frame_count = 0;  // 0 in a file: derive from the samples
};

struct ReplaySample {
  uint64_t frame_id = 0;
  uint64_t timestamp_us = 0;
  uint64_t eff_us = 0;
  uint8_t port = 0;
  uint8_t connected = 0;
  uint16_t buttons = 0;
  uint8_t analog[8] = {};
  int16_t thumb[4] = {};
};

constexpr size_t kReplayHeaderSize = 32;
constexpr size_t kReplaySampleSize = 44;

enum class ReplayReadResult { kOk, kOpenFailed, kBadHeader };

// Reads the header and every whole sample (a partial tail is dropped; its
// size goes to `tail_bytes` when given). The header must carry the magic and
// version 1; its other words are not checked.
ReplayReadResult ReadReplayFile(const std::string& utf8_path, ReplayHeader* header,
                                std::vector<ReplaySample>* samples, size_t* tail_bytes = nullptr);
// The file's bytes for a header and samples.
std::string EncodeReplay(const ReplayHeader& header, const std::vector<ReplaySample>& samples);
