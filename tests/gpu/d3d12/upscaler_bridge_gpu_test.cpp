// The renderer's side of the upscaler contract on lavapipe, through a fake
// upscaler: the start record, the per-frame record, the pipelines an upscaler
// makes after start-up and the overlay's question at each present.

#include "tests/gpu/d3d12/renderer_fixture.h"

#include <vector>

#include "gpu/d3d12/frame_camera.h"
#include "gpu/d3d12/renderer_services.h"
#include "gpu/d3d12/texture_format.h"
#include "gpu/d3d12/upscaler.h"
#include "gpu/d3d12/upscaler_status.h"
#include "kernel/guest_memory.h"

namespace {

// Physical address of the front buffer's data. MakeFront registers its render target under the
// matching virtual address.
constexpr uint32_t kFrontData = 0x00100000;

// Records what the renderer hands it: Init keeps the whole UpscalerInitInfo, and each Upscale call
// appends a copy of its input to frames. Render size equals the viewport and jitter is always off,
// so frames keep the renderer's size.
class FakeUpscaler final : public gpu::Upscaler {
 public:
  bool Init(const gpu::UpscalerInitInfo& info) override {
    init = info;
    return true;
  }
  void Shutdown() override {}
  void GetRenderSize(uint32_t viewport_width, uint32_t viewport_height, uint32_t, uint32_t, bool,
                     uint32_t* out_width, uint32_t* out_height) override {
    *out_width = viewport_width;
    *out_height = viewport_height;
  }
  void GetJitter(uint32_t, uint32_t, uint32_t, uint32_t, const gpu::FrameCameraInfo*, bool* out_active, float* out_x,
                 float* out_y) override {
    *out_active = false;
    *out_x = *out_y = 0.0f;
  }
  bool Upscale(const gpu::UpscaleFrameInput& input) override {
    frames.push_back(input);
    // A test sets make_compute_pipeline, and MakeComputePipeline clears it after one build, so
    // only the next Upscale makes a pipeline.
    if (make_compute_pipeline) MakeComputePipeline();
    return true;  // the back buffer is left black: enough for the renderer
  }
  void ResetHistory() override {}
  gpu::UpscalerStatus GetStatus() override { return {}; }

  // What an upscaler does the first time a pass it has not used yet runs.
  void MakeComputePipeline() {
    const gpu::UpscalerServices& s = init.services;
    ID3DBlob* cs = s.compile_shader(s.renderer, "RWTexture2D<float4> o : register(u0);\n"
                                                "[numthreads(8, 8, 1)] void cs(uint3 id : SV_DispatchThreadID) "
                                                "{ o[id.xy] = 0; }\n",
                                    "cs", "cs_5_0", nullptr);
    ASSERT_NE(cs, nullptr);
    D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, 0, 0, 0};
    D3D12_ROOT_PARAMETER parameter = {};
    parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameter.DescriptorTable = {1, &range};
    const D3D12_ROOT_SIGNATURE_DESC root_desc = {1, &parameter, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    Microsoft::WRL::ComPtr<ID3DBlob> serialised;
    ASSERT_TRUE(SUCCEEDED(D3D12SerializeRootSignature(&root_desc, D3D_ROOT_SIGNATURE_VERSION_1,
                                                      serialised.GetAddressOf(), nullptr)));
    Microsoft::WRL::ComPtr<ID3D12RootSignature> root;
    ASSERT_TRUE(SUCCEEDED(init.device->CreateRootSignature(0, serialised->GetBufferPointer(),
                                                           serialised->GetBufferSize(),
                                                           IID_PPV_ARGS(root.GetAddressOf()))));
    D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
    desc.pRootSignature = root.Get();
    desc.CS = {cs->GetBufferPointer(), cs->GetBufferSize()};
    ID3D12PipelineState* pipeline = nullptr;
    EXPECT_TRUE(s.get_or_create_compute_pso(s.renderer, L"fake_upscaler_pass", &desc, &pipeline));
    if (pipeline != nullptr) pipeline->Release();
    cs->Release();
    make_compute_pipeline = false;
  }

  gpu::UpscalerInitInfo init;
  std::vector<gpu::UpscaleFrameInput> frames;
  bool make_compute_pipeline = false;
};

// Global counter so the free function handed to SetPresentPredicate can report how often it ran.
// The test that reads it resets it first.
int predicate_calls = 0;
bool CountingPredicate() {
  ++predicate_calls;
  return true;
}

uint32_t provided_cameras = 0;
// Each call numbers a new camera: g_frame is the running call count and the scene name carries the
// same number. This lets a frame's record be matched to the call that made it.
void NumberedCamera(gpu::FrameCameraInfo* out) {
  ++provided_cameras;
  out->g_frame = provided_cameras;
  out->scene_name = "scene " + std::to_string(provided_cameras);
}

class UpscalerBridgeGpuTest : public test_support::RendererTest {
 protected:
  // The fake is installed before any test calls Start, so the renderer's start-up hands its init
  // record to fake_.
  void SetUp() override {
    RendererTest::SetUp();
    gpu::SetUpscalerManager(&fake_);
  }
  // The global hooks are cleared after the renderer is torn down, so later tests do not see this
  // fixture's fake, predicate or camera provider.
  void TearDown() override {
    RendererTest::TearDown();
    gpu::SetUpscalerManager(nullptr);
    gpu::SetPresentPredicate(nullptr);
    gpu::SetFrameCameraProvider(nullptr);
  }

