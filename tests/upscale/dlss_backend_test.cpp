/*
 * Tests the DLSS backend against a scripted NGX core on a real Direct3D 12 device. The free
 * functions below are handed to the backend as NgxEntryPoints and act through the global ngx
 * pointer. SetUp points that pointer at the fixture's FakeNgx and TearDown clears it, so each test
 * sets the fake's answers and reads back what the backend asked. The tests cover Init's early
 * refusals, model staging, StartNgx's version fallback, search paths and failure messages, feature
 * creation with retries and a memory of failed configurations, and the per-frame parameters and
 * reset flag of Evaluate.
 */
#include "upscale/dlss_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/d3d12_context.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/upscale/fake_renderer.h"
#include "upscale/plugin_probe.h"

namespace upscale {
namespace {

namespace fs = std::filesystem;
using test_support::ComPtr;

// Success code the fakes return; kFail's value appears in the expected status texts as 0xBAD00001.
constexpr NgxResult kOk = 1;
constexpr NgxResult kFail = 0xBAD00001u;

// A parameter block that keeps the last value set under each name.
class FakeBlock : public NgxParameter {
 public:
  // Every number is stored as a double keyed by name. Pointers other than D3D12 resources are
  // stored as -1 so their presence still shows, and D3D12 resources go to their own map.
  void Set(const char* name, unsigned long long v) override { values[name] = double(v); }
  void Set(const char* name, float v) override { values[name] = v; }
  void Set(const char* name, double v) override { values[name] = v; }
  void Set(const char* name, unsigned int v) override { values[name] = v; }
  void Set(const char* name, int v) override { values[name] = v; }
  void Set(const char* name, NgxD3d11Resource*) override { values[name] = -1; }
  void Set(const char* name, ID3D12Resource* v) override { resources[name] = v; }
  void Set(const char* name, void*) override { values[name] = -1; }
  // Of all the getters, only the int one answers; every other Get returns kFail.
  NgxResult Get(const char*, unsigned long long*) const override { return kFail; }
  NgxResult Get(const char*, float*) const override { return kFail; }
  NgxResult Get(const char*, double*) const override { return kFail; }
  NgxResult Get(const char*, unsigned int*) const override { return kFail; }
  // Reads from values and truncates the stored double; a name that was never set returns kFail.
  NgxResult Get(const char* name, int* v) const override {
    auto it = values.find(name);
    if (it == values.end()) return kFail;
    *v = static_cast<int>(it->second);
    return kOk;
  }
  NgxResult Get(const char*, NgxD3d11Resource**) const override { return kFail; }
  NgxResult Get(const char*, ID3D12Resource**) const override { return kFail; }
  NgxResult Get(const char*, void**) const override { return kFail; }
  void Reset() override {
    values.clear();
    resources.clear();
  }
  std::map<std::string, double> values;
  std::map<std::string, ID3D12Resource*> resources;
};

// The NGX core's behaviour and what it was asked.
struct FakeNgx {
  std::vector<uint32_t> init_versions;
  std::vector<std::wstring> search_paths;
  std::wstring data_path;
  // Init_Ext accepts API versions up to newest_version and fails above it.
  uint32_t newest_version = 21;  // Init_Ext fails above this
  FakeBlock capabilities;
  FakeBlock parameters;
  // CreateFeature fails for these (PerfQuality, hint) pairs.
  std::vector<std::pair<int, int>> refused;
  // Each (PerfQuality, hint) pair CreateFeature was called with, in order, whether it was refused
  // or not.
  std::vector<std::pair<int, int>> creates;
  int releases = 0;
  int evaluates = 0;
  // Copy of the scalar parameters at the last EvaluateFeature call.
  std::map<std::string, double> evaluated;
  int shutdowns = 0;
};
// The fake in use. Every entry point dereferences it, so it must be set before any backend call;
// TearDown clears it.
FakeNgx* ngx = nullptr;
// Its address serves as the feature handle CreateFeature hands out.
int feature_token = 0;

// Records the requested version, data path and search paths even when the version is refused, so
// these fields show the last attempt.
NgxResult InitExt(unsigned long long app_id, const wchar_t* data_path, ID3D12Device*,
                  uint32_t version, const NgxFeatureCommonInfo* info) {
  // Every start must pass this application id.
  EXPECT_EQ(app_id, 0x5A520016u);
  ngx->init_versions.push_back(version);
  ngx->data_path = data_path;
  ngx->search_paths.clear();
  for (uint32_t i = 0; i < info->path_list.count; ++i) {
    ngx->search_paths.push_back(info->path_list.paths[i]);
  }
  return version <= ngx->newest_version ? kOk : kFail;
}
NgxResult Shutdown1(ID3D12Device*) {
  ++ngx->shutdowns;
  return kOk;
}
NgxResult Capabilities(NgxParameter** out) {
  *out = &ngx->capabilities;
  return kOk;
}
NgxResult Allocate(NgxParameter** out) {
  *out = &ngx->parameters;
  return kOk;
}
NgxResult Destroy(NgxParameter*) { return kOk; }
// Keys the request on PerfQualityValue and the preset hint. values.at throws if either was not
// set, so the backend must set both before creating. The pair is recorded before the refusal
// check, so refused attempts are counted too.
NgxResult CreateFeature(ID3D12GraphicsCommandList*, uint32_t feature, NgxParameter* block,
                        NgxHandle** out) {
  EXPECT_EQ(feature, 1u);
  const auto& values = static_cast<FakeBlock*>(block)->values;
  const std::pair<int, int> key{int(values.at("PerfQualityValue")),
                                int(values.at("DLSS.Hint.Render.Preset.Quality"))};
  ngx->creates.push_back(key);
  for (const auto& refused : ngx->refused) {
    if (refused == key) return kFail;
  }
  *out = reinterpret_cast<NgxHandle*>(&feature_token);
  return kOk;
}
NgxResult ReleaseFeature(NgxHandle*) {
  ++ngx->releases;
  return kOk;
}
NgxResult EvaluateFeature(ID3D12GraphicsCommandList*, const NgxHandle*,
                          const NgxParameter* block, void*) {
  ++ngx->evaluates;
  // Copies only scalar values, so tests can inspect them after the call.
  ngx->evaluated = static_cast<const FakeBlock*>(block)->values;
  return kOk;
}

NgxEntryPoints EntryPoints() {
  NgxEntryPoints e;
  e.init_ext = InitExt;
  e.shutdown1 = Shutdown1;
  e.get_capability_parameters = Capabilities;
  e.allocate_parameters = Allocate;
  e.destroy_parameters = Destroy;
  e.create_feature = CreateFeature;
  e.release_feature = ReleaseFeature;
  e.evaluate_feature = EvaluateFeature;
  return e;
}

class DlssBackendGpuTest : public testing::Test {
 protected:
  // XBE_EXE_DIR points at the temporary folder, which is why the data path in later tests is
  // dir_/cache/ngx. SuperSampling.Available starts at 1 so StartNgx passes the capability check
  // unless a test changes it.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    services_ = upscale_test::FakeRendererServices(&context_);
    // Held in an optional so it can be set here; it is destroyed with the fixture, before dir_.
    exe_dir_.emplace("XBE_EXE_DIR", dir_.path().string());
    fake_.capabilities.values["SuperSampling.Available"] = 1;
    ngx = &fake_;
  }
  void TearDown() override {
    // Shutdown reaches the fake's Shutdown1, which is counted in a later test, so it must run
    // before ngx is cleared.
    backend_.Shutdown();
    ngx = nullptr;
  }
  // Skips Init's driver lookup and starts NGX directly with the fake entry points;
  // from_programdata selects the other status text.
  bool Start(const fs::path& model, bool from_programdata = false) {
    return backend_.StartNgx(context_.device.Get(), services_, EntryPoints(), model,
                             from_programdata);
  }

