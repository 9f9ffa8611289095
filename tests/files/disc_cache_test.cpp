#include "files/disc_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "app/telemetry.h"
#include "app/telemetry_state.h"
#include "files/disc_image.h"
#include "platform/hostfile/host_file.h"
#include "tests/support/temp_dir.h"

namespace {

using files::DiscImage;
using files::kDiscBlockSize;

uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 7 + (i >> 16)) % 251); }

// The cache works on any open file; no XDVDFS structure is needed here.
class DiscCacheTest : public ::testing::Test {
 protected:
  void Open(uint64_t size) {
    path_ = (dir_ / "blocks.bin").string();
    std::ofstream out(path_, std::ios::binary);
    std::vector<char> bytes(size);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(PatternByte(i));
    out.write(bytes.data(), static_cast<std::streamsize>(size));
    out.close();
    image_.file = platform::OpenHostFileForRead(path_);
    ASSERT_NE(image_.file, platform::kInvalidHostFile);
    image_.size = size;
    image_.cache = files::NewDiscCache();
  }

  // Reads on a fresh thread, which has no last block yet.
  uint32_t ReadOnNewThread(uint64_t offset, std::vector<uint8_t>& out, uint32_t count) {
    out.assign(count, 0);
    uint32_t got = 0;
    std::thread([&] { got = files::ReadDiscAt(image_, offset, out.data(), count); }).join();
    return got;
  }

  const files::DiscCacheLine* Line(int64_t block) {
    for (const auto& line : image_.cache[block & 31].lines) {
      if (line.block == block) return &line;
    }
    return nullptr;
  }

  void ExpectPattern(const std::vector<uint8_t>& bytes, uint64_t offset, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(bytes[i], PatternByte(offset + i)) << "byte " << offset + i;
    }
  }

  // Four threads of mixed reads; then each set holds a block at most once.
  void ReadConcurrently() {
    std::atomic<uint32_t> wrong{0}, short_reads{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        uint32_t x = 17 + t;
        auto next = [&x] { return x = x * 1664525u + 1013904223u; };
        std::vector<uint8_t> out;
        uint64_t sequential = (uint64_t{t} * 9) << 20;
        for (int i = 0; i < 1500; ++i) {
          const uint32_t kind = next() >> 30;
          uint64_t offset = (uint64_t{next()} << 8 | (next() >> 24)) % image_.size;
          uint32_t count = kind == 0 ? 1 + next() % 4096 : kind == 1 ? 1 + next() % (300 << 10) : 64 << 10;
          if (kind == 2) offset = (offset >> 16 << 16) - 7 * (next() % 2);  // at and just before block edges
          if (kind == 3) {
            offset = sequential;
            sequential = (sequential + count) % image_.size;
          }
          offset = std::min<uint64_t>(offset, image_.size - 1);
          out.assign(count, 0);
          const uint32_t got = files::ReadDiscAt(image_, offset, out.data(), count);
          if (got != std::min<uint64_t>(count, image_.size - offset)) ++short_reads;
          for (uint32_t k = 0; k < got; ++k) {
            if (out[k] != PatternByte(offset + k)) {
              ++wrong;
              break;
            }
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_EQ(short_reads.load(), 0u);
    for (int s = 0; s < files::kDiscCacheSets; ++s) {
      std::vector<int64_t> held;
      for (const auto& line : image_.cache[s].lines) {
        EXPECT_GE(line.block, -1);
        if (line.block >= 0) held.push_back(line.block);
      }
      std::sort(held.begin(), held.end());
      EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end()) << "set " << s;
    }
  }

  test_support::TempDir dir_;
  std::string path_;
  DiscImage image_;
};

TEST_F(DiscCacheTest, FirstReadMissesOneBlockThenHits) {
  Open(0x40000);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadOnNewThread(0x10000, out, 2048), 2048u);
  ExpectPattern(out, 0x10000, 2048);
  ASSERT_NE(Line(1), nullptr);
  EXPECT_EQ(Line(1)->length, kDiscBlockSize);
  EXPECT_EQ(Line(2), nullptr);
  uint64_t stamp = Line(1)->stamp;
  ASSERT_EQ(ReadOnNewThread(0x10000, out, 2048), 2048u);
  EXPECT_GT(Line(1)->stamp, stamp);
  EXPECT_EQ(Line(2), nullptr);
}

TEST_F(DiscCacheTest, SequentialMissReadsAheadOneBlock) {
  Open(0x40000);
  std::vector<uint8_t> out(100);
  std::thread([&] {
    EXPECT_EQ(files::ReadDiscAt(image_, 0x10000, out.data(), 100), 100u);  // last block 1
    EXPECT_EQ(files::ReadDiscAt(image_, 0x20000, out.data(), 100), 100u);  // miss on 2
  }).join();
  EXPECT_NE(Line(2), nullptr);
  EXPECT_NE(Line(3), nullptr);
}

