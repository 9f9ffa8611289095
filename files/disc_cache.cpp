#include "files/disc_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "app/telemetry.h"
#include "files/disc_image.h"
#include "platform/hostfile/host_file.h"

namespace files {
namespace {

// Per-thread read state, shared by all images.
struct ThreadReadState {
  std::unique_ptr<uint8_t[]> buffer{new uint8_t[2 * kDiscBlockSize]};
  uint64_t image_serial = 0;
  int64_t last_block = -1;
};

ThreadReadState& ReadState() {
  thread_local ThreadReadState state;
  return state;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double MsSince(int64_t start_ns) { return static_cast<double>(NowNs() - start_ns) / 1e6; }

// One host read, reported to the telemetry when it is on.
uint32_t HostRead(DiscImage& image, uint64_t offset, void* destination, uint32_t count, bool timed) {
  if (!timed) return ReadOverlapped(image, offset, destination, count);
  int64_t start = NowNs();
  uint32_t got = ReadOverlapped(image, offset, destination, count);
  PerfAddDiscOsRead(got, MsSince(start));
  return got;
}

uint32_t ReadThroughCache(DiscImage& image, uint64_t offset, void* destination, uint32_t count, bool timed);

// A line a miss reads straight into, chosen as FillDiscCache would choose it
// and taken out of use until the read ends. Null when every line of the set
// is being filled by other threads. Caller holds the set's lock.
struct LineClaim {
  DiscCacheLine* line = nullptr;
  DiscCacheLine before;  // put back when nothing came from the file
};

LineClaim ClaimLine(DiscCacheSet& set) {
  LineClaim claim;
  for (DiscCacheLine& line : set.lines) {
    if (line.block == -1) {
      claim.line = &line;
      break;
    }
  }
  if (claim.line == nullptr) {
    for (DiscCacheLine& line : set.lines) {
      if (line.block == kDiscLineFilling) continue;
      if (claim.line == nullptr || line.stamp < claim.line->stamp) claim.line = &line;
    }
  }
  if (claim.line != nullptr) {
    claim.before = *claim.line;
    claim.line->block = kDiscLineFilling;
  }
  return claim;
}

// Gives a claimed line back with what it held before, or empty when another
// thread stored that block elsewhere meanwhile. Caller holds the set's lock.
void ReleaseClaim(DiscCacheSet& set, const LineClaim& claim) {
  *claim.line = claim.before;
  for (const DiscCacheLine& line : set.lines) {
    if (&line != claim.line && claim.before.block >= 0 && line.block == claim.before.block) {
      claim.line->block = -1;
      claim.line->length = 0;
      claim.line->stamp = 0;
      break;
    }
  }
}

// Ends a claim with `length` bytes of `block` read into the line, and
// returns the line now holding the block (null when nothing was read). A
// block another thread stored meanwhile is kept and the claimed line left
// empty, so a block is never held twice. Caller holds the set's lock.
DiscCacheLine* SettleClaim(DiscCacheSet& set, const LineClaim& claim, int64_t block, uint32_t length) {
  if (length == 0) {
    ReleaseClaim(set, claim);
    return nullptr;
  }
  DiscCacheLine* holder = claim.line;
  for (DiscCacheLine& line : set.lines) {
    if (line.block == block) {
      holder = &line;
      break;
    }
  }
  if (holder == claim.line) {
    holder->block = block;
    holder->length = length;
  } else {
    claim.line->block = -1;
    claim.line->length = 0;
    claim.line->stamp = 0;
  }
  holder->stamp = ++set.use_counter;
  return holder;
}

}  // namespace

std::unique_ptr<DiscCacheSet[]> NewDiscCache(int lines_per_set, uint64_t image_bytes) {
  if (lines_per_set < 1 || lines_per_set > kDiscCacheLines) lines_per_set = kDiscCacheLines;
  // No set gets more lines than the image has blocks for it: a small image
  // (a disc check, a test image) gets a small store, and a set no block
  // maps to gets none.
  const uint64_t blocks = image_bytes == 0 ? ~uint64_t{0} : (image_bytes - 1) / kDiscBlockSize + 1;
  size_t lines_of[kDiscCacheSets];
  size_t total = 0;
  for (int s = 0; s < kDiscCacheSets; ++s) {
    const uint64_t in_set = blocks > uint64_t(s) ? (blocks - 1 - s) / kDiscCacheSets + 1 : 0;
    lines_of[s] = size_t(std::min<uint64_t>(uint64_t(lines_per_set), in_set));
    total += lines_of[s];
  }
  auto sets = std::make_unique<DiscCacheSet[]>(kDiscCacheSets);
  // Left uninitialised: a line's bytes are only read up to its length, and
  // pages never filled are never touched.
  sets[0].storage.reset(new uint8_t[total * kDiscBlockSize]);
  uint8_t* next = sets[0].storage.get();
  for (int s = 0; s < kDiscCacheSets; ++s) {
    sets[s].lines = std::span<DiscCacheLine>(sets[s].line_store, lines_of[s]);
    for (DiscCacheLine& line : sets[s].lines) {
      line.data = next;
      next += kDiscBlockSize;
    }
  }
  return sets;
}

void FillDiscCache(DiscCacheSet* sets, int64_t block, const uint8_t* source, uint32_t length) {
  DiscCacheSet& set = sets[block & (kDiscCacheSets - 1)];
  std::lock_guard<std::mutex> hold(set.lock);
  DiscCacheLine* target = nullptr;
  for (DiscCacheLine& line : set.lines) {
    if (line.block == block) {
      target = &line;
      break;
    }
  }
  if (target == nullptr) {
    for (DiscCacheLine& line : set.lines) {
      if (line.block == -1) {
        target = &line;
        break;
      }
    }
  }
  if (target == nullptr) {
    // Never a line another thread is reading into: its bytes would be
    // overwritten by that read under this block's number.
    for (DiscCacheLine& line : set.lines) {
      if (line.block == kDiscLineFilling) continue;
      if (target == nullptr || line.stamp < target->stamp) target = &line;
    }
    if (target == nullptr) return;  // every line is being filled: keep nothing
  }
  if (target->block != block) {
    std::memcpy(target->data, source, length);
    target->block = block;
    target->length = length;
  }
  target->stamp = ++set.use_counter;
}

uint32_t ReadDiscAt(DiscImage& image, uint64_t offset, void* destination, uint32_t count) {
  if (!PerfTelemetryEnabled()) return ReadThroughCache(image, offset, destination, count, false);
  int64_t start = NowNs();
  uint32_t got = ReadThroughCache(image, offset, destination, count, true);
  PerfAddDiscRead(got, MsSince(start));
  return got;
}

namespace {

// The bytes a miss at `block` reads: two blocks when the access runs on (the
// request continues past this block, or this thread filled the block
// before) and the image has a next block, else the one block.
uint32_t MissBytes(const DiscImage& image, int64_t block, bool runs_on) {
  const uint64_t start = static_cast<uint64_t>(block) << 16;
  if (runs_on && image.size > start + kDiscBlockSize)
    return static_cast<uint32_t>(std::min<uint64_t>(2 * kDiscBlockSize, image.size - start));
  if (image.size > start && image.size - start < kDiscBlockSize) return static_cast<uint32_t>(image.size - start);
  return kDiscBlockSize;
}

// A request that spans several pairs of blocks misses at every second block
// in turn, each miss reading its block and the next; a run reads those pairs
// in one host call when all of them are missing.
constexpr int kMaxRunPairs = 4;

struct MissRun {
  uint32_t pair_bytes[kMaxRunPairs] = {};
  int pairs = 0;
};

// The misses ahead in this request after the one at `block` (which reads
// `want` bytes), as the block-by-block order would take them: only while
// each earlier pair read two whole blocks. `request_end` is the request's
// end offset.
MissRun PlanRun(const DiscImage& image, int64_t block, uint32_t want, uint64_t request_end) {
  MissRun run;
  run.pair_bytes[run.pairs++] = want;
  while (run.pairs < kMaxRunPairs && want == 2 * kDiscBlockSize) {
    const int64_t next = block + 2 * run.pairs;
    if ((static_cast<uint64_t>(next) << 16) >= request_end) break;
    want = MissBytes(image, next, true);
    run.pair_bytes[run.pairs++] = want;
  }
  return run;
}

// Claims a line for `block` in its set unless the set holds it already.
// Caller holds the set's lock.
bool ClaimUncached(DiscCacheSet& set, int64_t block, LineClaim* claim) {
  for (const DiscCacheLine& line : set.lines) {
    if (line.block == block) return false;
  }
  *claim = ClaimLine(set);
  return claim->line != nullptr;
}

// The host read of a miss: straight into the lines that will hold the
// blocks (one read for all the pairs of the run that are still missing),
// then the caller's part of the first block copied out. A second block
// already cached is read into the thread's buffer and only refreshes its
// line, as a fill would. Returns the bytes read from the file; `*last_block`
// is the last block filled.
uint32_t ReadMissedBlocks(DiscImage& image, int64_t block, const MissRun& run, uint32_t o, uint32_t chunk, uint8_t* out,
                          uint32_t* copied, int64_t* last_block, bool timed) {
  const uint32_t want = run.pair_bytes[0];
  const uint64_t start = static_cast<uint64_t>(block) << 16;
  uint8_t* scratch = ReadState().buffer.get();
  DiscCacheSet& first_set = image.cache[block & (kDiscCacheSets - 1)];
  DiscCacheSet& second_set = image.cache[(block + 1) & (kDiscCacheSets - 1)];
  LineClaim first, second;
  {
    std::lock_guard<std::mutex> hold(first_set.lock);
    first = ClaimLine(first_set);
  }
  const uint32_t second_want = want > kDiscBlockSize ? want - kDiscBlockSize : 0;
  if (second_want != 0 && first.line != nullptr) {
    std::lock_guard<std::mutex> hold(second_set.lock);
    bool cached = false;
    for (const DiscCacheLine& line : second_set.lines) cached = cached || line.block == block + 1;
    if (!cached) second = ClaimLine(second_set);
  }
  if (first.line == nullptr) {
    // Every line of the set is being filled: read into the thread's buffer.
    const uint32_t got = HostRead(image, start, scratch, want, timed);
    if (got == 0) return 0;
    const uint32_t length = std::min(got, kDiscBlockSize);
    FillDiscCache(image.cache.get(), block, scratch, length);
    if (got > kDiscBlockSize) FillDiscCache(image.cache.get(), block + 1, scratch + kDiscBlockSize, got - length);
    if (o < length) {
      *copied = std::min(length - o, chunk);
      std::memcpy(out, scratch + o, *copied);
    }
    *last_block = got > kDiscBlockSize ? block + 1 : block;
    return got;
  }

  // Pairs after the first join the read only when both their blocks are
  // missing and get lines; the first that does not ends the run.
  constexpr int kMaxLines = 2 * kMaxRunPairs;
  LineClaim more[kMaxLines];
  int64_t more_block[kMaxLines];
  int more_count = 0;
  platform::HostReadPart parts[kMaxLines];
  uint8_t* second_data = second.line != nullptr ? second.line->data : scratch + kDiscBlockSize;
  parts[0] = {first.line->data, std::min(want, kDiscBlockSize)};
  parts[1] = {second_data, second_want};
  uint32_t part_count = 2;
  for (int pair = 1; pair < run.pairs && second.line != nullptr; ++pair) {
    const int64_t pair_block = block + 2 * pair;
    const uint32_t bytes = run.pair_bytes[pair];
    const int blocks = bytes > kDiscBlockSize ? 2 : 1;
    LineClaim claims[2];
    int claimed = 0;
    for (; claimed < blocks; ++claimed) {
      DiscCacheSet& set = image.cache[(pair_block + claimed) & (kDiscCacheSets - 1)];
      std::lock_guard<std::mutex> hold(set.lock);
      if (!ClaimUncached(set, pair_block + claimed, &claims[claimed])) break;
    }
    if (claimed < blocks) {
      for (int i = 0; i < claimed; ++i) {
        DiscCacheSet& set = image.cache[(pair_block + i) & (kDiscCacheSets - 1)];
        std::lock_guard<std::mutex> hold(set.lock);
        ReleaseClaim(set, claims[i]);
      }
      break;
    }
    for (int i = 0; i < blocks; ++i) {
      more[more_count] = claims[i];
      more_block[more_count] = pair_block + i;
      parts[part_count++] = {claims[i].line->data, std::min(bytes - i * kDiscBlockSize, kDiscBlockSize)};
      ++more_count;
    }
  }

  uint32_t got;
  if (!timed) {
    got = platform::ReadHostFileScattered(image.file, start, parts, part_count);
  } else {
    const int64_t begun = NowNs();
    got = platform::ReadHostFileScattered(image.file, start, parts, part_count);
    PerfAddDiscOsRead(got, MsSince(begun));
  }
  const uint32_t length = std::min(got, kDiscBlockSize);
  {
    std::lock_guard<std::mutex> hold(first_set.lock);
    DiscCacheLine* line = SettleClaim(first_set, first, block, length);
    if (line != nullptr && o < line->length) {
      *copied = std::min(line->length - o, chunk);
      std::memcpy(out, line->data + o, *copied);
    }
  }
  *last_block = block;
  if (second_want != 0) {
    const uint32_t rest = got > kDiscBlockSize ? std::min(got - kDiscBlockSize, second_want) : 0;
    if (second.line != nullptr) {
      std::lock_guard<std::mutex> hold(second_set.lock);
      SettleClaim(second_set, second, block + 1, rest);
    } else if (rest != 0) {
      FillDiscCache(image.cache.get(), block + 1, scratch + kDiscBlockSize, rest);
    }
    if (rest != 0) *last_block = block + 1;
  }
  uint64_t at = want;  // bytes of the read before the next part
  for (int i = 0; i < more_count; ++i) {
    const uint32_t part = parts[2 + i].count;
    const uint32_t bytes = got > at ? static_cast<uint32_t>(std::min<uint64_t>(got - at, part)) : 0;
    DiscCacheSet& set = image.cache[more_block[i] & (kDiscCacheSets - 1)];
    std::lock_guard<std::mutex> hold(set.lock);
    SettleClaim(set, more[i], more_block[i], bytes);
    if (bytes != 0) *last_block = more_block[i];
    at += part;
  }
  return got;
}

uint32_t ReadThroughCache(DiscImage& image, uint64_t offset, void* destination, uint32_t count, bool timed) {
  if (count == 0) return 0;
  if (image.size != 0 && offset >= image.size) return 0;
  uint32_t n = count;
  if (image.size != 0 && image.size - offset < n) n = static_cast<uint32_t>(image.size - offset);

  if (!image.cache || n >= kDiscCacheBypassBytes) return HostRead(image, offset, destination, n, timed);

  ThreadReadState& state = ReadState();
  if (state.image_serial != image.serial) {
    state.image_serial = image.serial;
    state.last_block = -1;
  }
  auto* out = static_cast<uint8_t*>(destination);
  const uint64_t request_end = offset + n;
  uint32_t result = 0;
  // Blocks a run read ahead of their turn: the first of each later pair is
  // counted as the miss it stands for.
  int64_t run_first = -1, run_last = -1;
  while (n > 0) {
    const int64_t block = static_cast<int64_t>(offset >> 16);
    const uint32_t o = static_cast<uint32_t>(offset & 0xFFFF);
    const uint32_t chunk = std::min(kDiscBlockSize - o, n);
    uint32_t copied = 0;
    bool hit = false;
    {
      DiscCacheSet& set = image.cache[block & (kDiscCacheSets - 1)];
      std::lock_guard<std::mutex> hold(set.lock);
      for (DiscCacheLine& line : set.lines) {
        if (line.block != block) continue;
        line.stamp = ++set.use_counter;
        if (o < line.length) {
          copied = std::min(line.length - o, chunk);
          std::memcpy(out, line.data + o, copied);
        }
        hit = true;
        break;
      }
    }
    if (hit && timed) {
      if (block > run_first && block <= run_last && ((block - run_first) & 1) == 0) PerfCountDiscCacheMiss();
      else PerfCountDiscCacheHit();
    }
    if (!hit) {
      const bool runs_on = (kDiscBlockSize - o < n) ||
                           (state.last_block != -1 && block == state.last_block + 1);
      const MissRun run = PlanRun(image, block, MissBytes(image, block, runs_on), request_end);
      if (timed) PerfCountDiscCacheMiss();
      int64_t last_block = block;
      uint32_t got = ReadMissedBlocks(image, block, run, o, chunk, out, &copied, &last_block, timed);
      if (got == 0) break;
      state.last_block = last_block;
      run_first = block;
      run_last = last_block;
    }
    result += copied;
    if (copied < chunk) break;
    out += copied;
    offset += copied;
    n -= copied;
  }
  return result;
}

}  // namespace
}  // namespace files
