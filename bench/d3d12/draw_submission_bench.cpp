// CPU cost of recording N draws through the Direct3D 12 runtime beside the
// same draws recorded straight into Vulkan (same device, pipeline, layout
// and descriptors). Each draw changes its root CBV and its SRV table, so
// both paths push descriptors for every draw. The "ratio" counter is
// runtime time over raw Vulkan time, in the recording thread's processor
// time (the machine is shared, and wall time also counts preemption).
#include <benchmark/benchmark.h>

#include "platform/d3d12/d3d12_runtime.h"
#include "platform/d3d12/descriptor_heap.h"
#include "platform/d3d12/device.h"
#include "platform/d3d12/pipeline_state.h"
#include "platform/d3d12/resource.h"
#include "platform/d3d12/root_signature.h"
#include "platform/d3dcompiler/d3dcompiler.h"

#include <wrl/client.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Microsoft::WRL::ComPtr;

// The vertex shader builds one triangle from SV_VertexID alone, so no vertex buffer is bound and
// both paths draw 3 vertices. For id 0, 1 and 2, p is (0,0), (2,0) and (0,2), which map to clip
// positions (-1,1), (3,1) and (-1,-3): a triangle that covers the whole square.
constexpr char kVertexShader[] = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
})";
// Reads t0, s0 and b0, which the root signature below supplies as the descriptor table, the static
// sampler and the root CBV. The divide by 64 matches the 64x64 target, so one texture repeat spans
// it.
constexpr char kPixelShader[] = R"(
Texture2D tex : register(t0);
SamplerState smp : register(s0);
cbuffer Draw : register(b0) { float4 colour; };
float4 main(float4 pos : SV_Position) : SV_Target { return colour * tex.Sample(smp, pos.xy / 64); })";

// Size of the shader-visible SRV heap and the texture array; draw i binds table i % kTextures, so
// consecutive draws always change their SRV.
constexpr int kTextures = 4;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

// Returns the bytecode or aborts; the error blob is filled but never printed.
ComPtr<ID3DBlob> Compile(const char* source, const char* profile) {
  ComPtr<ID3DBlob> code, errors;
  if (FAILED(D3DCompile(source, std::strlen(source), nullptr, nullptr, nullptr, "main", profile, 0, 0, &code, &errors)))
    Fail("shader compile failed");
  return code;
}

// Built once through Shared() and used by every benchmark below. Both Record methods reset what
// they record into first, so either can be called any number of times, in any order.
struct Fixture {
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12RootSignature> root;
  ComPtr<ID3D12PipelineState> pso;
  ComPtr<ID3D12Resource> target, constants;
  ComPtr<ID3D12Resource> textures[kTextures];
  ComPtr<ID3D12DescriptorHeap> rtv_heap, srv_heap;
  D3D12_CPU_DESCRIPTOR_HANDLE rtv{};
  UINT srv_increment = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer raw = VK_NULL_HANDLE;

  Fixture() {
    // Overwrite flag 0: an existing VK_ICD_FILENAMES wins; otherwise the Vulkan loader is pointed
    // at lavapipe.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)))) Fail("no device");
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr, IID_PPV_ARGS(&list));
    // Command lists are created open; closing it here lets RecordD3d12 start every pass with
    // Reset.
    list->Close();

    // One SRV at t0 in space 0 for root parameter 1. Parameter 0, the root CBV, and the static
    // sampler keep register 0 from zero-initialisation, giving b0 and s0.
    D3D12_DESCRIPTOR_RANGE range{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
    D3D12_ROOT_PARAMETER parameters[2]{};
    parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
    parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    parameters[1].DescriptorTable = {1, &range};
    D3D12_STATIC_SAMPLER_DESC sampler{};
    sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
    sampler.MaxLOD = D3D12_FLOAT32_MAX;
    D3D12_ROOT_SIGNATURE_DESC root_desc{2, parameters, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    ComPtr<ID3DBlob> blob;
    D3D12SerializeRootSignature(&root_desc, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, nullptr);
    device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root));