TEST_F(DiscCacheTest, ReadAcrossABlockEdgeFillsBothBlocks) {
  Open(0x30000);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadOnNewThread(65500, out, 100), 100u);
  ExpectPattern(out, 65500, 100);
  ASSERT_NE(Line(0), nullptr);
  ASSERT_NE(Line(1), nullptr);
  uint64_t stamp = Line(1)->stamp;
  ASSERT_EQ(ReadOnNewThread(0x10000, out, 64), 64u);
  EXPECT_GT(Line(1)->stamp, stamp);  // a hit refreshes the stamp
  ExpectPattern(out, 0x10000, 64);
}

// A request over several pairs of blocks reads the missing pairs in one host
// call and leaves the lines, the hit and miss counts and the thread's
// read-ahead as reading them one miss at a time would; a pair with a cached
// block ends the run.
TEST_F(DiscCacheTest, RequestOverSeveralPairsReadsThemInOneHostCall) {
  struct Case {
    const char* name;
    int64_t cached_before;  // block read alone first, -1: none
    uint32_t blocks;        // request from offset 0
    uint64_t os_reads, misses, hits;
    int64_t last_line;  // highest block held after the request
  };
  const Case cases[] = {
      {"three blocks: two pairs, the last reads ahead", -1, 3, 1, 2, 1, 3},
      {"four blocks: two pairs", -1, 4, 1, 2, 2, 3},
      {"block 2 cached: the run stops before it", 2, 4, 2, 2, 2, 3},
  };
  for (const Case& c : cases) {
    Open(0x100000);
    std::vector<uint8_t> out;
    if (c.cached_before >= 0) ReadOnNewThread(static_cast<uint64_t>(c.cached_before) << 16, out, 16);
    StartPerfTelemetry((dir_ / "perf.json").string());
    PerfState& perf = GetPerfState();
    const uint32_t count = c.blocks * kDiscBlockSize;
    ASSERT_EQ(ReadOnNewThread(0, out, count), count) << c.name;
    EXPECT_EQ(perf.totals.disc_os_reads.load(), c.os_reads) << c.name;
    EXPECT_EQ(perf.totals.disc_cache_misses.load(), c.misses) << c.name;
    EXPECT_EQ(perf.totals.disc_cache_hits.load(), c.hits) << c.name;
    ResetPerfStateForTest();
    ExpectPattern(out, 0, count);
    for (int64_t b = 0; b <= c.last_line; ++b) EXPECT_NE(Line(b), nullptr) << c.name << " block " << b;
    EXPECT_EQ(Line(c.last_line + 1), nullptr) << c.name;
  }
  // The thread's last block is the last one the run filled: the next read
  // on the same thread runs on and reads two blocks.
  Open(0x100000);
  std::vector<uint8_t> out(3 * kDiscBlockSize);
  std::thread([&] {
    ASSERT_EQ(files::ReadDiscAt(image_, 0, out.data(), 3 * kDiscBlockSize), 3 * kDiscBlockSize);
    ASSERT_EQ(files::ReadDiscAt(image_, 4 * kDiscBlockSize, out.data(), 16), 16u);
  }).join();
  ExpectPattern(out, 4 * kDiscBlockSize, 16);
  EXPECT_NE(Line(5), nullptr);
}

TEST_F(DiscCacheTest, LargeReadsBypassTheCache) {
  Open(0x100000);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadOnNewThread(0, out, 0x80000), 0x80000u);
  ExpectPattern(out, 0, 0x80000);
  EXPECT_EQ(Line(0), nullptr);
  ASSERT_EQ(ReadOnNewThread(0, out, 0x7FFFF), 0x7FFFFu);
  ExpectPattern(out, 0, 0x7FFFF);
  EXPECT_NE(Line(0), nullptr);
  EXPECT_NE(Line(7), nullptr);
}

TEST_F(DiscCacheTest, ReadsAreClampedToTheImageEnd) {
  Open(70000);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadOnNewThread(69999, out, 10), 1u);
  EXPECT_EQ(out[0], PatternByte(69999));
  EXPECT_EQ(ReadOnNewThread(70000, out, 10), 0u);
  EXPECT_EQ(ReadOnNewThread(0, out, 0), 0u);
  EXPECT_EQ(Line(1)->length, 70000u - kDiscBlockSize);
}

TEST_F(DiscCacheTest, SeventeenthBlockOfASetReplacesTheLeastRecentlyUsed) {
  Open(uint64_t{17} * 32 * kDiscBlockSize + kDiscBlockSize);
  std::vector<uint8_t> out(16);
  std::thread([&] {
    for (int k = 0; k < 16; ++k) files::ReadDiscAt(image_, uint64_t(k) * 32 * kDiscBlockSize, out.data(), 16);
    files::ReadDiscAt(image_, 0, out.data(), 16);  // block 0 used again
    files::ReadDiscAt(image_, uint64_t(16) * 32 * kDiscBlockSize, out.data(), 16);
  }).join();
  EXPECT_NE(Line(0), nullptr);
  EXPECT_EQ(Line(32), nullptr);
  EXPECT_NE(Line(16 * 32), nullptr);
  ExpectPattern(out, uint64_t(16) * 32 * kDiscBlockSize, 16);
}

