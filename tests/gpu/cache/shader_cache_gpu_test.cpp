// Compiles, creates, saves and reloads shaders and pipelines on Mesa's
// software Vulkan driver (lavapipe) through the Direct3D 12 runtime.

#include "gpu/cache/aot_compile.h"
#include "gpu/cache/cache_startup.h"
#include "gpu/cache/cache_writer.h"
#include "gpu/cache/pipeline_lookup.h"
#include "gpu/cache/shader_cache.h"
#include "tests/gpu/cache/cache_fixture.h"
#include "files/disc_image.h"
#include "gpu/cache/aot_scan.h"
#include "tests/support/d3d12_context.h"
#include "tests/support/xbox_archive.h"
#include "tools/disc_writer/disc_writer.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace gpu {
namespace {

// The single input uses semantic ATTR0, the "ATTR" name BuildInputLayout gives register 0, so the
// key's one fed register binds to it.
constexpr const char* kVertexText = R"hlsl(struct VOut {
    float4 pos : SV_Position;
    float4 d0 : COLOR0;
    float4 d1 : COLOR1;
    float4 tc0 : TEXCOORD0;
    float4 tc3 : TEXCOORD3;
};
struct VIn { float4 v0 : ATTR0; };
VOut main(VIn i) {
    VOut o = (VOut)0;
    o.pos = i.v0;
    o.d0 = float4(0, 1, 0, 1);
    o.tc3 = float4(4, 0, 0, 0);
    return o;
}
)hlsl";

constexpr const char* kPixelText = R"hlsl(float4 main(float4 pos : SV_Position, float4 d0 : COLOR0) : SV_Target {
    return d0;
}
)hlsl";

