// Draws through generated shaders on the Direct3D 12 runtime (lavapipe) and
// checks the colours that reach the target.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/shadergen/fixed_vertex.h"
#include "gpu/shadergen/pixel_shader.h"
#include "gpu/shadergen/vertex_program.h"
#include "gpu/shadergen/vertex_wrap.h"
#include "tests/support/d3d12_context.h"

namespace gpu {
namespace {

using test_support::ComPtr;
using test_support::D3d12Context;

// The target and the drawn quad are both kSize pixels square, and DrawConstants, the viewport and
// the quad vertices all use it.
constexpr uint32_t kSize = 8;
constexpr uint32_t kDcBytes = 2304;  // 2,144 rounded up to the 256-byte view granularity
// These are 192 rows of 16 bytes. Draw uploads exactly kVcBytes from vc, so any vector passed in
// must hold at least kVcBytes / 4 floats.
constexpr uint32_t kVcBytes = 192 * 16;

// The layout matches Draw's input layout: position at byte 0 as ATTR0, diffuse at 16 as ATTR3,
// texcoord at 32 as ATTR9, with a 48-byte stride.
struct Vertex {
  float position[4];  // screen position, rhw
  float diffuse[4];
  float texcoord[4];
};

// What the renderer's constant upload gives a plain draw: target size, depth
// scale, fog off, alpha test off, specular off.
std::vector<float> DrawConstants() {
  // Sized to kDcBytes because Draw uploads that many bytes. Tests change a copy, as the alpha-test
  // reference and function and the pc[0] writes at floats 16 to 19 do.
  std::vector<float> dc(kDcBytes / 4, 0.0f);
  dc[0] = kSize;
  dc[1] = kSize;
  dc[2] = 1.0f;
  dc[13] = 7.0f;  // misc.y: alpha comparison "always"
  return dc;
}

class GeneratedShaderGpuTest : public testing::Test {
 protected:
  // A fatal failure in Init makes gtest skip the test body. The target is created in RENDER_TARGET
  // state, which is the state Draw expects it in at the start.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
    MakeRootSignature();
    target_ = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, kSize, kSize, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                     D3D12_RESOURCE_STATE_RENDER_TARGET);
    rtv_heap_ = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
    context_.device->CreateRenderTargetView(target_.Get(), nullptr, rtv_heap_->GetCPUDescriptorHandleForHeapStart());
    // Four shader-visible SRV slots, which BindTextures fills to match the root signature's t0 to
    // t3 table.
    srv_heap_ = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4, true);
  }

  // Parameters 0 and 1 are the vertex constants at b0 and the draw constants at b1, and their
  // zeroed visibility leaves them visible to all stages. Parameter 2 is the pixel-only SRV table,
  // paired with four static point-filtered, clamped samplers s0 to s3.
  void MakeRootSignature() {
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
    D3D12_ROOT_SIGNATURE_DESC desc{3, params, 4, samplers,
                                   D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
    root_ = context_.CreateRootSignature(desc);
  }

  // Every stage samples one texture of a single colour (B8G8R8A8 word).
  void BindTextures(uint32_t colour) {
    // A 2x2 texture of one colour returns that colour at any coordinate under point sampling, so
    // the result does not depend on the generated texcoords. texture_ keeps the resource alive for
    // the fixture.
    texture_ = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 2, 2, D3D12_RESOURCE_FLAG_NONE,
                                      D3D12_RESOURCE_STATE_COPY_DEST);
    const uint32_t texels[4] = {colour, colour, colour, colour};
    context_.Upload(texture_.Get(), 0, texels);
    context_.Transition(texture_.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
                        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    const UINT step = context_.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE at = srv_heap_->GetCPUDescriptorHandleForHeapStart();
    // All four descriptors view the same texture, so every stage samples the same colour.
    for (int s = 0; s < 4; ++s, at.ptr += step) context_.device->CreateShaderResourceView(texture_.Get(), nullptr, at);
  }

  // The data is copied through a mapping of an upload-heap buffer. context_.keep_alive also holds
  // a reference, so the buffer survives the caller dropping its pointer.
  ComPtr<ID3D12Resource> UploadBuffer(const void* data, size_t size) {
    ComPtr<ID3D12Resource> buffer = context_.CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, size, D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    buffer->Map(0, nullptr, &mapped);
    std::memcpy(mapped, data, size);
    buffer->Unmap(0, nullptr);
    context_.keep_alive.push_back(buffer);
    return buffer;
  }

  // Draws a quad over the whole target and returns its pixels.
  std::vector<uint8_t> Draw(const std::string& vertex_text, const std::string& pixel_text,
                            const std::vector<float>& vc, const std::vector<float>& dc, const float diffuse[4]) {
    ComPtr<ID3DBlob> vs = context_.Compile(vertex_text.c_str(), "main", "vs_5_0");
    ComPtr<ID3DBlob> ps = context_.Compile(pixel_text.c_str(), "main", "ps_5_0");
    // Any compile or pipeline failure returns an empty vector, which then fails ExpectEveryPixel's
    // size assertion.
    if (!vs || !ps) return {};
    const D3D12_INPUT_ELEMENT_DESC inputs[] = {
        {"ATTR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"ATTR", 3, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
        {"ATTR", 9, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 32, D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA, 0},
    };
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = test_support::DefaultPipelineDesc(root_.Get(), vs.Get(), ps.Get());
    desc.InputLayout = {inputs, 3};
    ComPtr<ID3D12PipelineState> pso;
    if (FAILED(context_.device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pso)))) {
      ADD_FAILURE() << "pipeline creation failed";
      return {};
    }
    const float s = kSize;
    // The four strip-ordered vertices cover the target from (0,0) to (kSize,kSize) in screen units
    // with rhw 1. Texcoords run from 0 to 1, and every vertex has the same diffuse, so the colour
    // is flat.
    const Vertex quad[4] = {
        {{0, 0, 0, 1}, {diffuse[0], diffuse[1], diffuse[2], diffuse[3]}, {0, 0, 0, 1}},
        {{s, 0, 0, 1}, {diffuse[0], diffuse[1], diffuse[2], diffuse[3]}, {1, 0, 0, 1}},
        {{0, s, 0, 1}, {diffuse[0], diffuse[1], diffuse[2], diffuse[3]}, {0, 1, 0, 1}},
        {{s, s, 0, 1}, {diffuse[0], diffuse[1], diffuse[2], diffuse[3]}, {1, 1, 0, 1}},
    };
    ComPtr<ID3D12Resource> vertices = UploadBuffer(quad, sizeof quad);
    // Upload sizes come from the fixed constants, not from the vectors' sizes.
    ComPtr<ID3D12Resource> vc_buffer = UploadBuffer(vc.data(), kVcBytes);
    ComPtr<ID3D12Resource> dc_buffer = UploadBuffer(dc.data(), kDcBytes);

    auto* list = context_.list.Get();
    const float clear[4] = {0, 0, 0, 0};
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtv_heap_->GetCPUDescriptorHandleForHeapStart();
    // The target is cleared to zero, so a draw that discards every pixel reads back as colour 0.
    list->ClearRenderTargetView(rtv, clear, 0, nullptr);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    list->SetGraphicsRootSignature(root_.Get());
    ID3D12DescriptorHeap* heaps[] = {srv_heap_.Get()};
    list->SetDescriptorHeaps(1, heaps);
    // The slot order must match MakeRootSignature: vc to b0, dc to b1, and the SRV heap start to
    // the texture table.
    list->SetGraphicsRootConstantBufferView(0, vc_buffer->GetGPUVirtualAddress());
    list->SetGraphicsRootConstantBufferView(1, dc_buffer->GetGPUVirtualAddress());
    list->SetGraphicsRootDescriptorTable(2, srv_heap_->GetGPUDescriptorHandleForHeapStart());
    list->SetPipelineState(pso.Get());
    const D3D12_VIEWPORT viewport{0, 0, s, s, 0, 1};
    const D3D12_RECT scissor{0, 0, static_cast<LONG>(kSize), static_cast<LONG>(kSize)};
    list->RSSetViewports(1, &viewport);
    list->RSSetScissorRects(1, &scissor);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    const D3D12_VERTEX_BUFFER_VIEW view{vertices->GetGPUVirtualAddress(), sizeof quad, sizeof(Vertex)};
    list->IASetVertexBuffers(0, 1, &view);
    list->DrawInstanced(4, 1, 0, 0);
    // The target moves to COPY_SOURCE for the readback and then back, so the next Draw can clear
    // and render into it again.
    context_.Transition(target_.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
    std::vector<uint8_t> pixels = context_.ReadBack(target_.Get(), 0);
    context_.Transition(target_.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);
    return pixels;
  }

  // Each pixel is read as a B8G8R8A8 word, which appears as 0xAARRGGBB, so red is 0xFFFF0000. The
  // first mismatch ends the check.
  void ExpectEveryPixel(const std::vector<uint8_t>& pixels, uint32_t colour, const char* name) {
    ASSERT_EQ(pixels.size(), kSize * kSize * 4) << name;
    for (uint32_t y = 0; y < kSize; ++y) {
      for (uint32_t x = 0; x < kSize; ++x) {
        ASSERT_EQ(D3d12Context::PixelAt(pixels, kSize, x, y), colour) << name << " pixel " << x << "," << y;
      }
    }
  }

  D3d12Context context_;
  ComPtr<ID3D12RootSignature> root_;
  ComPtr<ID3D12Resource> target_;
  ComPtr<ID3D12Resource> texture_;
  ComPtr<ID3D12DescriptorHeap> rtv_heap_;
  ComPtr<ID3D12DescriptorHeap> srv_heap_;
};

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kMagenta = 0xFFFF00FF;
// Bits 0, 3 and 9 mark v0, v3 and v9 as fed, the registers that Draw's ATTR0, ATTR3 and ATTR9
// elements supply.
constexpr uint16_t kPositionColourTexcoord = 0x0209;

