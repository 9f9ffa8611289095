#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

// Set-associative cache of 64 KiB image blocks, one per open DiscImage.
// A block lives only in set (block & 31); each set has 16 lines (fewer in a
// small cache) replaced least recently used first.
namespace files {

constexpr uint32_t kDiscBlockSize = 0x10000;
constexpr int kDiscCacheSets = 32;
constexpr int kDiscCacheLines = 16;
// Reads of this size and more go straight to the file.
constexpr uint32_t kDiscCacheBypassBytes = 0x80000;

// A line's block while a miss reads the file straight into it: no reader
// takes its bytes and no fill picks it.
constexpr int64_t kDiscLineFilling = -2;

struct DiscCacheLine {
  int64_t block = -1;  // -1 = empty, kDiscLineFilling = being read into
  uint32_t length = 0;
  uint64_t stamp = 0;
  uint8_t* data = nullptr;  // kDiscBlockSize bytes
};

struct DiscCacheSet {
  std::mutex lock;
  uint64_t use_counter = 0;
  DiscCacheLine line_store[kDiscCacheLines];
  // The lines in use: all of line_store, or its first few in a small cache.
  std::span<DiscCacheLine> lines{line_store};
  // Backing store of the whole cache, held by set 0 only.
  std::unique_ptr<uint8_t[]> storage;
};

// `lines_per_set` 1..kDiscCacheLines; anything else: kDiscCacheLines. With
// the image's size (0: unknown), no set has more lines than the image has
// blocks for it.
std::unique_ptr<DiscCacheSet[]> NewDiscCache(int lines_per_set = kDiscCacheLines, uint64_t image_bytes = 0);

void FillDiscCache(DiscCacheSet* sets, int64_t block, const uint8_t* source, uint32_t length);

}  // namespace files