// SetUp builds one device context and root signature per test, and every renderer the test creates
// shares them, so pipelines saved by one run are recreated against the same signature by the next.
class ShaderCacheGpuTest : public cache_test::CacheFolderTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    // The renderer's layout: VC, DC, four stage textures and four samplers.
    D3D12_DESCRIPTOR_RANGE textures{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, 0, 0, 0};
    D3D12_ROOT_PARAMETER params[3] = {};
    params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
    params[0].Descriptor = {0, 0};
    params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
    params[1].Descriptor = {1, 0};
    params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    params[2].DescriptorTable = {1, &textures};
    params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    D3D12_STATIC_SAMPLER_DESC samplers[4] = {};
    for (UINT s = 0; s < 4; ++s) {
      samplers[s].Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
      samplers[s].AddressU = samplers[s].AddressV = samplers[s].AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
      samplers[s].MaxLOD = D3D12_FLOAT32_MAX;
      samplers[s].ShaderRegister = s;
      samplers[s].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    }
    // The input-assembler flag is needed because the keys built here feed a vertex register
    // through an input layout.
    D3D12_ROOT_SIGNATURE_DESC desc{3, params, 4, samplers, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
    root_ = context_.CreateRootSignature(desc);
    ASSERT_TRUE(root_);
  }

  // Vendor 0x10005 and device 0x77 name the per-adapter files (psos_10005_0077.bin, with the
  // device as four hex digits). Revision and driver_tag default to 1 and 0x1234; the stale-library
  // test changes them to make a saved library stale.
  std::unique_ptr<D3D12Backend> NewRenderer(uint32_t revision = 1, uint32_t driver_tag = 0x1234) {
    auto renderer = std::make_unique<D3D12Backend>();
    renderer->device = context_.device;
    renderer->root_signature = root_;
    renderer->vendor_id = 0x10005;
    renderer->device_id = 0x77;
    renderer->subsystem_id = 0x42;
    renderer->revision = revision;
    renderer->driver_tag = driver_tag;
    return renderer;
  }

  // Zeroed like ZeroKey, then one fed register with a four-float attribute, topology 2, one
  // B8G8R8A8 target and write mask 0xF.
  static PsoKey TriangleKey(uint64_t vs, uint64_t ps) {
    PsoKey key;
    std::memset(&key, 0, sizeof(key));
    key.vs = vs;
    key.ps = ps;
    key.regs = 1;
    key.attr[0] = DXGI_FORMAT_R32G32B32A32_FLOAT;
    key.topo = 2;
    key.rt = 1;
    key.rt_format = DXGI_FORMAT_B8G8R8A8_UNORM;
    key.wm = 0xF;
    key.fill = 0x1B02;
    return key;
  }

  // One run: compile the two shaders, look up a triangle and a point-sprite
  // pipeline, end the session.
  void FirstRun() {
    auto renderer = NewRenderer();
    InitShaderCache(*renderer);
    ASSERT_TRUE(renderer->cache.cache_enabled);
    ASSERT_TRUE(renderer->cache.library);
    EXPECT_FALSE(renderer->cache.library_loaded);
    // Counters such as runtime_psos only move in the runtime phase, as the device-less tests show,
    // so this must be set before any lookup.
    renderer->cache.runtime_phase = true;
    uint64_t vs_key = 0;
    uint64_t ps_key = 0;
    ID3DBlob* vs = CompileShader(*renderer, kVertexText, "main", "vs_5_0", vs_key);
    ID3DBlob* ps = CompileShader(*renderer, kPixelText, "main", "ps_5_0", ps_key);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    triangle_ = TriangleKey(vs_key, ps_key);
    ID3D12PipelineState* pso = GetRuntimePso(*renderer, triangle_, vs, ps);
    ASSERT_NE(pso, nullptr);
    // The second lookup of the same key must return the stored pointer, not create a pipeline;
    // runtime_psos then reaches exactly 2, one per distinct key.
    EXPECT_EQ(GetRuntimePso(*renderer, triangle_, vs, ps), pso);
    points_ = triangle_;
    // Changing only the topology gives a second distinct key with the same shaders.
    points_.topo = 0;
    ASSERT_NE(GetRuntimePso(*renderer, points_, vs, ps), nullptr);
    EXPECT_EQ(renderer->cache.runtime_psos, 2u);
    EXPECT_EQ(renderer->cache.pso_keys.size(), 2u);
    EXPECT_TRUE(renderer->cache.library_dirty);
    EXPECT_TRUE(renderer->cache.meta_dirty);
    // The session end writes shaders.bin, the pipeline library and its metadata, which the other
    // tests read back.
    EndShaderCacheSession(*renderer);
  }

  test_support::D3d12Context context_;
  ComPtr<ID3D12RootSignature> root_;
  PsoKey triangle_{};
  PsoKey points_{};
};

TEST_F(ShaderCacheGpuTest, PipelinesPersistAndReloadFromTheLibrary) {
  FirstRun();
  ASSERT_TRUE(std::filesystem::exists(CachePath("shaders.bin")));
  ASSERT_TRUE(std::filesystem::exists(CachePath("psos_10005_0077.bin")));
  ASSERT_TRUE(std::filesystem::exists(CachePath("pso_meta_10005_0077.bin")));

  auto renderer = NewRenderer();
  InitShaderCache(*renderer);
  EXPECT_TRUE(renderer->cache.library_loaded);
  // Three shaders loaded; the prewarm already asked for the point-sprite one.
  EXPECT_EQ(renderer->cache.shader_map.size(), 3u);
  EXPECT_EQ(renderer->cache.disk_loaded_keys.size(), 2u);
  EXPECT_EQ(renderer->cache.pso_map.size(), 2u);
  EXPECT_EQ(renderer->cache.pso_keys.size(), 2u);
  EXPECT_FALSE(renderer->cache.library_dirty);
  // Both saved pipelines were found in the loaded library at start-up, with no misses.
  EXPECT_NE(Log().find("hits=2, misses=0"), std::string::npos);
  EXPECT_NE(Log().find("pso_library_loaded=true"), std::string::npos);

  // The draw now finds both pipelines without creating anything.
  renderer->cache.runtime_phase = true;
  uint64_t vs_key = 0;
  uint64_t ps_key = 0;
  ID3DBlob* vs = CompileShader(*renderer, kVertexText, "main", "vs_5_0", vs_key);
  ID3DBlob* ps = CompileShader(*renderer, kPixelText, "main", "ps_5_0", ps_key);
  // Both texts hit shaders loaded from disk, so nothing is compiled in the runtime phase.
  EXPECT_EQ(renderer->cache.runtime_compiles, 0u);
  EXPECT_NE(GetRuntimePso(*renderer, triangle_, vs, ps), nullptr);
  EXPECT_NE(GetRuntimePso(*renderer, points_, vs, ps), nullptr);
  // Zero here means neither draw lookup created a pipeline.
  EXPECT_EQ(renderer->cache.runtime_psos, 0u);
}