std::string PretransformedVertexShader() {
  // With an empty key and the pretransformed path, v0 passes through as the screen position, v3 as
  // diffuse and v9 as stage 0's texcoord.
  return WrapVertexMain(GenerateFixedVertexShader(kPositionColourTexcoord, true, 0, FixedVertexKey{}));
}

std::string Pixel(const PixelKey& key) {
  std::string text;
  GeneratePixelShader(text, key);
  return text;
}

TEST_F(GeneratedShaderGpuTest, FixedFunctionStagesColourTheTarget) {
  BindTextures(kBlue);
  const std::vector<float> vc(kVcBytes / 4, 0.0f);
  const float red[4] = {1, 0, 0, 1}, white[4] = {1, 1, 1, 1};

  PixelKey diffuse_only{};
  diffuse_only.stages[0].colour_op = 1;
  ExpectEveryPixel(Draw(PretransformedVertexShader(), Pixel(diffuse_only), vc, DrawConstants(), red), kRed,
                   "diffuse");

  PixelKey modulate{};
  modulate.stage_textures[0] = {1, 0, 0, 0};
  modulate.stages[0] = {4, 2, 0, 0, 2, 2, 0, 0, 1};  // texture times diffuse
  ExpectEveryPixel(Draw(PretransformedVertexShader(), Pixel(modulate), vc, DrawConstants(), white), kBlue,
                   "texture times white");

  PixelKey add{};
  add.stage_textures[0] = {1, 0, 0, 0};
  add.stages[0] = {7, 2, 0, 0, 2, 2, 0, 0, 1};  // texture plus diffuse
  // Blue 0xFF0000FF plus red 0xFFFF0000 gives magenta, with alpha staying at its maximum.
  ExpectEveryPixel(Draw(PretransformedVertexShader(), Pixel(add), vc, DrawConstants(), red), kMagenta,
                   "texture plus red");

  // Alpha test against reference 128: "never" leaves the cleared target, "greater" passes alpha 1.
  diffuse_only.alpha_test = 1;
  std::vector<float> never = DrawConstants();
  never[12] = 128;
  never[13] = 0;
  ExpectEveryPixel(Draw(PretransformedVertexShader(), Pixel(diffuse_only), vc, never, red), 0, "alpha test never");
  std::vector<float> greater = never;
  greater[13] = 4;
  ExpectEveryPixel(Draw(PretransformedVertexShader(), Pixel(diffuse_only), vc, greater, red), kRed,
                   "alpha test greater");
}

