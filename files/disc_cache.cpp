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

// A line being read into from the file: no reader takes its old bytes and no
// other fill picks it.
constexpr int64_t kLineFilling = -2;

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
      if (line.block == kLineFilling) continue;
      if (claim.line == nullptr || line.stamp < claim.line->stamp) claim.line = &line;
    }
  }
  if (claim.line != nullptr) {
    claim.before = *claim.line;
    claim.line->block = kLineFilling;
  }
  return claim;
}

// Ends a claim with `length` bytes of `block` read into the line, and
// returns the line now holding the block (null when nothing was read). A
// block another thread stored meanwhile is kept and the claimed line left
// empty, so a block is never held twice. Caller holds the set's lock.
DiscCacheLine* SettleClaim(DiscCacheSet& set, const LineClaim& claim, int64_t block, uint32_t length) {
  if (length == 0) {
    *claim.line = claim.before;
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

std::unique_ptr<DiscCacheSet[]> NewDiscCache() {
  auto sets = std::make_unique<DiscCacheSet[]>(kDiscCacheSets);
  // Left uninitialised: a line's bytes are only read up to its length, and
  // pages never filled are never touched.
  sets[0].storage.reset(new uint8_t[size_t{kDiscCacheSets} * kDiscCacheLines * kDiscBlockSize]);
  uint8_t* next = sets[0].storage.get();
  for (int s = 0; s < kDiscCacheSets; ++s) {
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
    target = &set.lines[0];
    for (DiscCacheLine& line : set.lines) {
      if (line.stamp < target->stamp) target = &line;
    }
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

// The host read of a miss: straight into the lines that will hold the
// blocks (one read for one or two blocks), then the caller's part of the
// first block copied out. A second block already cached is read into the
// thread's buffer and only refreshes its line, as a fill would. Returns the
// bytes read from the file.
uint32_t ReadMissedBlocks(DiscImage& image, int64_t block, uint32_t want, uint32_t o, uint32_t chunk, uint8_t* out,
                          uint32_t* copied, bool timed) {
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
    return got;
  }

  uint8_t* second_data = second.line != nullptr ? second.line->data : scratch + kDiscBlockSize;
  const platform::HostReadPart parts[2] = {{first.line->data, std::min(want, kDiscBlockSize)},
                                           {second_data, second_want}};
  uint32_t got;
  if (!timed) {
    got = platform::ReadHostFileScattered(image.file, start, parts, 2);
  } else {
    const int64_t begun = NowNs();
    got = platform::ReadHostFileScattered(image.file, start, parts, 2);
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
  if (second_want != 0) {
    const uint32_t rest = got > kDiscBlockSize ? got - kDiscBlockSize : 0;
    if (second.line != nullptr) {
      std::lock_guard<std::mutex> hold(second_set.lock);
      SettleClaim(second_set, second, block + 1, rest);
    } else if (rest != 0) {
      FillDiscCache(image.cache.get(), block + 1, scratch + kDiscBlockSize, rest);
    }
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
  uint32_t result = 0;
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
    if (hit && timed) PerfCountDiscCacheHit();
    if (!hit) {
      const uint64_t start = static_cast<uint64_t>(block) << 16;
      const bool runs_on = (kDiscBlockSize - o < n) ||
                           (state.last_block != -1 && block == state.last_block + 1);
      uint32_t want;
      if (runs_on && image.size > start + kDiscBlockSize) {
        want = static_cast<uint32_t>(std::min<uint64_t>(2 * kDiscBlockSize, image.size - start));
      } else {
        want = kDiscBlockSize;
        if (image.size > start && image.size - start < want) want = static_cast<uint32_t>(image.size - start);
      }
      if (timed) PerfCountDiscCacheMiss();
      uint32_t got = ReadMissedBlocks(image, block, want, o, chunk, out, &copied, timed);
      if (got == 0) break;
      state.last_block = got > kDiscBlockSize ? block + 1 : block;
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
