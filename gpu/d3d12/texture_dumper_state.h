#pragma once

// State the render thread and the texture I/O worker share; everything here
// is guarded by `mutex`.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "gpu/d3d12/texture_image.h"

namespace gpu::texturedumper {

struct LoadResult {
  Image image;
  bool ok = false;
};

struct DumperShared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  uint32_t load_epoch = 0;
  std::unordered_set<uint64_t> requested;
  std::unordered_map<uint64_t, LoadResult> loaded;
  std::unordered_set<uint64_t> dumped;
};

DumperShared& Shared();

}  // namespace gpu::texturedumper

#include <filesystem>
#include <vector>

namespace gpu::texturedumper {

struct DumpWriteJob {
  std::filesystem::path path;
  bool dds = false;
  uint32_t format = 0;  // DXGI format of the levels
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<ImageLevel> levels;
  void operator()();
};

struct PackLoadJob {
  uint64_t hash = 0;
  std::filesystem::path path;
  uint32_t epoch = 0;
  void operator()();
};

// Reads and decodes one pack file (DDS or PNG) with its mip chain. The size
// is taken from the file's header and checked before anything is decoded;
// `why` (optional) says what was wrong with a file that did not load.
bool LoadPackImage(const std::filesystem::path& path, Image& out, std::string* why = nullptr);

}  // namespace gpu::texturedumper
