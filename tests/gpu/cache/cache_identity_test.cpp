/*
 * Checks cache_identity. It covers where the cache files live under the program folder's cache
 * directory and how compile keys and the shader cache identity are derived. It also covers reading
 * and writing the AOT stamp, scheduling rebuilds, and building the cache status from disk or from
 * a published renderer. Each test runs in CacheFolderTest, which gives it a fresh folder and lets
 * it read the log lines it produced.
 */
#include "gpu/cache/cache_identity.h"

#include "files/disc_image.h"
#include "gpu/d3d12/reversed_depth.h"
#include "gpu/cache/cache_files.h"
#include "gpu/shadergen/shader_keys.h"
#include "tests/gpu/cache/cache_fixture.h"

#include <cstring>

namespace gpu {
namespace {

using cache_test::Bytes;

class CacheIdentityTest : public cache_test::CacheFolderTest {};

// Fills the stamp in the order the ReadAotStamp calls below check it: magic, version, vendor
// 0x10DE, device 0x2684, a third id 0x5555, revision, then shader count 40, pipeline count 20 and
// identity.
AotStamp Stamp(uint32_t revision = 0xA1, uint64_t identity = 0x1234) {
  return {kAotStampMagic, kAotStampVersion, 0x10DE, 0x2684, 0x5555, revision, 40, 20, identity};
}

// Copies the first 40 bytes of the struct, the length the reader requires; 39 bytes are rejected.
std::string StampBytes(const AotStamp& stamp) { return std::string(reinterpret_cast<const char*>(&stamp), 40); }

TEST_F(CacheIdentityTest, PathsLiveInTheProgramsCacheFolder) {
  EXPECT_EQ(CacheDir(), dir_.path() / "cache");
  EXPECT_EQ(RebuildFlagPath(), dir_.path() / "cache" / "aot_rebuild.flag");
  // Ids are printed as four-digit uppercase hex, so 0xa becomes 000A. A null backend name gives
  // the gpu prefix.
  EXPECT_EQ(AotStampPath(nullptr, 0x10DE, 0x2684).filename(), "gpu_aot_stamp_10DE_2684.bin");
  EXPECT_EQ(AotStampPath("d3d12", 0x8086, 0xa).filename(), "d3d12_aot_stamp_8086_000A.bin");
  D3D12Backend renderer;
  renderer.cache.cache_dir = CacheDir();
  renderer.vendor_id = 0x1002;
  renderer.device_id = 0x73BF;
  // The PSO library and meta names come from the renderer's vendor and device ids.
  EXPECT_EQ(PsoLibraryPath(renderer).filename(), "psos_1002_73BF.bin");
  EXPECT_EQ(PsoMetaPath(renderer).filename(), "pso_meta_1002_73BF.bin");
}

TEST_F(CacheIdentityTest, CompileKeyAndIdentity) {
  // CompileKey takes the same three strings in the reverse order, and changing the profile changes
  // the hash.
  EXPECT_EQ(CombineNameHash("text", "main", "vs_5_0"), CompileKey("vs_5_0", "main", "text"));
  EXPECT_NE(CombineNameHash("text", "main", "vs_5_0"), CombineNameHash("text", "main", "ps_5_0"));

  // The identity depends on the backend name, the ReversedDepth global and the installed disc
  // image's volume_time.
  const uint64_t plain = ShaderCacheIdentity(nullptr);
  const uint64_t d3d12 = ShaderCacheIdentity("d3d12");
  EXPECT_NE(plain, d3d12);
  EXPECT_EQ(d3d12, ShaderCacheIdentity("d3d12"));

  ReversedDepth = true;
  EXPECT_NE(ShaderCacheIdentity("d3d12"), d3d12);
  // Restored so later tests start from the default depth mode.
  ReversedDepth = false;

  auto image = files::NewDiscImage();
  image->volume_time = 1;
  files::InstallDiscImage(std::move(image));
  const uint64_t first_disc = ShaderCacheIdentity("d3d12");
  auto other = files::NewDiscImage();
  other->volume_time = 2;
  files::InstallDiscImage(std::move(other));
  const uint64_t second_disc = ShaderCacheIdentity("d3d12");
  // Uninstalls the disc so later tests compute the identity without one.
  files::InstallDiscImage(nullptr);
  EXPECT_NE(first_disc, d3d12);
  EXPECT_NE(first_disc, second_disc);
}

TEST_F(CacheIdentityTest, StampMustMatchAdapterIdentityVersionAndLength) {
  const auto path = CacheDir() / "d3d12_aot_stamp_10DE_2684.bin";
  ASSERT_TRUE(WriteAotStamp(path, Stamp()));
  AotStamp read{};
  ASSERT_TRUE(ReadAotStamp(path, 0x10DE, 0x2684, 0x5555, 0xA1, 0x1234, read));
  // The counts are not compared here.
  EXPECT_EQ(read.shader_count, 40u);
  EXPECT_EQ(read.pipeline_count, 20u);

  // Changing the revision, the identity or the device id alone each makes the stamp fail.
  EXPECT_FALSE(ReadAotStamp(path, 0x10DE, 0x2684, 0x5555, 0xA2, 0x1234, read));
  EXPECT_FALSE(ReadAotStamp(path, 0x10DE, 0x2684, 0x5555, 0xA1, 0x1235, read));
  EXPECT_FALSE(ReadAotStamp(path, 0x10DE, 0x2685, 0x5555, 0xA1, 0x1234, read));
  EXPECT_FALSE(ReadAotStamp(CacheDir() / "missing.bin", 0x10DE, 0x2684, 0x5555, 0xA1, 0x1234, read));

  test_support::WriteFile(path, StampBytes(Stamp()).substr(0, 39));
  EXPECT_FALSE(ReadAotStamp(path, 0x10DE, 0x2684, 0x5555, 0xA1, 0x1234, read));
  AotStamp v3 = Stamp();
  v3.version = 3;
  test_support::WriteFile(path, StampBytes(v3));
  // A stamp of the right length but with version 3 is rejected.
  EXPECT_FALSE(ReadAotStamp(path, 0x10DE, 0x2684, 0x5555, 0xA1, 0x1234, read));
}

// A directory sitting at the stamp's path blocks the rename. The writer still succeeds, and the
// check below shows only the stamp is left in the folder.
TEST_F(CacheIdentityTest, StampWriterDeletesWhatBlocksTheRenameAndRetries) {
  const auto path = CacheDir() / "d3d12_aot_stamp_10DE_2684.bin";
  std::filesystem::create_directories(path);  // an empty folder where the stamp goes
  ASSERT_TRUE(WriteAotStamp(path, Stamp()));
  AotStamp read{};
  EXPECT_TRUE(ReadAotStamp(path, 0x10DE, 0x2684, 0x5555, 0xA1, 0x1234, read));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(CacheDir())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary left behind
}

TEST_F(CacheIdentityTest, ScheduledRebuildDeletesCacheFilesAndSetsTheFlag) {
  EXPECT_FALSE(RebuildRequested());
  EXPECT_FALSE(ConsumeRebuildFlag());
  // Scheduling works even before the cache folder exists, because it creates the flag file.
  ScheduleCacheRebuild();  // no folder yet
  EXPECT_EQ(test_support::ReadFile(RebuildFlagPath()), "rebuild=1\n");

  // The shaders file, its temporaries, PSO libraries, meta files and both kinds of AOT stamp are
  // deleted. settings.bin and shaders.bin.old stay.
  for (const char* name : {"shaders.bin", "vk_shaders.bin.tmp", "psos_10DE_2684.bin", "pso_meta_1.bin",
                           "d3d12_aot_stamp_1.bin", "vk_aot_stamp_x", "settings.bin", "shaders.bin.old"}) {
    WriteCacheFile(name, "x");
  }
  ScheduleAotRebuild();  // what the launcher and the overlay call
  EXPECT_TRUE(IsAotRebuildScheduled());
  for (const char* gone : {"shaders.bin", "vk_shaders.bin.tmp", "psos_10DE_2684.bin", "pso_meta_1.bin",
                           "d3d12_aot_stamp_1.bin", "vk_aot_stamp_x"}) {
    EXPECT_FALSE(std::filesystem::exists(CachePath(gone))) << gone;
  }
  EXPECT_TRUE(std::filesystem::exists(CachePath("settings.bin")));
  EXPECT_TRUE(std::filesystem::exists(CachePath("shaders.bin.old")));
  EXPECT_NE(Log().find("gpu: scheduled full AOT shader/PSO cache rebuild on next launch"), std::string::npos);

  // The flag is consumed once: the first call returns true and clears the scheduled state, and a
  // second call finds nothing.
  EXPECT_TRUE(ConsumeRebuildFlag());
  EXPECT_FALSE(IsAotRebuildScheduled());
  EXPECT_FALSE(ConsumeRebuildFlag());
}

// With no renderer, the status comes from the files. shaders is 40 from the stamp's shader count,
// not the 3 records on disk. pipelines is 25, the larger of the two meta files' key counts, not
// their sum of 35. disk_bytes counts the cache files but not unrelated.txt.
TEST_F(CacheIdentityTest, StatusScanWithoutRenderer) {
  std::vector<PendingShader> records = {{1, {1}}, {2, {2, 2}}, {3, {3, 3, 3}}};
  const std::string shaders = Bytes(SerializeShaders(records));
  WriteCacheFile("shaders.bin", shaders);
  const std::vector<PsoKey> ten(10, PsoKey{});
  const std::vector<PsoKey> twenty_five(25, PsoKey{});
  const std::string meta_a = Bytes(SerializeMeta({1, 1, 0, 0}, {}, ten));
  const std::string meta_b = Bytes(SerializeMeta({2, 2, 0, 0}, {}, twenty_five));
  WriteCacheFile("pso_meta_0001_0001.bin", meta_a);
  WriteCacheFile("pso_meta_0002_0002.bin", meta_b);
  const std::string stamp = StampBytes(Stamp());
  WriteCacheFile("d3d12_aot_stamp_10DE_2684.bin", stamp);
  WriteCacheFile("unrelated.txt", "12345");

  const ShaderCacheStatus status = GetShaderCacheStatus();
  EXPECT_EQ(status.valid, 1);
  EXPECT_EQ(status.shaders, 40u);
  EXPECT_EQ(status.pipelines, 25u);
  EXPECT_EQ(status.aot_done, 1);
  EXPECT_EQ(status.rebuild_scheduled, 0);
  EXPECT_EQ(status.disk_bytes, shaders.size() + meta_a.size() + meta_b.size() + stamp.size());
}

// With no stamp, the scan counts the records in shaders.bin and reports the AOT pass as not done.
TEST_F(CacheIdentityTest, StatusScanCountsShaderRecords) {
  std::vector<PendingShader> records = {{1, {1}}, {2, {2, 2}}, {3, {3, 3, 3}}};
  std::string shaders = Bytes(SerializeShaders(records));
  WriteCacheFile("shaders.bin", shaders);
  ShaderCacheStatus status;
  ScanCacheStatus(status);
  EXPECT_EQ(status.shaders, 3u);
  EXPECT_EQ(status.aot_done, 0);
  // The status only counts; a truncated last record still counts.
  WriteCacheFile("shaders.bin", shaders.substr(0, shaders.size() - 2));
  ScanCacheStatus(status);
  EXPECT_EQ(status.shaders, 3u);
  // Once a rebuild is scheduled, the scan reports no shaders, because the scheduled rebuild
  // deleted shaders.bin.
  ScheduleCacheRebuild();
  ScanCacheStatus(status);
  EXPECT_EQ(status.rebuild_scheduled, 1);
  EXPECT_EQ(status.shaders, 0u);
}

// After UpdateCacheStatus, GetShaderCacheStatus returns the renderer's own counts instead of
// scanning the folder. A later rebuild request still shows in rebuild_scheduled.
TEST_F(CacheIdentityTest, PublishedStatusWinsOverTheScan) {
  D3D12Backend renderer;
  renderer.cache.cache_enabled = true;
  renderer.cache.cache_dir = CacheDir();
  renderer.cache.pending_shaders.push_back({1, {1}});
  renderer.cache.aot_done = true;
  renderer.cache.aot_compiled = 7;
  UpdateCacheStatus(renderer);
  ShaderCacheStatus status = GetShaderCacheStatus();
  EXPECT_EQ(status.valid, 1);
  EXPECT_EQ(status.shaders, 1u);
  EXPECT_EQ(status.aot_compiled, 7u);
  EXPECT_EQ(status.rebuild_scheduled, 0);
  ScheduleCacheRebuild();
  EXPECT_EQ(GetShaderCacheStatus().rebuild_scheduled, 1);
}

}  // namespace
}  // namespace gpu
