// Reads of one file on a disc image through the reader and its cache, beside
// reads of the same bytes straight from the host file. The Ratio benchmarks
// time both in turn in one run; "ratio" is the plain file's time over the
// disc reader's (1 = as fast as the plain file).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "files/disc_image.h"
#include "platform/hostfile/host_file.h"
#include "tools/disc_writer/disc_writer.h"

namespace {

constexpr uint32_t kFileBytes = 64u << 20;

struct Fixture {
  std::string path;
  files::DiscImage image;
  const files::DiscEntry* entry = nullptr;
  int plain = platform::kInvalidHostFile;

  Fixture() {
    path = (std::filesystem::temp_directory_path() / "zemtar-disc-read-bench.iso").string();
    std::string data(kFileBytes, '\0');
    for (uint32_t i = 0; i < kFileBytes; ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
    disc_writer::DiscNode root =
        disc_writer::Folder("", {disc_writer::File("movie.bik", std::move(data))});
    std::string error;
    if (!disc_writer::WriteDiscImage(root, path, {}, &error) ||
        !files::OpenDiscImage(image, path, error)) {
      std::fprintf(stderr, "bench: %s\n", error.c_str());
      std::abort();
    }
    entry = files::FindDiscEntry(image, "movie.bik");
    plain = platform::OpenHostFileForRead(path);
  }
  ~Fixture() {
    platform::CloseHostFile(plain);
    std::remove(path.c_str());
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Sequential(benchmark::State& state, bool through_disc) {
  Fixture& f = Shared();
  const uint32_t chunk = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> buffer(chunk);
  uint64_t offset = 0;
  for (auto _ : state) {
    if (offset + chunk > kFileBytes) offset = 0;
    uint32_t got = through_disc
                       ? files::ReadDiscEntry(f.image, *f.entry, offset, buffer.data(), chunk)
                       : platform::ReadHostFileAt(f.plain, f.entry->offset + offset, buffer.data(), chunk);
    benchmark::DoNotOptimize(got);
    offset += chunk;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}

void Random(benchmark::State& state, bool through_disc) {
  Fixture& f = Shared();
  const uint32_t chunk = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> buffer(chunk);
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> pick(0, kFileBytes - chunk);
  for (auto _ : state) {
    uint64_t offset = pick(rng);
    uint32_t got = through_disc
                       ? files::ReadDiscEntry(f.image, *f.entry, offset, buffer.data(), chunk)
                       : platform::ReadHostFileAt(f.plain, f.entry->offset + offset, buffer.data(), chunk);
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}

void BM_DiscSequential(benchmark::State& s) { Sequential(s, true); }
void BM_PlainSequential(benchmark::State& s) { Sequential(s, false); }
void BM_DiscRandom(benchmark::State& s) { Random(s, true); }
void BM_PlainRandom(benchmark::State& s) { Random(s, false); }

BENCHMARK(BM_DiscSequential)->Arg(4096)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_PlainSequential)->Arg(4096)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20);
BENCHMARK(BM_DiscRandom)->Arg(2048)->Arg(32 << 10);
BENCHMARK(BM_PlainRandom)->Arg(2048)->Arg(32 << 10);

// range(0): bytes per read; range(1): 0 sequential, 1 random. Batches of 16
// reads through the disc, then 16 of the same sizes from the plain file.
// range(2), sequential only: 0, the plain file reads the bytes the disc read
// just before, which that read left in the processor's caches; 1, it reads
// half the file away, so each road starts from bytes neither touched lately.
void BM_DiscVsPlainRatio(benchmark::State& state) {
  Fixture& f = Shared();
  const uint32_t chunk = static_cast<uint32_t>(state.range(0));
  const bool random = state.range(1) != 0;
  const bool apart = state.range(2) != 0;
  std::vector<uint8_t> buffer(chunk);
  std::mt19937 rng(7);
  std::uniform_int_distribution<uint32_t> pick(0, kFileBytes - chunk);
  uint64_t disc_offset = 0, plain_offset = apart ? kFileBytes / 2 : 0;
  auto next = [&](uint64_t& offset) {
    if (random) return uint64_t{pick(rng)};
    if (offset + chunk > kFileBytes) offset = 0;
    uint64_t at = offset;
    offset += chunk;
    return at;
  };
  using Clock = std::chrono::steady_clock;
  Clock::duration disc{}, plain{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < 16; ++i)
      benchmark::DoNotOptimize(files::ReadDiscEntry(f.image, *f.entry, next(disc_offset), buffer.data(), chunk));
    const auto middle = Clock::now();
    for (int i = 0; i < 16; ++i)
      benchmark::DoNotOptimize(
          platform::ReadHostFileAt(f.plain, f.entry->offset + next(plain_offset), buffer.data(), chunk));
    plain += Clock::now() - middle;
    disc += middle - start;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32 * chunk);
  const double disc_s = std::chrono::duration<double>(disc).count();
  const double plain_s = std::chrono::duration<double>(plain).count();
  state.counters["ratio"] = plain_s / disc_s;
  // Microseconds per read on each road.
  state.counters["disc_us"] = disc_s * 1e6 / (16.0 * static_cast<double>(state.iterations()));
  state.counters["plain_us"] = plain_s * 1e6 / (16.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DiscVsPlainRatio)
    ->ArgNames({"bytes", "random", "apart"})
    ->Args({64 << 10, 0, 0})
    ->Args({256 << 10, 0, 0})
    ->Args({64 << 10, 0, 1})
    ->Args({256 << 10, 0, 1})
    ->Args({4096, 1, 0})
    ->Args({32 << 10, 1, 0});

}  // namespace
