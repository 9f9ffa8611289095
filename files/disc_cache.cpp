#include "files/disc_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "app/telemetry.h"
#include "files/disc_image.h"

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
      uint8_t* buffer = state.buffer.get();
      if (timed) PerfCountDiscCacheMiss();
      uint32_t got = HostRead(image, start, buffer, want, timed);
      if (got == 0) break;
      uint32_t first = std::min(got, kDiscBlockSize);
      FillDiscCache(image.cache.get(), block, buffer, first);
      state.last_block = block;
      if (got > kDiscBlockSize) {
        FillDiscCache(image.cache.get(), block + 1, buffer + kDiscBlockSize, got - kDiscBlockSize);
        state.last_block = block + 1;
      }
      if (o < first) {
        copied = std::min(first - o, chunk);
        std::memcpy(out, buffer + o, copied);
      }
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