  test_support::D3d12Context context_;
  gpu::UpscalerServices services_;
  test_support::TempDir dir_;
  std::optional<test_support::ScopedEnv> exe_dir_;
  FakeNgx fake_;
  DlssBackend backend_;
};

TEST_F(DlssBackendGpuTest, InitStopsWithoutNvidiaOrNgxCore) {
  gpu::AdapterInfo adapter;
  // With the first id Init stops at the adapter check. With the second it gets as far as looking
  // for the NGX core, which the temporary folder lacks.
  adapter.vendor_id = 0x1002;
  EXPECT_FALSE(backend_.Init(context_.device.Get(), nullptr, adapter, services_));
  EXPECT_EQ(backend_.StatusText(), "NVIDIA RTX GPU not selected");
  adapter.vendor_id = 0x10DE;
  EXPECT_FALSE(backend_.Init(context_.device.Get(), nullptr, adapter, services_));
  EXPECT_EQ(backend_.StatusText(), std::string("NVIDIA NGX DriverStore ") + kNgxCoreName + " not found");
  EXPECT_FALSE(backend_.IsReady());
}

// Signature check that accepts any file whenever the expected signer is the one compared here.
bool AnyNvidiaSigned(const fs::path&, const std::string& expected) { return expected == "NVIDIA"; }

TEST_F(DlssBackendGpuTest, InitLoadsTheDriversCoreWithAStagedStoreModel) {
  std::vector<char> image;
  {
    // Loads the fake plugin's bytes: a loadable shared object without the NGX exports.
    std::ifstream file(ZEMTAR_FAKE_PLUGIN_PATH, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const auto write = [](const fs::path& path, const std::vector<char>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  write(dir_ / "driver" / kNgxCoreName, image);  // loads, but is no NGX core
  // Grows the copy to exactly 2 MiB (2 << 20 = 2097152 bytes) so the staged file's size can be
  // checked below.
  image.resize(2 << 20);
  // The model sits in a numbered versions folder under the ProgramData tree; the final check
  // expects Init to copy it into the cache as nvngx_dlss.so.
  write(dir_ / "programdata" / "NVIDIA" / "NGX" / "models" / "dlss" / "versions" / "310" / "files" / "model.dll",
        image);
  // The driver folder is found through LD_LIBRARY_PATH, and the model store through ProgramData.
  test_support::ScopedEnv library_path("LD_LIBRARY_PATH", (dir_ / "driver").string());
  test_support::ScopedEnv program_data("ProgramData", (dir_ / "programdata").string());
  SetSignatureCheckForTest(AnyNvidiaSigned);
  gpu::AdapterInfo adapter;
  adapter.vendor_id = 0x10DE;
  // Init still fails because the core lacks the exports, but only after staging the model, as the
  // size check shows.
  EXPECT_FALSE(backend_.Init(context_.device.Get(), nullptr, adapter, services_));
  SetSignatureCheckForTest(nullptr);
  EXPECT_EQ(backend_.StatusText(), std::string("Missing required NVSDK_NGX_D3D12_* exports in ") + kNgxCoreName);
  EXPECT_EQ(fs::file_size(dir_ / "cache" / "ngx" / "nvngx_dlss.so"), 2u << 20);
}

TEST_F(DlssBackendGpuTest, NgxStartsWithTheModelFolderAndDataPath) {
  fake_.newest_version = 20;  // a core that refuses API version 21
  ASSERT_TRUE(Start(dir_ / "plugins" / "nvngx_dlss.so"));
  EXPECT_TRUE(backend_.IsReady());
  EXPECT_EQ(backend_.StatusText(), "DLSS 4 Ready (plugins/nvngx_dlss.so)");
  // The backend first asks for version 21 and, when refused, retries with 20.
  EXPECT_EQ(fake_.init_versions, (std::vector<uint32_t>{21, 20}));
  const fs::path data = dir_ / "cache" / "ngx";
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_EQ(fake_.data_path, data.wstring());
  // The search paths are the model's folder followed by the data path.
  EXPECT_EQ(fake_.search_paths,
            (std::vector<std::wstring>{(dir_ / "plugins").wstring(), data.wstring()}));

  // A model staged into the data path itself: one search path.
  backend_.Shutdown();
  EXPECT_EQ(fake_.shutdowns, 1);
  // With the model already inside the data path, the list holds only that folder.
  ASSERT_TRUE(Start(data / "nvngx_dlss.so", true));
  EXPECT_EQ(backend_.StatusText(), "DLSS 4 Ready (NGX ProgramData fallback)");
  EXPECT_EQ(fake_.search_paths, (std::vector<std::wstring>{data.wstring()}));
}

TEST_F(DlssBackendGpuTest, StartFailuresSayWhy) {
  struct Case {
    const char* name;
    uint32_t newest_version;
    int available, needs_driver;
    const char* status;
  };
  // With 19, Init_Ext fails with the fake's code for every attempt. NeedsUpdatedDriver decides
  // which of the two unavailable messages appears.
  const Case cases[] = {
      {"no API version accepted", 19, 1, 0, "NVSDK_NGX_D3D12_Init_Ext failed (0xBAD00001)"},
      {"old driver", 21, 0, 1, "NVIDIA driver update required for DLSS"},
      {"no DLSS on this GPU", 21, 0, 0, "DLSS SuperSampling not available on GPU"},
  };
  // The same backend is reused for each case after a failed start.
  for (const Case& c : cases) {
    fake_.newest_version = c.newest_version;
    fake_.capabilities.values["SuperSampling.Available"] = c.available;
    fake_.capabilities.values["SuperSampling.NeedsUpdatedDriver"] = c.needs_driver;
    EXPECT_FALSE(Start(dir_ / "nvngx_dlss.so")) << c.name;
    EXPECT_FALSE(backend_.IsReady()) << c.name;
    EXPECT_EQ(backend_.StatusText(), c.status) << c.name;
  }
}

TEST_F(DlssBackendGpuTest, FeatureCreationRetriesAndRemembersFailures) {
  ASSERT_TRUE(Start(dir_ / "nvngx_dlss.so"));
  ID3D12GraphicsCommandList* list = context_.list.Get();
  // Quality (2) with preset K (hint 11): the driver refuses the hint.
  fake_.refused = {{2, 11}};
  ASSERT_TRUE(backend_.PrepareFeature(list, 1280, 720, 1920, 1080, 2, 3));
  // After the refusal the backend retries with hint 0 and keeps the same PerfQuality.
  EXPECT_EQ(fake_.creates, (std::vector<std::pair<int, int>>{{2, 11}, {2, 0}}));
  // The status names the requested preset even though the created feature used hint 0.
  EXPECT_EQ(backend_.StatusText(),
            "DLSS 4 Preset K (Transformer 4) (1280x720 -> 1920x1080)");
  // The feature keeps the requested key: no new creation for the same frame.
  EXPECT_TRUE(backend_.PrepareFeature(list, 1280, 720, 1920, 1080, 2, 3));
  EXPECT_EQ(fake_.creates.size(), 2u);

  // Performance (0) refused in every form: one more try at PerfQuality 2,
  // then the configuration is not tried again.
  fake_.creates.clear();
  fake_.refused = {{0, 0}, {2, 0}};
  EXPECT_FALSE(backend_.PrepareFeature(list, 960, 540, 1920, 1080, 4, 0));
  EXPECT_EQ(fake_.creates, (std::vector<std::pair<int, int>>{{0, 0}, {2, 0}}));
  EXPECT_EQ(backend_.StatusText(), "DLSS CreateFeature failed (0xBAD00001)");
  // Asking again for the failed configuration makes no new CreateFeature call, as the unchanged
  // count below shows.
  EXPECT_FALSE(backend_.PrepareFeature(list, 960, 540, 1920, 1080, 4, 0));
  TemporalEvaluateParams p;
  p.command_list = list;
  // Non-null placeholder pointers; Evaluate returns false here without any create or evaluate call
  // reaching the fake.
  p.color = p.depth = p.motion = p.output = reinterpret_cast<ID3D12Resource*>(8);
  p.render_width = 960;
  p.render_height = 540;
  p.output_width = 1920;
  p.output_height = 1080;
  p.quality = 4;
  EXPECT_FALSE(backend_.Evaluate(p));
  EXPECT_EQ(fake_.creates.size(), 2u);
  EXPECT_EQ(fake_.evaluates, 0);
  // Another quality is a new configuration: one new attempt.
  fake_.refused.clear();
  EXPECT_TRUE(backend_.PrepareFeature(list, 960, 540, 1920, 1080, 5, 0));
  EXPECT_EQ(fake_.creates.size(), 3u);
}

TEST_F(DlssBackendGpuTest, EvaluateSetsTheFrameAndResetsOnce) {
  ASSERT_TRUE(Start(dir_ / "nvngx_dlss.so"));
  // A 16x16 output with unordered access and an 8x8 input, matching the render and output sizes
  // set below.
  ComPtr<ID3D12Resource> output = context_.CreateTexture(
      DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
      D3D12_RESOURCE_STATE_COMMON);
  ComPtr<ID3D12Resource> input = context_.CreateTexture(
      DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COMMON);
  // Evaluate reports the output's state through this pointer; the test expects unordered access.
  uint32_t output_state = 0;
  TemporalEvaluateParams p;
  p.command_list = context_.list.Get();
  p.color = p.depth = p.motion = input.Get();
  p.output = output.Get();
  p.output_state = &output_state;
  p.render_width = p.render_height = 8;
  p.output_width = p.output_height = 16;
  p.jitter_x = -0.25f;
  // No feature was prepared, so Evaluate creates one itself, once for these sizes.
  ASSERT_TRUE(backend_.Evaluate(p));
  EXPECT_EQ(fake_.creates.size(), 1u);
  EXPECT_EQ(fake_.evaluated.at("Reset"), 1);  // new feature
  EXPECT_EQ(fake_.evaluated.at("Jitter.Offset.X"), -0.25);
  EXPECT_EQ(fake_.evaluated.at("DLSS.Render.Subrect.Dimensions.Width"), 8);
  EXPECT_EQ(output_state, static_cast<uint32_t>(D3D12_RESOURCE_STATE_UNORDERED_ACCESS));
  ASSERT_TRUE(backend_.Evaluate(p));
  // A second frame on the same feature does not reset.
  EXPECT_EQ(fake_.evaluated.at("Reset"), 0);
  p.reset = true;
  ASSERT_TRUE(backend_.Evaluate(p));
  // p.reset forces Reset to 1 without creating a new feature.
  EXPECT_EQ(fake_.evaluated.at("Reset"), 1);
  EXPECT_EQ(fake_.creates.size(), 1u);
  // Submits the recorded list and waits for it before the textures go out of scope.
  context_.ExecuteAndWait();
}

}  // namespace
}  // namespace upscale
