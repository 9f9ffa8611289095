/*
 * Checks cache_writer. SaveShaderCache serializes dirty pending shaders and source mappings into a
 * save job for a writer thread, which writes shaders.bin and the pso_meta file.
 * RunCacheSaveTrigger decides when a save happens, and EndShaderCacheSession and
 * ClearShaderCacheByUser are built on the same paths. The fixture gives a D3D12Backend with the
 * cache enabled in the test folder and adapter ids 10DE/2684, which name the meta file.
 */
#include "gpu/cache/cache_writer.h"

#include "app/telemetry.h"
#include "gpu/cache/cache_files.h"
#include "tests/gpu/cache/cache_fixture.h"

namespace gpu {
namespace {

using test_support::ReadFile;

// Read by PhaseProvider, so each test can choose the phase that RunCacheSaveTrigger sees.
uint32_t g_phase = 0;
void PhaseProvider(PerfPhaseSample& sample) { sample.phase = g_phase; }

class CacheWriterTest : public cache_test::CacheFolderTest {
 protected:
  CacheWriterTest() {
    renderer_.cache.cache_enabled = true;
    renderer_.cache.cache_dir = CacheDir();
    renderer_.vendor_id = 0x10DE;
    renderer_.device_id = 0x2684;
  }
  // Unregisters the provider so later tests never read g_phase.
  ~CacheWriterTest() override { PerfSetPhaseProvider(nullptr); }

