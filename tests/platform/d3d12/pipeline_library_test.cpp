/*
 * Exercises ID3D12PipelineLibrary on a graphics pipeline made from two tiny shaders and an empty
 * root signature: storing under a name, serialising to bytes, recreating a library from them, and
 * loading the pipeline back by name and description. The fixture builds the shared pieces before
 * each test; one test draws with the reloaded pipeline and reads back its colour, the other checks
 * which names, descriptions and blobs are refused and with what error.
 */
#include "tests/support/d3d12_context.h"

#include <gtest/gtest.h>

namespace {

using test_support::ComPtr;
using test_support::D3d12Context;
using test_support::DefaultPipelineDesc;

// Draws one triangle from SV_VertexID alone, with no vertex buffer: ids 0, 1 and 2 give (0,0),
// (2,0) and (0,2), mapped to (-1,1), (3,1) and (-1,-3), so the triangle covers the whole viewport.
constexpr char kVertexShader[] = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
})";
constexpr char kPixelShader[] = R"(float4 main() : SV_Target { return float4(1, 0.5, 0, 1); })";

class PipelineLibraryGpuTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    // Pipeline libraries are created through ID3D12Device1, so the base device is queried for it.
    ASSERT_EQ(context_.device.As(&device1_), S_OK);
    D3D12_ROOT_SIGNATURE_DESC root_desc{};
    root_ = context_.CreateRootSignature(root_desc);
    vs_ = context_.Compile(kVertexShader, "main", "vs_5_0");
    ps_ = context_.Compile(kPixelShader, "main", "ps_5_0");
    desc_ = DefaultPipelineDesc(root_.Get(), vs_.Get(), ps_.Get());
  }

  D3d12Context context_;
  ComPtr<ID3D12Device1> device1_;
  ComPtr<ID3D12RootSignature> root_;
  ComPtr<ID3DBlob> vs_, ps_;
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc_{};
};

TEST_F(PipelineLibraryGpuTest, StoredPipelineSurvivesSerialisation) {
  ComPtr<ID3D12PipelineState> pso;
  ASSERT_EQ(context_.device->CreateGraphicsPipelineState(&desc_, IID_PPV_ARGS(&pso)), S_OK);
  ComPtr<ID3D12PipelineLibrary> library;
  ASSERT_EQ(device1_->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(&library)), S_OK);
  ASSERT_EQ(library->StorePipeline(L"draw_0000000000000001", pso.Get()), S_OK);
  // A name may be stored only once; a second store under it is refused.
  EXPECT_EQ(library->StorePipeline(L"draw_0000000000000001", pso.Get()), E_INVALIDARG);

  std::vector<uint8_t> bytes(library->GetSerializedSize());
  ASSERT_EQ(library->Serialize(bytes.data(), bytes.size()), S_OK);
  // Serialize needs the full GetSerializedSize bytes; one byte short is refused.
  EXPECT_EQ(library->Serialize(bytes.data(), bytes.size() - 1), E_INVALIDARG);

  ComPtr<ID3D12PipelineLibrary> loaded;
  ASSERT_EQ(device1_->CreatePipelineLibrary(bytes.data(), bytes.size(), IID_PPV_ARGS(&loaded)), S_OK);
  ComPtr<ID3D12PipelineState> again;
  ASSERT_EQ(loaded->LoadGraphicsPipeline(L"draw_0000000000000001", &desc_, IID_PPV_ARGS(&again)), S_OK);

  // The loaded pipeline draws.
  auto target = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 8, 8, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                       D3D12_RESOURCE_STATE_RENDER_TARGET);
  auto heap = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
  auto rtv = heap->GetCPUDescriptorHandleForHeapStart();
  context_.device->CreateRenderTargetView(target.Get(), nullptr, rtv);
  context_.list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  D3D12_VIEWPORT viewport{0, 0, 8, 8, 0, 1};
  D3D12_RECT scissor{0, 0, 8, 8};
  context_.list->RSSetViewports(1, &viewport);
  context_.list->RSSetScissorRects(1, &scissor);
  context_.list->SetGraphicsRootSignature(root_.Get());
  context_.list->SetPipelineState(again.Get());
  context_.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_.list->DrawInstanced(3, 1, 0, 0);
  context_.Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  auto pixels = context_.ReadBack(target.Get(), 0);
  uint32_t pixel = D3d12Context::PixelAt(pixels, 8, 4, 4);
  // The pixel shader's (1, 0.5, 0) lands as red 255 in bits 16-23 and green near 128 in bits 8-15;
  // 0.5 of 255 is 127.5, so either rounding passes.
  EXPECT_EQ(pixel >> 16 & 0xFF, 255u);
  EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xFF), 128, 1);
}

TEST_F(PipelineLibraryGpuTest, RefusesUnknownNamesChangedDescriptionsAndForeignBlobs) {
  ComPtr<ID3D12PipelineState> pso;
  ASSERT_EQ(context_.device->CreateGraphicsPipelineState(&desc_, IID_PPV_ARGS(&pso)), S_OK);
  ComPtr<ID3D12PipelineLibrary> library;
  ASSERT_EQ(device1_->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(&library)), S_OK);
  ASSERT_EQ(library->StorePipeline(L"blit_1", pso.Get()), S_OK);

  ComPtr<ID3D12PipelineState> out;
  EXPECT_EQ(library->LoadGraphicsPipeline(L"blit_2", &desc_, IID_PPV_ARGS(&out)), E_INVALIDARG);
  D3D12_GRAPHICS_PIPELINE_STATE_DESC changed = desc_;
  changed.RasterizerState.CullMode = D3D12_CULL_MODE_BACK;
  // A stored pipeline loads only with the description it was stored with and only as its own kind:
  // the same name with a changed cull mode, or asked for as a compute pipeline, is refused.
  EXPECT_EQ(library->LoadGraphicsPipeline(L"blit_1", &changed, IID_PPV_ARGS(&out)), E_INVALIDARG);
  D3D12_COMPUTE_PIPELINE_STATE_DESC compute{};
  compute.pRootSignature = root_.Get();
  compute.CS = desc_.VS;
  EXPECT_EQ(library->LoadComputePipeline(L"blit_1", &compute, IID_PPV_ARGS(&out)), E_INVALIDARG);

  std::vector<uint8_t> bytes(library->GetSerializedSize());
  ASSERT_EQ(library->Serialize(bytes.data(), bytes.size()), S_OK);
  ComPtr<ID3D12PipelineLibrary> rejected;
  // Only the first 12 bytes of a good blob, too short to be read as one.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 12);
  EXPECT_EQ(device1_->CreatePipelineLibrary(truncated.data(), truncated.size(), IID_PPV_ARGS(&rejected)),
            E_INVALIDARG);
  std::vector<uint8_t> other_driver = bytes;
  other_driver[4] ^= 0xFF;  // the pipeline-cache UUID follows the magic
  EXPECT_EQ(device1_->CreatePipelineLibrary(other_driver.data(), other_driver.size(), IID_PPV_ARGS(&rejected)),
            D3D12_ERROR_DRIVER_VERSION_MISMATCH);
}

}  // namespace
