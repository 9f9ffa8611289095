#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tests/support/d3d12_context.h"

namespace test_support {

// A root signature described one parameter at a time, in root-index order.
class RootSignatureBuilder {
 public:
  RootSignatureBuilder& Table(D3D12_DESCRIPTOR_RANGE_TYPE type, UINT count,
                              D3D12_SHADER_VISIBILITY visibility = D3D12_SHADER_VISIBILITY_ALL);
  RootSignatureBuilder& Constants(UINT shader_register, UINT count);
  RootSignatureBuilder& ConstantBuffer(UINT shader_register);
  RootSignatureBuilder& StaticSampler(const D3D12_STATIC_SAMPLER_DESC& sampler);
  // With input-assembler input allowed unless `flags` says otherwise.
  ComPtr<ID3D12RootSignature> Create(
      D3d12Context& context,
      D3D12_ROOT_SIGNATURE_FLAGS flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);

 private:
  std::deque<D3D12_DESCRIPTOR_RANGE> ranges_;  // stable addresses for the tables
  std::vector<D3D12_ROOT_PARAMETER> parameters_;
  std::vector<D3D12_STATIC_SAMPLER_DESC> samplers_;
};

// A D32_S8 depth-stencil texture in DEPTH_WRITE with its view.
struct DepthTarget {
  ComPtr<ID3D12Resource> texture;
  ComPtr<ID3D12DescriptorHeap> heap;
  D3D12_CPU_DESCRIPTOR_HANDLE dsv{};
};
DepthTarget CreateDepthTarget(D3d12Context& context, uint32_t width, uint32_t height);

// A point or clamp sampler over every level.
D3D12_SAMPLER_DESC SamplerDesc(D3D12_FILTER filter, D3D12_TEXTURE_ADDRESS_MODE address);

// A 16x16 B8G8R8A8 render target on lavapipe, a vertex shader that takes
// POSITION (clip xyz) and derives TEXCOORD0 from it, and the steps every
// draw of the draw tests repeats.
class DrawFixture : public testing::Test {
 public:
  static constexpr uint32_t kSize = 16;

 protected:
  struct Vertex {
    float x, y, z;
  };

  void SetUp() override;

  // The default pipeline over the fixture's vertex shader and POSITION layout.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC PipelineDesc(ID3D12RootSignature* root, ID3DBlob* ps);
  // Creates the pipeline; null (and a failed expectation) when refused.
  ComPtr<ID3D12PipelineState> CreatePipeline(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);
  // Targets (and depth, when given), the full viewport, root signature and pipeline.
  void BeginDraw(ID3D12RootSignature* root, ID3D12PipelineState* pso, const D3D12_CPU_DESCRIPTOR_HANDLE* dsv = nullptr);
  // Vertices in an upload buffer, bound to slot 0 as a triangle list.
  void BindVertices(const std::vector<Vertex>& vertices);
  // A triangle over the whole target.
  void DrawFullScreen();
  void SetViewport();
  // Moves the target to COPY_SOURCE and reads it back.
  std::vector<uint8_t> ReadTarget();
  // Reads the target back and returns it to RENDER_TARGET for the next draw.
  std::vector<uint8_t> ReadTargetAndResume();

  D3d12Context context_;
  ComPtr<ID3D12Resource> target_;
  ComPtr<ID3D12DescriptorHeap> rtv_heap_;
  D3D12_CPU_DESCRIPTOR_HANDLE rtv_{};
  ComPtr<ID3DBlob> vs_;
  std::vector<ComPtr<ID3D12Resource>> buffers_;
};

}  // namespace test_support