  // A front target at the render size, as the cache keeps it.
  gpu::SurfaceDesc MakeFront(gpu::D3D12Backend& r) {
    gpu::RenderTarget target;
    target.host_width = r.render_width;
    target.host_height = r.render_height;
    // The guest size comes from header 0x1000, while the host size is the renderer's render size.
    gpu::SurfaceSize(0x1000, target.width, target.height);
    target.resource = test_support::TargetTexture(r, target.host_width, target.host_height,
                                                  D3D12_RESOURCE_STATE_RENDER_TARGET);
    EXPECT_TRUE(target.resource);
    target.state = D3D12_RESOURCE_STATE_RENDER_TARGET;
    // The target is stored under twice the virtual address of kFrontData. The returned SurfaceDesc
    // names header 0x1000 and that same data address.
    r.render_targets[static_cast<uint64_t>(kernel::PhysicalToVirtual(kFrontData)) * 2] = std::move(target);
    return gpu::SurfaceDesc{0x1000, kFrontData, 0, 0};
  }

  FakeUpscaler fake_;
};

TEST_F(UpscalerBridgeGpuTest, TheStartRecordDescribesTheChosenAdapter) {
  gpu::D3D12Backend& r = Start();
  ASSERT_TRUE(r.upscaler_ready);
  const gpu::AdapterInfo& given = fake_.init.adapter;
  // Every adapter field the upscaler was given must equal what GetAdapterInfo publishes, and its
  // upload ring size must equal the renderer's own.
  const gpu::AdapterInfo published = gpu::GetAdapterInfo();
  EXPECT_EQ(given.name, published.name);
  EXPECT_EQ(given.vendor_id, published.vendor_id);
  EXPECT_EQ(given.device_id, published.device_id);
  EXPECT_EQ(given.subsystem_id, published.subsystem_id);
  EXPECT_EQ(given.revision, published.revision);
  EXPECT_EQ(given.dedicated_video_memory, published.dedicated_video_memory);
  EXPECT_EQ(given.shared_system_memory, published.shared_system_memory);
  EXPECT_EQ(given.uma, published.uma);
  EXPECT_EQ(given.cache_coherent_uma, published.cache_coherent_uma);
  EXPECT_EQ(given.tile_based_renderer, published.tile_based_renderer);
  EXPECT_EQ(given.tearing, published.tearing);
  EXPECT_EQ(given.upload_ring_bytes, r.upload_ring_bytes);
  // lavapipe answers the probes: nothing of the description is left zero.
  EXPECT_GE(given.feature_level, 0xB000u);
  EXPECT_GE(given.shader_model, 0x51u);
  EXPECT_NE(given.dedicated_video_memory + given.shared_system_memory, 0u);
}

TEST_F(UpscalerBridgeGpuTest, EachFrameGetsItsNumberAndItsOwnCopyOfTheCamera) {
  gpu::SetFrameCameraProvider(NumberedCamera);
  gpu::D3D12Backend& r = Start();
  ASSERT_TRUE(r.upscaler_ready);
  const gpu::SurfaceDesc front = MakeFront(r);
  const uint64_t first = r.FrameCount();
  const uint32_t cameras_before = provided_cameras;
  r.Present(front);
  r.Present(front);
  ASSERT_EQ(fake_.frames.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const gpu::UpscaleFrameInput& frame = fake_.frames[i];
    SCOPED_TRACE(i);
    // Frame numbers run on from the FrameCount read before the first Present, one per Present.
    EXPECT_EQ(frame.frame_number, first + i);
    EXPECT_EQ(frame.reserved, nullptr);
    // Kept after the renderer moved on to the next frame's camera.
    EXPECT_EQ(frame.camera.g_frame, cameras_before + 1 + i);
    // Each record holds the camera of its own call, so the first frame's camera is unchanged after
    // the second frame's camera is provided.
    EXPECT_EQ(frame.camera.scene_name, "scene " + std::to_string(cameras_before + 1 + i));
  }
}

TEST_F(UpscalerBridgeGpuTest, AnUpscaledFrameAsksTheOverlayOnce) {
  gpu::D3D12Backend& r = Start();
  const gpu::SurfaceDesc front = MakeFront(r);
  gpu::SetPresentPredicate(CountingPredicate);
  predicate_calls = 0;
  r.Present(front);
  ASSERT_EQ(fake_.frames.size(), 1u);
  // One upscaled present asks the predicate exactly once.
  EXPECT_EQ(predicate_calls, 1);
  r.Present(gpu::SurfaceDesc{});  // no front target: the overlay alone
  EXPECT_EQ(predicate_calls, 2);
}

TEST_F(UpscalerBridgeGpuTest, ComputePipelinesMadeAfterStartUpCountAsRuntimePipelines) {
  gpu::D3D12Backend& r = Start();
  const gpu::SurfaceDesc front = MakeFront(r);
  // runtime_psos counts pipelines made after start-up, so the fake's single pipeline must add
  // exactly one. The cleared flag shows that MakeComputePipeline ran to its end.
  const uint64_t before = r.cache.runtime_psos;
  fake_.make_compute_pipeline = true;
  r.Present(front);
  EXPECT_FALSE(fake_.make_compute_pipeline);
  EXPECT_EQ(r.cache.runtime_psos, before + 1);
}

}  // namespace