  // Mimics the runtime: under cache_mutex it appends the shader, marks the shaders dirty and
  // records the current frame as the last change.
  void AddShader(uint64_t key, std::vector<uint8_t> bytes) {
    std::lock_guard lock(renderer_.cache.cache_mutex);
    renderer_.cache.pending_shaders.push_back({key, std::move(bytes)});
    renderer_.cache.shaders_dirty = true;
    renderer_.cache.last_change_frame = renderer_.frame_counter;
  }
  void AddMapping(uint64_t source, uint64_t compile) {
    std::lock_guard lock(renderer_.cache.cache_mutex);
    renderer_.cache.source_mappings.push_back({source, compile});
    renderer_.cache.meta_dirty = true;
    renderer_.cache.last_change_frame = renderer_.frame_counter;
  }
  std::vector<PendingShader> ShadersOnDisk() {
    const std::string bytes = ReadFile(CachePath("shaders.bin"));
    // ParseShaders stops at the first bad record, so the count is the number of records that can
    // be read back.
    return ParseShaders(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }

  D3D12Backend renderer_;
};

TEST_F(CacheWriterTest, SaveWritesDirtyFilesAndClearsFlags) {
  AddShader(5, {1, 2, 3});
  AddMapping(10, 5);
  renderer_.frame_counter = 300;
  // With the true argument the files are on disk when the call returns, so they can be read
  // straight away.
  SaveShaderCache(renderer_, true);
  ASSERT_EQ(ShadersOnDisk().size(), 1u);
  const std::string meta = ReadFile(CachePath("pso_meta_10DE_2684.bin"));
  const auto parsed = ParseMeta(std::span(reinterpret_cast<const uint8_t*>(meta.data()), meta.size()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->mappings.size(), 1u);
  EXPECT_FALSE(renderer_.cache.shaders_dirty);
  EXPECT_FALSE(renderer_.cache.meta_dirty);
  // AddShader recorded frame 0; the save moves last_change_frame to the current frame, 300.
  EXPECT_EQ(renderer_.cache.last_change_frame, 300u);
  // No pipeline library was built, so no library file is written.
  EXPECT_FALSE(std::filesystem::exists(CachePath("psos_10DE_2684.bin")));  // no library
}

TEST_F(CacheWriterTest, NothingDirtyStillWaitsAndCachesOffDoNothing) {
  SaveShaderCache(renderer_, true);
  // With nothing dirty, no writer thread is started.
  EXPECT_FALSE(renderer_.cache.writer_thread.joinable());
  renderer_.cache.cache_enabled = false;
  AddShader(1, {1});
  SaveShaderCache(renderer_, true);
  EXPECT_FALSE(std::filesystem::exists(CachePath("shaders.bin")));
}

TEST_F(CacheWriterTest, JobSlotMergesPartsAndKeepsTheNewestBytes) {
  ShaderCacheState& cache = renderer_.cache;
  // A job the writer has not taken yet (no writer thread exists).
  {
    std::lock_guard lock(cache.writer_mutex);
    // A joinable thread that takes no work, so SaveShaderCache only posts into the slot and
    // nothing writes it yet.
    cache.writer_thread = std::thread([] {});  // looks started; takes nothing
    cache.save_job.cache_dir = CacheDir();
    cache.save_job.has_meta = true;
    cache.save_job.meta_path = CachePath("pso_meta_10DE_2684.bin");
    cache.save_job.meta_bytes = {9, 9};
    cache.save_job.has_shaders = true;
    cache.save_job.shader_bytes = {1};
    cache.job_pending = true;
  }
  AddShader(3, {3});
  SaveShaderCache(renderer_, false);
  {
    std::lock_guard lock(cache.writer_mutex);
    // Nothing new for the meta file, so the pending meta part is kept. The shader part is replaced
    // by a fresh serialization of all pending shaders.
    EXPECT_TRUE(cache.save_job.has_meta);
    EXPECT_EQ(cache.save_job.meta_bytes, (std::vector<uint8_t>{9, 9}));
    EXPECT_EQ(cache.save_job.shader_bytes, SerializeShaders(cache.pending_shaders));
  }
  // Must be joined before reassigning: assigning to a joinable std::thread calls std::terminate.
  cache.writer_thread.join();
  // A real writer now takes the merged job.
  cache.writer_thread = std::thread(CacheWriterMain, &renderer_);
  SaveShaderCache(renderer_, true);
  // The merged job's meta bytes reach the file exactly as posted.
  EXPECT_EQ(ReadFile(CachePath("pso_meta_10DE_2684.bin")), std::string("\x09\x09", 2));
  EXPECT_EQ(ShadersOnDisk().size(), 1u);
}

TEST_F(CacheWriterTest, StopWritesAPostedJobBeforeTheThreadEnds) {
  {
    D3D12Backend renderer;
    renderer.cache.cache_enabled = true;
    renderer.cache.cache_dir = CacheDir();
    renderer.cache.pending_shaders.push_back({4, {4}});
    renderer.cache.shaders_dirty = true;
    SaveShaderCache(renderer, false);
  }  // the destructor stops and joins the writer
  EXPECT_EQ(ShadersOnDisk().size(), 1u);
}

// A save needs 120 frames since the last change and an allowed phase. At frame 1119 only 119
// frames have passed, so nothing happens. At 1120 phase 3 blocks the save, and at 1121 phase 4
// lets it happen.
TEST_F(CacheWriterTest, TriggerWaitsFor120QuietFramesOutsideGameplay) {
  PerfSetPhaseProvider(PhaseProvider);
  g_phase = 0;
  renderer_.frame_counter = 1000;
  AddShader(1, {1});
  renderer_.frame_counter = 1119;
  RunCacheSaveTrigger(renderer_);
  EXPECT_TRUE(renderer_.cache.shaders_dirty);
  g_phase = 3;
  renderer_.frame_counter = 1120;
  RunCacheSaveTrigger(renderer_);
  EXPECT_TRUE(renderer_.cache.shaders_dirty);
  g_phase = 4;
  renderer_.frame_counter = 1121;
  RunCacheSaveTrigger(renderer_);
  EXPECT_FALSE(renderer_.cache.shaders_dirty);
  SaveShaderCache(renderer_, true);
  EXPECT_EQ(ShadersOnDisk().size(), 1u);
}

TEST_F(CacheWriterTest, EndOfRunLogsTheSummaryOnceAndSaves) {
  renderer_.cache.runtime_phase = true;
  renderer_.cache.runtime_compiles = 3;
  AddShader(1, {1});
  EndShaderCacheSession(renderer_);
  EXPECT_EQ(ShadersOnDisk().size(), 1u);
  // The second call must not log the summary again.
  EndShaderCacheSession(renderer_);
  const std::string log = Log();
  const std::string line =
      "d3d12: session shader summary (aot_compiled=0, aot_psos=0, runtime_compiles=3, runtime_psos=0)";
  ASSERT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
  // Ending the session also publishes the status, so the count comes from the renderer.
  EXPECT_EQ(GetShaderCacheStatus().shaders, 1u);
}

// The cache files, meta file and stamp are deleted and unrelated files kept. Pending shaders,
// mappings and aot_done are cleared, while compiled shaders in shader_map stay in memory.
TEST_F(CacheWriterTest, UserClearDeletesFilesButKeepsMemory) {
  AddShader(1, {1});
  AddMapping(2, 1);
  SaveShaderCache(renderer_, true);
  WriteCacheFile("d3d12_aot_stamp_10DE_2684.bin", "stamp");
  WriteCacheFile("keep.txt", "x");
  // A null entry is enough, since only the map's size is checked.
  renderer_.cache.shader_map[1] = nullptr;
  renderer_.cache.aot_done = true;
  ClearShaderCacheByUser(renderer_);
  EXPECT_FALSE(std::filesystem::exists(CachePath("shaders.bin")));
  EXPECT_FALSE(std::filesystem::exists(CachePath("pso_meta_10DE_2684.bin")));
  EXPECT_FALSE(std::filesystem::exists(CachePath("d3d12_aot_stamp_10DE_2684.bin")));
  EXPECT_TRUE(std::filesystem::exists(CachePath("keep.txt")));
  EXPECT_TRUE(renderer_.cache.pending_shaders.empty());
  EXPECT_TRUE(renderer_.cache.source_mappings.empty());
  EXPECT_FALSE(renderer_.cache.aot_done);
  EXPECT_EQ(renderer_.cache.shader_map.size(), 1u);
  EXPECT_NE(Log().find("d3d12: shader/PSO disk cache cleared by user"), std::string::npos);
}

// An empty write leaves no file. A write replaces the old contents whole and leaves no temporary
// file beside the target.
TEST(WriteFileAtomicTest, EmptyBytesWriteNothingAndTargetIsReplacedWhole) {
  test_support::TempDir dir;
  const auto target = dir / "file.bin";
  WriteFileAtomic(target, {});
  EXPECT_FALSE(std::filesystem::exists(target));
  test_support::WriteFile(target, "old contents");
  WriteFileAtomic(target, {'n', 'e', 'w'});
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// The test requires a moved-from job to have its flags cleared and its buffers and path empty.
TEST(SaveJobTest, MovingLeavesTheSourceEmpty) {
  SaveJob job;
  job.has_shaders = true;
  job.shader_bytes = {1};
  job.has_meta = true;
  job.meta_path = "x";
  SaveJob taken = std::move(job);
  EXPECT_TRUE(taken.has_shaders);
  EXPECT_FALSE(job.has_shaders);
  EXPECT_FALSE(job.has_meta);
  EXPECT_TRUE(job.shader_bytes.empty());
  EXPECT_TRUE(job.meta_path.empty());
}

}  // namespace
}  // namespace gpu
