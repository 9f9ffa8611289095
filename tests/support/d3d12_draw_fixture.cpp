/*
 * Builds on D3d12Context to give draw tests a ready 16×16 target, a shared vertex shader and a few
 * helpers for root signatures, depth targets and samplers. SetUp makes the device, the target and
 * its view and compiles the shader; a test then builds a root signature and pipeline, calls
 * BeginDraw, binds vertices and draws, and finally reads the target back, which runs everything
 * recorded so far. Vertex buffers stay alive in buffers_ until the fixture ends, because recorded
 * draws only refer to their GPU addresses.
 */
#include "tests/support/d3d12_draw_fixture.h"

#include <cstring>

namespace test_support {
namespace {

// Maps clip position to texture coordinates: x from -1 to 1 gives u from 0 to 1, and y = 1 gives v
// = 0 while y = -1 gives v = 1, so the top of the target samples the top of a texture.
constexpr char kVertexShader[] = R"(
struct VOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
VOut main(float3 pos : POSITION) {
  VOut o;
  o.pos = float4(pos, 1.0);
  o.uv = float2(pos.x * 0.5 + 0.5, 0.5 - pos.y * 0.5);
  return o;
})";

const D3D12_INPUT_ELEMENT_DESC kLayout[] = {
    {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0}};

}  // namespace

RootSignatureBuilder& RootSignatureBuilder::Table(D3D12_DESCRIPTOR_RANGE_TYPE type, UINT count,
                                                  D3D12_SHADER_VISIBILITY visibility) {
  // Every table holds one range starting at register 0 in space 0 with offset 0; only the type and
  // count vary.
  ranges_.push_back({type, count, 0, 0, 0});
  D3D12_ROOT_PARAMETER parameter{};
  parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  // The parameter points into ranges_; a deque keeps existing elements in place when more are
  // added, so earlier tables stay valid.
  parameter.DescriptorTable = {1, &ranges_.back()};
  parameter.ShaderVisibility = visibility;
  parameters_.push_back(parameter);
  return *this;
}

RootSignatureBuilder& RootSignatureBuilder::Constants(UINT shader_register, UINT count) {
  D3D12_ROOT_PARAMETER parameter{};
  parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // Register, space 0 and `count` 32-bit values; visibility stays zero, which is ALL.
  parameter.Constants = {shader_register, 0, count};
  parameters_.push_back(parameter);
  return *this;
}

RootSignatureBuilder& RootSignatureBuilder::ConstantBuffer(UINT shader_register) {
  D3D12_ROOT_PARAMETER parameter{};
  parameter.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  parameter.Descriptor = {shader_register, 0};
  parameters_.push_back(parameter);
  return *this;
}

RootSignatureBuilder& RootSignatureBuilder::StaticSampler(const D3D12_STATIC_SAMPLER_DESC& sampler) {
  samplers_.push_back(sampler);
  return *this;
}

ComPtr<ID3D12RootSignature> RootSignatureBuilder::Create(D3d12Context& context, D3D12_ROOT_SIGNATURE_FLAGS flags) {
  // The description points into the builder's containers, which must outlive the call;
  // serialization copies them.
  D3D12_ROOT_SIGNATURE_DESC desc{static_cast<UINT>(parameters_.size()), parameters_.data(),
                                 static_cast<UINT>(samplers_.size()), samplers_.data(), flags};
  return context.CreateRootSignature(desc);
}

DepthTarget CreateDepthTarget(D3d12Context& context, uint32_t width, uint32_t height) {
  DepthTarget depth;
  // The typeless storage lets the same texture also be viewed with a non-depth format; the view
  // below reads it as 32-bit float depth plus 8-bit stencil.
  depth.texture = context.CreateTexture(DXGI_FORMAT_R32G8X24_TYPELESS, width, height,
                                        D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL, D3D12_RESOURCE_STATE_DEPTH_WRITE);
  depth.heap = context.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, false);
  depth.dsv = depth.heap->GetCPUDescriptorHandleForHeapStart();
  D3D12_DEPTH_STENCIL_VIEW_DESC desc{};
  desc.Format = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  desc.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
  context.device->CreateDepthStencilView(depth.texture.Get(), &desc, depth.dsv);
  return depth;
}