TEST_F(GeneratedShaderGpuTest, VertexProgramAndRegisterCombiners) {
  BindTextures(kBlue);
  // oPos = v0: the guest's screen position passes through.
  const std::vector<uint32_t> program = {0x00000000, 0x0020001B, 0x08000000, 0x0000F801};
  const std::string vertex = WrapVertexMain(TranslateVertexProgram(program, kPositionColourTexcoord, 0));
  const std::vector<float> vc(kVcBytes / 4, 0.0f);
  std::vector<float> dc = DrawConstants();
  const float green[4] = {0, 1, 0, 1};
  // pc[0] begins at float 16 of the draw constants.
  for (int i = 0; i < 4; ++i) dc[16 + i] = green[i];  // pc[0]
  // The vertex colour is black, so a green result can only come from pc[0].
  const float black[4] = {0, 0, 0, 1};

  // r0 = constant 0 times (1 - 0), then the plain output line.
  PixelKey key{};
  key.programmable = 1;
  key.combiner_count = 1;
  key.rgb_inputs[0] = 0x01200000;    // A = pc[0], B = zero mapped to 1
  key.rgb_outputs[0] = 0xC0;         // AB into r0
  key.alpha_inputs[0] = 0x11200000;
  key.alpha_outputs[0] = 0xC0;
  ExpectEveryPixel(Draw(vertex, Pixel(key), vc, dc, black), kGreen, "constant through r0");

  // Final combiner: D + lerp(C, B, A) with A = 1, B = texture 0, C = r0, D = zero.
  key.texture_modes = 1;
  key.stage_textures[0] = {1, 0, 0, 0};
  key.final_inputs_abcd = 0x20080C00;
  key.final_inputs_efg = 0x00001800;  // G = texture 0 alpha
  // With A at 1, the lerp picks B, the blue texture, over C, r0's green.
  ExpectEveryPixel(Draw(vertex, Pixel(key), vc, dc, black), kBlue, "final combiner picks the texture");
}

}  // namespace
}  // namespace gpu