// A library from another revision is discarded as incompatible. A changed driver tag is logged
// with both tags as eight hex digits. In both cases the file is deleted, the two pipelines are
// rebuilt from metadata and the library is marked for saving.
TEST_F(ShaderCacheGpuTest, IncompatibleOrStaleLibraryIsDiscardedAndRebuilt) {
  FirstRun();
  struct Case {
    const char* name;
    uint32_t revision;
    uint32_t driver_tag;
    const char* line;
  };
  const Case cases[] = {
      {"other revision", 2, 0x1234, "discarding incompatible PSO cache"},
      {"driver updated", 1, 0x9999, "GPU driver updated (tag 0x00001234 -> 0x00009999)"},
  };
  // Read once and rewritten before each case, because every case deletes the file.
  const std::string library = test_support::ReadFile(CachePath("psos_10005_0077.bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::WriteFile(CachePath("psos_10005_0077.bin"), library);
    auto renderer = NewRenderer(c.revision, c.driver_tag);
    InitShaderCache(*renderer);
    EXPECT_NE(Log().find(c.line), std::string::npos);
    EXPECT_FALSE(renderer->cache.library_loaded);
    EXPECT_FALSE(std::filesystem::exists(CachePath("psos_10005_0077.bin")));
    // The metadata still restores; its pipelines are created into a fresh library.
    EXPECT_EQ(renderer->cache.pso_map.size(), 2u);
    EXPECT_EQ(renderer->cache.prewarm_rebuilt, 2u);
    EXPECT_TRUE(renderer->cache.library_dirty);
  }
}

TEST_F(ShaderCacheGpuTest, CorruptFilesAreDiscardedNotTrusted) {
  FirstRun();
  const std::string shaders = test_support::ReadFile(CachePath("shaders.bin"));
  // Library body cut short, shaders.bin cut inside its last record, metadata one byte long.
  std::string library = test_support::ReadFile(CachePath("psos_10005_0077.bin"));
  // All three files are damaged at once: the library loses its last 10 bytes, shaders.bin its last
  // 3, and the metadata gains one trailing byte.
  test_support::WriteFile(CachePath("psos_10005_0077.bin"), library.substr(0, library.size() - 10));
  test_support::WriteFile(CachePath("shaders.bin"), shaders.substr(0, shaders.size() - 3));
  std::string meta = test_support::ReadFile(CachePath("pso_meta_10005_0077.bin"));
  test_support::WriteFile(CachePath("pso_meta_10005_0077.bin"), meta + "x");

  auto renderer = NewRenderer();
  InitShaderCache(*renderer);
  EXPECT_FALSE(renderer->cache.library_loaded);
  EXPECT_TRUE(renderer->cache.library);  // a fresh one
  EXPECT_FALSE(std::filesystem::exists(CachePath("psos_10005_0077.bin")));
  // Of the three saved shader records, only the cut last one is lost; two still load.
  EXPECT_EQ(renderer->cache.disk_loaded_keys.size(), 2u);
  // One extra byte is enough for the metadata to be rejected outright, so no pipeline is restored.
  EXPECT_TRUE(renderer->cache.pso_map.empty());
  // The bad metadata stays on disk until the next metadata save.
  EXPECT_EQ(test_support::ReadFile(CachePath("pso_meta_10005_0077.bin")), meta + "x");

  // Garbage of every kind still starts.
  test_support::WriteFile(CachePath("shaders.bin"), "XBSC\x02");
  // None of the three files has a valid structure now; start-up must still finish.
  test_support::WriteFile(CachePath("psos_10005_0077.bin"), std::string(40, '\xFF'));
  test_support::WriteFile(CachePath("pso_meta_10005_0077.bin"), std::string(40, '\0'));
  auto again = NewRenderer();
  InitShaderCache(*again);
  // Either outcome passes: the shader file rejected outright, or nothing taken from it.
  EXPECT_TRUE(again->cache.shader_map.empty() || again->cache.disk_loaded_keys.empty());
  EXPECT_FALSE(again->cache.library_loaded);
}

// Every record's bytecode damaged at its last byte, lengths intact: the
// records are dropped at start-up, the shaders compiled again, pipelines
// made from the new blobs, and the next save writes a sound file.
TEST_F(ShaderCacheGpuTest, DamagedShaderRecordsAreCompiledAgainAndTheFileRepaired) {
  FirstRun();
  std::string shaders = test_support::ReadFile(CachePath("shaders.bin"));
  size_t records = 0;
  // Records start after a 16-byte header. Each has a 12-byte header whose bytes 8–11 hold the
  // bytecode length, so `at` moves by 12 + length and at-1 is the record's last bytecode byte. For
  // example, a first record of length 100 spans bytes 16–127 and byte 127 is flipped. The loop
  // stops once fewer than 12 bytes remain.
  for (size_t at = 16; at + 12 <= shaders.size(); ++records) {
    uint32_t length;
    std::memcpy(&length, shaders.data() + at + 8, 4);
    at += 12 + length;
    // XOR with 0x5A changes the byte's value while every length field stays readable.
    shaders[at - 1] = static_cast<char>(shaders[at - 1] ^ 0x5A);
  }
  // The same three records the reload test counts.
  ASSERT_EQ(records, 3u);
  test_support::WriteFile(CachePath("shaders.bin"), shaders);

  auto renderer = NewRenderer();
  InitShaderCache(*renderer);
  // Every record failed its check, so no key counts as loaded from disk and both shaders compile
  // again.
  EXPECT_TRUE(renderer->cache.disk_loaded_keys.empty());
  EXPECT_NE(Log().find("d3d12: shaders.bin: 3 damaged records dropped"), std::string::npos);
  renderer->cache.runtime_phase = true;
  uint64_t vs_key = 0;
  uint64_t ps_key = 0;
  ID3DBlob* vs = CompileShader(*renderer, kVertexText, "main", "vs_5_0", vs_key);
  ID3DBlob* ps = CompileShader(*renderer, kPixelText, "main", "ps_5_0", ps_key);
  ASSERT_NE(vs, nullptr);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(renderer->cache.runtime_compiles, 2u);
  EXPECT_NE(GetRuntimePso(*renderer, triangle_, vs, ps), nullptr);
  EndShaderCacheSession(*renderer);

  // Nothing damaged is left for the next start.
  auto next = NewRenderer();
  InitShaderCache(*next);
  EXPECT_GE(next->cache.disk_loaded_keys.size(), 2u);
  // The log builds up across the renderers of this test; searching again past the first "damaged
  // records" finds nothing, so the third start reported no damage.
  EXPECT_EQ(Log().find("damaged records", Log().find("damaged records") + 1), std::string::npos);
}

// A folder or a FIFO where a cache file belongs is no cache file: the start
// goes on without it (without blocking on the FIFO) and says so; a cache
// folder that cannot be made says why nothing was saved.
TEST_F(ShaderCacheGpuTest, CacheFilesThatAreNotRegularFilesAreIgnoredAndSaid) {
  std::filesystem::create_directories(CachePath("shaders.bin"));
  std::filesystem::create_directories(CachePath("psos_10005_0077.bin"));
  // A FIFO opened for reading with no writer would block, so start-up must reject it before
  // reading.
  ASSERT_EQ(::mkfifo(CachePath("pso_meta_10005_0077.bin").c_str(), 0600), 0);
  auto renderer = NewRenderer();
  InitShaderCache(*renderer);
  EXPECT_TRUE(renderer->cache.shader_map.empty() || renderer->cache.disk_loaded_keys.empty());
  EXPECT_FALSE(renderer->cache.library_loaded);
  EXPECT_TRUE(renderer->cache.library);  // a fresh one
  for (const char* name : {"shaders.bin", "psos_10005_0077.bin", "pso_meta_10005_0077.bin"}) {
    EXPECT_NE(Log().find(CachePath(name).string() + " ignored: not a regular file"), std::string::npos) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(CachePath("psos_10005_0077.bin")));  // not ours to delete

  // A file where the cache folder belongs.
  std::filesystem::remove_all(dir_ / "cache");
  test_support::WriteFile(dir_ / "cache", "not a folder");
  auto unwritable = NewRenderer();
  InitShaderCache(*unwritable);
  unwritable->cache.runtime_phase = true;
  uint64_t key = 0;
  // A compile in the runtime phase leaves a shader to save, so the session end below tries to
  // write shaders.bin and logs why it could not.
  ASSERT_NE(CompileShader(*unwritable, kVertexText, "main", "vs_5_0", key), nullptr);
  EndShaderCacheSession(*unwritable);
  EXPECT_NE(Log().find("d3d12: cache folder " + (dir_ / "cache").string() + " cannot be made"), std::string::npos);
  EXPECT_NE(Log().find("d3d12: cache file " + (dir_ / "cache" / "shaders.bin").string() + " not saved"),
            std::string::npos);
}

TEST_F(ShaderCacheGpuTest, DisabledCachesWriteNothing) {
  // The variable is set only for this test's scope.
  test_support::ScopedEnv off("XBE_NO_SHADER_CACHE", "1");
  auto renderer = NewRenderer();
  InitShaderCache(*renderer);
  EXPECT_FALSE(renderer->cache.cache_enabled);
  EXPECT_NE(Log().find("d3d12: shader/PSO disk cache disabled (--no-shader-cache)"), std::string::npos);
  uint64_t key = 0;
  // Compiling still works with the cache off; only persistence is skipped.
  ASSERT_NE(CompileShader(*renderer, kPixelText, "main", "ps_5_0", key), nullptr);
  RunAotCompile(*renderer);
  EndShaderCacheSession(*renderer);
  // Neither the AOT pass nor the session end created the cache folder.
  EXPECT_FALSE(std::filesystem::exists(CacheDir()));
}

// counts holds the callback's six numbers in order: overall done and total, shaders done and
// total, pipelines done and total.
struct ProgressFrame {
  std::string phase;
  uint32_t counts[6];
};
// Global because the callback is a plain function pointer; each test that uses it clears it first.
std::vector<ProgressFrame> progress_frames;

void RecordProgressFrame(D3D12Backend&, const char* phase, uint32_t done, uint32_t total, uint32_t shaders_done,
                         uint32_t shaders_total, uint32_t pipelines_done, uint32_t pipelines_total) {
  progress_frames.push_back({phase, {done, total, shaders_done, shaders_total, pipelines_done, pipelines_total}});
}

TEST_F(ShaderCacheGpuTest, AheadOfTimeCompileStampsAndIsCachedNextStart) {
  progress_frames.clear();
  {
    auto renderer = NewRenderer();
    renderer->cache.progress_frame = &RecordProgressFrame;
    InitShaderCache(*renderer);
    RunAotCompile(*renderer);
    EXPECT_TRUE(renderer->cache.aot_done);
    // Frames while compiling, while building, and once when finished; the
    // totals count 125 compiles, 360 seeds and the 5 built-in pipelines.
    ASSERT_GE(progress_frames.size(), 2u);
    const ProgressFrame& first = progress_frames.front();
    EXPECT_EQ(first.phase, "Compiling NV2A Shaders");
    EXPECT_EQ(std::vector<uint32_t>(first.counts, first.counts + 6),
              (std::vector<uint32_t>{0, 490, 0, 125, 0, 365}));
    const ProgressFrame& last = progress_frames.back();
    EXPECT_EQ(last.phase, "Finalizing Shader Cache");
    EXPECT_EQ(last.counts[0], 490u);
    EXPECT_EQ(last.counts[1], 490u);
    EXPECT_EQ(last.counts[2], 125u);
    EXPECT_EQ(last.counts[5], 365u);
    // Pipelines done counts the five built-ins plus every entry in the pipeline map.
    EXPECT_EQ(last.counts[4], 5u + renderer->cache.pso_map.size());
    // In no frame does done exceed total.
    for (const ProgressFrame& frame : progress_frames) EXPECT_LE(frame.counts[0], frame.counts[1]) << frame.phase;
    // No archive: the fixed-function jobs (116 distinct texts) and the nine
    // built-in ones all compile, and every distinct seed becomes a pipeline.
    EXPECT_EQ(renderer->cache.aot_compiled, 125u);
    // A lower bound, not 360, since only distinct seeds become pipelines.
    EXPECT_GT(renderer->cache.aot_psos, 300u);
    EXPECT_EQ(renderer->cache.pso_keys.size(), renderer->cache.pso_map.size());
    EXPECT_EQ(renderer->builtin_psos.size(), 5u);
    EndShaderCacheSession(*renderer);
    EXPECT_NE(Log().find("aot_cached=false"), std::string::npos);
  }
  // The per-adapter stamp that lets the next start skip the AOT pass.
  ASSERT_TRUE(std::filesystem::exists(CachePath("d3d12_aot_stamp_10005_0077.bin")));
  progress_frames.clear();
  auto renderer = NewRenderer();
  renderer->cache.progress_frame = &RecordProgressFrame;
  InitShaderCache(*renderer);
  EXPECT_EQ(renderer->builtin_psos.size(), 5u);  // warmed from the cache at start-up
  RunAotCompile(*renderer);
  // With the stamp present and the caches loaded, RunAotCompile compiles nothing and shows no
  // progress.
  EXPECT_TRUE(progress_frames.empty());  // no card when the caches are warm
  EXPECT_NE(Log().find("aot_cached=true"), std::string::npos);
  EXPECT_EQ(renderer->cache.aot_compiled, 0u);
  // GetShaderCacheStatus takes no renderer; it reports the overall cache state, here valid and AOT
  // done with bytes on disk.
  const ShaderCacheStatus status = GetShaderCacheStatus();
  EXPECT_EQ(status.valid, 1);
  EXPECT_EQ(status.aot_done, 1);
  EXPECT_GT(status.disk_bytes, 0u);
}

TEST_F(ShaderCacheGpuTest, ScheduledRebuildEmptiesTheCachesBeforeLoading) {
  FirstRun();
  // The request is taken by the next InitShaderCache, which empties both maps before loading
  // anything and then clears the request.
  ScheduleCacheRebuild();
  auto renderer = NewRenderer();
  InitShaderCache(*renderer);
  EXPECT_NE(Log().find("d3d12: scheduled AOT shader cache rebuild triggered"), std::string::npos);
  EXPECT_TRUE(renderer->cache.shader_map.empty());
  EXPECT_TRUE(renderer->cache.pso_map.empty());
  EXPECT_FALSE(RebuildRequested());
}

// The game's shader classes from an archive on the disc: every job of the
// scan compiles and every seed becomes a pipeline the draw can find.
TEST_F(ShaderCacheGpuTest, AheadOfTimeCompileBuildsTheClassPipelinesOfADiscArchive) {
  using test_support::TwoInstructionProgram;
  using test_support::VertexProgramPayload;
  // Zero-filled pixel-shader definition with a salt at byte 0, so otherwise equal definitions
  // differ, and the 32-bit modes value at byte 216.
  const auto definition = [](uint32_t modes, uint8_t salt) {
    std::vector<uint8_t> def(kPixelShaderDefSize, 0);
    def[0] = salt;
    std::memcpy(&def[216], &modes, 4);
    return def;
  };
  // Three vertex programs made distinct by their first argument and two pixel definitions made
  // distinct by salt; the scan log below counts them as unique.
  const std::vector<test_support::ArchiveShader> shaders = {
      {"mesh.vsh", VertexProgramPayload(TwoInstructionProgram(1, 0))},
      {"genericmesh2d.vsh", VertexProgramPayload(TwoInstructionProgram(2, 0))},
      {"skinmesh.vsh", VertexProgramPayload(TwoInstructionProgram(3, 0))},
      {"layer_base.psh", definition(1, 1)},
      {"genericmesh2d.psh", definition(1, 2)},
  };
  const std::vector<uint8_t> archive = test_support::BuildXboxArchive(shaders);
  const disc_writer::DiscNode root = disc_writer::Folder(
      "", {disc_writer::File("default.xbe", "x"),
           disc_writer::File("shaders.xbox", std::string(archive.begin(), archive.end()))});
  const std::string iso = (dir_ / "game.iso").string();
  std::string error;
  ASSERT_TRUE(disc_writer::WriteDiscImage(root, iso, {}, &error)) << error;
  auto image = files::NewDiscImage();
  ASSERT_TRUE(files::OpenDiscImage(*image, iso, error)) << error;
  // Installing the image makes the archive visible to the AOT scan; it is uninstalled right after
  // the scan so it does not linger.
  files::InstallDiscImage(std::move(image));

  auto renderer = NewRenderer();
  InitShaderCache(*renderer);
  RunAotCompile(*renderer);
  AotScanResult scan;
  // Rescans the disc to get the same jobs and seeds the compile used, as the expected set for the
  // checks below.
  ScanAotSources(scan, "d3d12");
  files::InstallDiscImage(nullptr);
  EXPECT_NE(Log().find("aot: scanned 1 .xbox archives (3 unique .vsh, 2 unique .psh)"), std::string::npos);

  const ShaderCacheState& cache = renderer->cache;
  size_t class_seeds = 0;
  for (const ShaderJob& job : scan.jobs) {
    auto found = cache.shader_map.find(job.compile_key);
    ASSERT_TRUE(found != cache.shader_map.end() && found->second) << job.text;
    // Each job's source key must map to the compile key under which its blob is stored.
    EXPECT_EQ(cache.source_map.at(job.source_key), job.compile_key);
  }
  // Seeds from index 360 onward come from the archive; the first 360 are the fixed seeds counted
  // in the no-archive test.
  for (size_t i = 360; i < scan.seeds.size(); ++i, ++class_seeds) {
    EXPECT_EQ(cache.pso_map.count(HashPsoKey(PsoKeyFromSeed(scan.seeds[i]))), 1u) << i;
  }
  // Layer: 3 mesh entries (C, D, E) and 2 skinned ones (G, I) with 2
  // one-stage layer keys and 9 presets; generic mesh 2D: 2 entries with
  // 2 + 2 + 10 keys and 8 presets.
  EXPECT_EQ(class_seeds, 5u * 2 * 9 + 2u * 14 * 8);
  EndShaderCacheSession(*renderer);
}

}  // namespace
}  // namespace gpu