D3D12_SAMPLER_DESC SamplerDesc(D3D12_FILTER filter, D3D12_TEXTURE_ADDRESS_MODE address) {
  D3D12_SAMPLER_DESC sampler{};
  sampler.Filter = filter;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = address;
  // MinLOD stays 0 and MaxLOD unbounded, so every mip level can be sampled.
  sampler.MaxLOD = D3D12_FLOAT32_MAX;
  return sampler;
}

void DrawFixture::SetUp() {
  std::string error;
  // On failure ASSERT stops SetUp and gtest skips the test body.
  ASSERT_TRUE(context_.Init(&error)) << error;
  target_ = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, kSize, kSize, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                   D3D12_RESOURCE_STATE_RENDER_TARGET);
  rtv_heap_ = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
  rtv_ = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
  // A null view description uses the texture's own format and mip 0.
  context_.device->CreateRenderTargetView(target_.Get(), nullptr, rtv_);
  // A failed compile leaves vs_ null and has already failed the test.
  vs_ = context_.Compile(kVertexShader, "main", "vs_5_0");
}

D3D12_GRAPHICS_PIPELINE_STATE_DESC DrawFixture::PipelineDesc(ID3D12RootSignature* root, ID3DBlob* ps) {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = DefaultPipelineDesc(root, vs_.Get(), ps);
  // One element: three floats at offset 0, matching Vertex.
  desc.InputLayout = {kLayout, 1};
  return desc;
}

ComPtr<ID3D12PipelineState> DrawFixture::CreatePipeline(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) {
  ComPtr<ID3D12PipelineState> pso;
  EXPECT_EQ(context_.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pso)), S_OK);
  return pso;
}

void DrawFixture::BeginDraw(ID3D12RootSignature* root, ID3D12PipelineState* pso,
                            const D3D12_CPU_DESCRIPTOR_HANDLE* dsv) {
  context_.list->OMSetRenderTargets(1, &rtv_, FALSE, dsv);
  SetViewport();
  context_.list->SetGraphicsRootSignature(root);
  // A null pipeline keeps whatever pipeline the list already has.
  if (pso != nullptr) context_.list->SetPipelineState(pso);
}

void DrawFixture::BindVertices(const std::vector<Vertex>& vertices) {
  auto buffer = context_.CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, vertices.size() * sizeof(Vertex),
                                      D3D12_RESOURCE_STATE_GENERIC_READ);
  void* mapped = nullptr;
  ASSERT_EQ(buffer->Map(0, nullptr, &mapped), S_OK);
  std::memcpy(mapped, vertices.data(), vertices.size() * sizeof(Vertex));
  // The view covers the whole buffer with a 12-byte stride, one Vertex each.
  D3D12_VERTEX_BUFFER_VIEW view{buffer->GetGPUVirtualAddress(), static_cast<UINT>(vertices.size() * sizeof(Vertex)),
                                sizeof(Vertex)};
  context_.list->IASetVertexBuffers(0, 1, &view);
  context_.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Kept because the draw reads the buffer only when the list runs, later.
  buffers_.push_back(buffer);
}

void DrawFixture::DrawFullScreen() {
  // One oversized triangle whose long edge passes through (1, -1), so it covers the whole [-1, 1]
  // square with no diagonal seam.
  BindVertices({{-1, 1, 0}, {3, 1, 0}, {-1, -3, 0}});
  context_.list->DrawInstanced(3, 1, 0, 0);
}

void DrawFixture::SetViewport() {
  D3D12_VIEWPORT viewport{0, 0, kSize, kSize, 0, 1};
  D3D12_RECT scissor{0, 0, kSize, kSize};
  context_.list->RSSetViewports(1, &viewport);
  context_.list->RSSetScissorRects(1, &scissor);
}

std::vector<uint8_t> DrawFixture::ReadTarget() {
  // The barrier is only recorded; ReadBack's submission runs it together with the copy and any
  // earlier draws.
  context_.Transition(target_.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  return context_.ReadBack(target_.Get(), 0);
}

std::vector<uint8_t> DrawFixture::ReadTargetAndResume() {
  std::vector<uint8_t> pixels = ReadTarget();
  // This barrier is only recorded and runs with the next submission, before any draws recorded
  // after it.
  context_.Transition(target_.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
  return pixels;
}

}  // namespace test_support