    auto vs = Compile(kVertexShader, "vs_5_0");
    auto ps = Compile(kPixelShader, "ps_5_0");
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
    desc.pRootSignature = root.Get();
    desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
    desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
    desc.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    // All samples enabled; a zero mask would discard every pixel write.
    desc.SampleMask = UINT_MAX;
    desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    desc.RasterizerState.DepthClipEnable = TRUE;
    desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    desc.NumRenderTargets = 1;
    // Must match the format of the target texture made below.
    desc.RTVFormats[0] = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    if (FAILED(device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pso)))) Fail("pipeline failed");

    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = D3D12_HEAP_TYPE_DEFAULT;
    D3D12_RESOURCE_DESC texture{};
    texture.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    texture.Width = texture.Height = 64;
    texture.DepthOrArraySize = texture.MipLevels = 1;
    texture.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    texture.SampleDesc.Count = 1;
    // Only the target is a render target, created already in RENDER_TARGET state; the flag is
    // cleared before the sampled textures are made.
    texture.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &texture, D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr,
                                    IID_PPV_ARGS(&target));
    texture.Flags = D3D12_RESOURCE_FLAG_NONE;
    for (auto& t : textures)
      device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &texture,
                                      D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, nullptr, IID_PPV_ARGS(&t));
    // The same heap struct is reused as an upload heap. The 1 MiB buffer holds 4096 slots of 256
    // bytes, the alignment root CBVs need; the highest slot, 4095, ends exactly at 1 << 20.
    heap.Type = D3D12_HEAP_TYPE_UPLOAD;
    D3D12_RESOURCE_DESC buffer{};
    buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    buffer.Width = 1 << 20;
    buffer.Height = buffer.DepthOrArraySize = buffer.MipLevels = 1;
    buffer.SampleDesc.Count = 1;
    // Buffers must use row-major layout.
    buffer.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
                                    IID_PPV_ARGS(&constants));

    D3D12_DESCRIPTOR_HEAP_DESC heap_desc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    device->CreateDescriptorHeap(&heap_desc, IID_PPV_ARGS(&rtv_heap));
    rtv = rtv_heap->GetCPUDescriptorHandleForHeapStart();
    device->CreateRenderTargetView(target.Get(), nullptr, rtv);
    // The SRV heap is shader visible because RecordD3d12 binds it with SetDescriptorHeaps before
    // setting descriptor tables into it.
    heap_desc = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kTextures, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    device->CreateDescriptorHeap(&heap_desc, IID_PPV_ARGS(&srv_heap));
    srv_increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    for (int i = 0; i < kTextures; ++i) {
      D3D12_CPU_DESCRIPTOR_HANDLE handle = srv_heap->GetCPUDescriptorHandleForHeapStart();
      // Slot i lies i increments from the start; RecordD3d12 uses the same stride on the GPU
      // handle.
      handle.ptr += i * srv_increment;
      device->CreateShaderResourceView(textures[i].Get(), nullptr, handle);
    }

    // The cast goes through ID3D12Device1 to reach the runtime's own device type, which exposes
    // the Vulkan device and queue family.
    auto* ours = static_cast<d3d12::Device*>(static_cast<ID3D12Device1*>(device.Get()));
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // The pool has no flags, so the buffer is reset only through vkResetCommandPool at the start
    // of RecordVulkan.
    pool_info.queueFamilyIndex = ours->queue_family();
    vkCreateCommandPool(ours->vk(), &pool_info, nullptr, &pool);
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandPool = pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    vkAllocateCommandBuffers(ours->vk(), &allocate, &raw);
  }

  // Reset order matters: the allocator first, then the list on it. Each draw moves the root CBV by
  // one 256-byte slot and the table by one SRV, so the runtime cannot skip either change.
  void RecordD3d12(int draws) {
    allocator->Reset();
    list->Reset(allocator.Get(), nullptr);
    list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
    D3D12_VIEWPORT viewport{0, 0, 64, 64, 0, 1};
    D3D12_RECT scissor{0, 0, 64, 64};
    list->RSSetViewports(1, &viewport);
    list->RSSetScissorRects(1, &scissor);
    ID3D12DescriptorHeap* heaps[] = {srv_heap.Get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetGraphicsRootSignature(root.Get());
    list->SetPipelineState(pso.Get());
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    D3D12_GPU_VIRTUAL_ADDRESS base = constants->GetGPUVirtualAddress();
    D3D12_GPU_DESCRIPTOR_HANDLE table = srv_heap->GetGPUDescriptorHandleForHeapStart();
    for (int i = 0; i < draws; ++i) {
      // For example, draw 4097 wraps to slot 1, offset 256.
      list->SetGraphicsRootConstantBufferView(0, base + (i % 4096) * 256);
      D3D12_GPU_DESCRIPTOR_HANDLE handle{table.ptr + (i % kTextures) * srv_increment};
      list->SetGraphicsRootDescriptorTable(1, handle);
      list->DrawInstanced(3, 1, 0, 0);
    }
    list->Close();
  }

  // Records the same work straight into Vulkan by taking the Vulkan objects out of the runtime's
  // objects: the pipeline and layout, image views from descriptors and the static sampler.
  // Descriptors are pushed with the runtime's own vkCmdPushDescriptorSetKHR pointer.
  void RecordVulkan(int draws) {
    auto* ours = static_cast<d3d12::Device*>(static_cast<ID3D12Device1*>(device.Get()));
    auto* state = static_cast<d3d12::PipelineState*>(pso.Get());
    auto* signature = static_cast<d3d12::RootSignature*>(root.Get());
    // The RTV is looked up by its CPU handle and the SRVs by the GPU handle of the heap start,
    // then indexed as an array.
    auto* rt = d3d12::DescriptorAt(rtv);
    auto* uniforms = static_cast<d3d12::Resource*>(constants.Get());
    const auto* srvs = d3d12::DescriptorAt(srv_heap->GetGPUDescriptorHandleForHeapStart());
    VkSampler sampler = signature->static_samplers()[0].sampler;
    PFN_vkCmdPushDescriptorSetKHR push = ours->push_descriptor_set();

    vkResetCommandPool(ours->vk(), pool, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(raw, &begin);
    VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colour.imageView = rt->view;
    colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {64, 64}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &colour;
    vkCmdBeginRendering(raw, &rendering);
    vkCmdBindPipeline(raw, VK_PIPELINE_BIND_POINT_GRAPHICS, state->pipeline());
    // Negative height with y at 64 flips Y, matching the D3D12 viewport's top-left origin.
    VkViewport viewport{0, 64, 64, -64, 0, 1};
    VkRect2D scissor{{0, 0}, {64, 64}};
    vkCmdSetViewportWithCount(raw, 1, &viewport);
    vkCmdSetScissorWithCount(raw, 1, &scissor);
    vkCmdSetPrimitiveTopology(raw, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    vkCmdSetPrimitiveRestartEnable(raw, VK_FALSE);
    const float zero[4] = {};
    vkCmdSetBlendConstants(raw, zero);
    vkCmdSetStencilReference(raw, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    for (int i = 0; i < draws; ++i) {
      // Same slot arithmetic as the root CBV in RecordD3d12.
      VkDescriptorBufferInfo buffer{uniforms->buffer(), uint64_t(i % 4096) * 256, 256};
      const d3d12::Descriptor& srv = srvs[i % kTextures];
      VkDescriptorImageInfo image{VK_NULL_HANDLE, srv.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      // A separate SAMPLER descriptor; the view and layout are ignored for that type.
      VkDescriptorImageInfo sampler_info{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      VkWriteDescriptorSet writes[3] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET},
                                        {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
      writes[0].dstBinding = 0;
      writes[0].descriptorCount = 1;
      writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
      writes[0].pBufferInfo = &buffer;
      // Binding numbers 0, 32 and 16 must match the layout the runtime built for this root
      // signature, because the writes are pushed into signature->layout().
      writes[1].dstBinding = 32;
      writes[1].descriptorCount = 1;
      writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
      writes[1].pImageInfo = &image;
      writes[2].dstBinding = 16;
      writes[2].descriptorCount = 1;
      writes[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
      writes[2].pImageInfo = &sampler_info;
      // All three writes are pushed into set 0 for every draw, the same work the D3D12 path does
      // when its root arguments change.
      push(raw, VK_PIPELINE_BIND_POINT_GRAPHICS, signature->layout(), 0, 3, writes);
      vkCmdDraw(raw, 3, 1, 0, 0);
    }
    vkCmdEndRendering(raw);
    vkEndCommandBuffer(raw);
  }
};

// A function-local static: built on first call, shared by all three benchmarks and kept until
// exit.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_RecordDrawsD3d12(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) f.RecordD3d12(static_cast<int>(state.range(0)));
  // Items are draws, so the reported rate is draws per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordDrawsD3d12)->Arg(1000);

void BM_RecordDrawsVulkan(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) f.RecordVulkan(static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordDrawsVulkan)->Arg(1000);

// CPU time of the calling thread only, so preemption and other threads do not count.
int64_t ThreadCpuNs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Both paths in turn, so the ratio comes from one run under one load.
void BM_RecordDrawsRatio(benchmark::State& state) {
  Fixture& f = Shared();
  int draws = static_cast<int>(state.range(0));
  int64_t runtime = 0, vulkan = 0;
  for (auto _ : state) {
    // Each iteration times the D3D12 path first, then the raw path, with the thread's CPU clock
    // read between them.
    const int64_t start = ThreadCpuNs();
    f.RecordD3d12(draws);
    const int64_t middle = ThreadCpuNs();
    f.RecordVulkan(draws);
    vulkan += ThreadCpuNs() - middle;
    runtime += middle - start;
  }
  // For example, 100 iterations of 1000 draws give 1e-5; 50,000,000 ns of runtime time then gives
  // 500 ns per draw.
  double per_draw = 1.0 / (double(state.iterations()) * draws);
  state.counters["d3d12_ns_per_draw"] = double(runtime) * per_draw;
  state.counters["vulkan_ns_per_draw"] = double(vulkan) * per_draw;
  // Above 1 means the runtime costs more CPU per draw than raw Vulkan.
  state.counters["ratio"] = double(runtime) / double(vulkan);
}
BENCHMARK(BM_RecordDrawsRatio)->Arg(1000);

}  // namespace