TEST_F(DiscCacheTest, ThreadsMissingOneBlockShareOneLine) {
  Open(0x40000);
  std::vector<uint8_t> a(4096), b(4096);
  std::thread ta([&] { EXPECT_EQ(files::ReadDiscAt(image_, 0x20000, a.data(), 4096), 4096u); });
  std::thread tb([&] { EXPECT_EQ(files::ReadDiscAt(image_, 0x20000, b.data(), 4096), 4096u); });
  ta.join();
  tb.join();
  ExpectPattern(a, 0x20000, 4096);
  ExpectPattern(b, 0x20000, 4096);
  int lines = 0;
  for (const auto& line : image_.cache[2].lines) lines += line.block == 2;
  EXPECT_EQ(lines, 1);
}

TEST(DiscCacheFillTest, RefillKeepsDataAndRefreshesStamp) {
  auto sets = files::NewDiscCache();
  std::vector<uint8_t> first(10, 1), second(20, 2);
  files::FillDiscCache(sets.get(), 5, first.data(), 10);
  files::FillDiscCache(sets.get(), 5, second.data(), 20);
  const auto& line = sets[5].lines[0];
  EXPECT_EQ(line.block, 5);
  EXPECT_EQ(line.length, 10u);
  EXPECT_EQ(line.data[0], 1);
  EXPECT_EQ(line.stamp, 2u);
  EXPECT_EQ(sets[5].lines[1].block, -1);
}

// A fill never takes a line a miss is reading the file into, even when it is
// the least recently used: that read would overwrite the filled bytes.
TEST(DiscCacheFillTest, FillPassesOverALineBeingReadInto) {
  auto sets = files::NewDiscCache();
  std::vector<uint8_t> bytes(16, 9);
  for (int64_t k = 0; k < files::kDiscCacheLines; ++k) files::FillDiscCache(sets.get(), 3 + 32 * k, bytes.data(), 16);
  auto& set = sets[3];
  set.lines[0].block = files::kDiscLineFilling;  // the oldest line, claimed by a miss
  files::FillDiscCache(sets.get(), 3 + 32 * 16, bytes.data(), 16);
  EXPECT_EQ(set.lines[0].block, files::kDiscLineFilling);
  EXPECT_EQ(set.lines[1].block, 3 + 32 * 16);
  // Every line being read into: the block is not kept.
  for (auto& line : set.lines) line.block = files::kDiscLineFilling;
  files::FillDiscCache(sets.get(), 3 + 32 * 17, bytes.data(), 16);
  for (const auto& line : set.lines) EXPECT_EQ(line.block, files::kDiscLineFilling);
}

// Reads of every kind at once from several threads, over an image larger
// than the cache (so lines are replaced while others read them), give the
// file's bytes and the cache ends holding each block at most once; also in a
// cache of one line per set, where nearly every read replaces a line.
TEST_F(DiscCacheTest, ConcurrentMixedReadsGiveTheFileBytes) {
  const uint64_t size = 40ull << 20;  // 640 blocks, 512 lines
  Open(size - 123);
  for (const int lines_per_set : {files::kDiscCacheLines, 1}) {
    SCOPED_TRACE(lines_per_set);
    image_.cache = files::NewDiscCache(lines_per_set);
    ASSERT_EQ(image_.cache[31].lines.size(), size_t(lines_per_set));
    ReadConcurrently();
  }
}

// No set gets more lines than the image has blocks for it: a small image
// (a disc check's) gets a small store; reads of it still give its bytes and
// keep its blocks.
TEST_F(DiscCacheTest, ASmallImageGetsLinesOnlyForItsBlocks) {
  struct Case {
    uint64_t bytes;
    int lines_per_set;
    size_t set0, set7, set8, set31;
  } cases[] = {
      {0, files::kDiscCacheLines, 16, 16, 16, 16},  // size unknown: the whole cache
      {8 * kDiscBlockSize + 1, files::kDiscCacheLines, 1, 1, 1, 0},
      {40 * kDiscBlockSize, files::kDiscCacheLines, 2, 2, 1, 1},  // blocks 0-7 and 32-39
      {40 * kDiscBlockSize, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    auto sets = files::NewDiscCache(c.lines_per_set, c.bytes);
    EXPECT_EQ(sets[0].lines.size(), c.set0) << c.bytes;
    EXPECT_EQ(sets[7].lines.size(), c.set7) << c.bytes;
    EXPECT_EQ(sets[8].lines.size(), c.set8) << c.bytes;
    EXPECT_EQ(sets[31].lines.size(), c.set31) << c.bytes;
  }
  Open(3 * kDiscBlockSize + 100);
  image_.cache = files::NewDiscCache(files::kDiscCacheLines, image_.size);
  std::vector<uint8_t> bytes;
  const uint64_t offsets[] = {0, kDiscBlockSize - 10, 2 * kDiscBlockSize + 5, 3 * kDiscBlockSize};
  for (const uint64_t offset : offsets) {
    ASSERT_EQ(ReadOnNewThread(offset, bytes, 50), 50u) << offset;
    ExpectPattern(bytes, offset, 50);
  }
  for (int64_t block = 0; block < 4; ++block) EXPECT_NE(Line(block), nullptr) << block;
}

}  // namespace
