/*
 * Wraps one Direct3D 12 device and a single direct queue, allocator, command list and fence for
 * tests that record work, run it and inspect pixels. Init must succeed first; after it the list is
 * open for recording, and every helper that records (Upload, ReadBack, Transition) adds to that
 * same list. ExecuteAndWait is the one point where recorded work is submitted, waited for and the
 * list reopened, so Upload and ReadBack also submit whatever the caller recorded before them.
 * Creation helpers report failures as gtest expectations and return null objects rather than
 * stopping.
 */
#include "tests/support/d3d12_context.h"

#include "platform/d3dcompiler/d3dcompiler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

bool D3d12Context::Init(std::string* error) {
  // The last argument 0 keeps a value the caller already set; it is set before the first device is
  // created so that creation sees it.
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  // Feature level 11_0 is the lowest the device must support; with a null adapter the default one
  // is used.
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)))) {
    *error = "no Direct3D 12 device (is mesa-vulkan-drivers installed?)";
    return false;
  }
  // A zero-filled description is a normal-priority direct queue on node 0.
  D3D12_COMMAND_QUEUE_DESC queue_desc{};
  queue_desc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  // A command list is created in the recording state, which is why ExecuteAndWait starts by
  // closing it and then reopens it.
  if (FAILED(device->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(&queue))) ||
      FAILED(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator))) ||
      FAILED(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr,
                                       IID_PPV_ARGS(&list))) ||
      FAILED(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)))) {
    *error = "creating the queue, allocator, list or fence failed";
    return false;
  }
  return true;
}

void D3d12Context::ExecuteAndWait() {
  // ASSERT_EQ in a void function returns from it on failure, so later steps are skipped and the
  // list may be left closed.
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  // Each submission signals a new, higher value (1, 2, 3, …), so completion of this batch is never
  // confused with an earlier one; the fence was created at 0.
  ASSERT_EQ(queue->Signal(fence.Get(), ++fence_value), S_OK);
  // With a null event handle the call blocks until the fence reaches the value, so on return the
  // GPU has finished the list.
  ASSERT_EQ(fence->SetEventOnCompletion(fence_value, nullptr), S_OK);
  // Only now, after the wait, may the upload buffers the finished list read from be released.
  keep_alive.clear();
  // The allocator can be reset only after its lists have finished running, which the wait above
  // ensures.
  ASSERT_EQ(allocator->Reset(), S_OK);
  ASSERT_EQ(list->Reset(allocator.Get(), nullptr), S_OK);
}

ComPtr<ID3D12Resource> D3d12Context::CreateBuffer(D3D12_HEAP_TYPE heap, uint64_t size, D3D12_RESOURCE_STATES state) {
  D3D12_HEAP_PROPERTIES properties{};
  properties.Type = heap;
  D3D12_RESOURCE_DESC desc{};
  // Buffers must use the row-major layout and an unknown (zero) format; Height, depth, mips and
  // sample count must all be 1.
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  desc.Width = size;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  ComPtr<ID3D12Resource> buffer;
  // EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void functions;
  // on failure a null buffer is returned.
  EXPECT_EQ(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                            IID_PPV_ARGS(&buffer)),
            S_OK);
  return buffer;
}

ComPtr<ID3D12Resource> D3d12Context::CreateTexture(DXGI_FORMAT format, uint32_t width, uint32_t height,
                                                   D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES state,
                                                   uint16_t mips) {
  D3D12_HEAP_PROPERTIES properties{};
  properties.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = 1;
  // Layout stays zero (unknown) so the driver picks the texture's memory layout.
  desc.MipLevels = mips;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Flags = flags;
  ComPtr<ID3D12Resource> texture;
  EXPECT_EQ(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                            IID_PPV_ARGS(&texture)),
            S_OK);
  return texture;
}

ComPtr<ID3D12DescriptorHeap> D3d12Context::CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count,
                                                       bool shader_visible) {
  D3D12_DESCRIPTOR_HEAP_DESC desc{};
  desc.Type = type;
  desc.NumDescriptors = count;
  // Only CBV/SRV/UAV and sampler heaps may be shader-visible; RTV and DSV heaps must pass false.
  desc.Flags = shader_visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
  ComPtr<ID3D12DescriptorHeap> heap;
  EXPECT_EQ(device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap)), S_OK);
  return heap;
}

void D3d12Context::Upload(ID3D12Resource* texture, uint32_t subresource, const void* data) {
  D3D12_RESOURCE_DESC desc = texture->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
  UINT rows = 0;
  UINT64 row_size = 0, total = 0;
  // Yields the padded layout the copy needs: RowPitch is rounded up to 256 bytes while row_size is
  // the unpadded row. For a 16×16 B8G8R8A8 texture, row_size is 64, RowPitch 256 and rows 16.
  device->GetCopyableFootprints(&desc, subresource, 1, 0, &footprint, &rows, &row_size, &total);
  ComPtr<ID3D12Resource> upload = CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, total, D3D12_RESOURCE_STATE_GENERIC_READ);
  uint8_t* mapped = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
  const auto* source = static_cast<const uint8_t*>(data);
  // Copies row by row from the tightly packed source (stride row_size) to the padded buffer
  // (stride RowPitch); for BC formats each "row" is a row of 4×4 blocks.
  for (UINT slice = 0; slice < footprint.Footprint.Depth; ++slice)
    for (UINT row = 0; row < rows; ++row)
      std::memcpy(mapped + footprint.Offset + (uint64_t(slice) * rows + row) * footprint.Footprint.RowPitch,
                  source + (uint64_t(slice) * rows + row) * row_size, row_size);
  upload->Unmap(0, nullptr);
  D3D12_TEXTURE_COPY_LOCATION dst{texture, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  dst.SubresourceIndex = subresource;
  D3D12_TEXTURE_COPY_LOCATION src{upload.Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
  src.PlacedFootprint = footprint;
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  // The list only records the copy, so the buffer must outlive this ComPtr until ExecuteAndWait
  // has waited.
  keep_alive.push_back(upload);
  ExecuteAndWait();
}

std::vector<uint8_t> D3d12Context::ReadBack(ID3D12Resource* texture, uint32_t subresource) {
  D3D12_RESOURCE_DESC desc = texture->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
  UINT rows = 0;
  UINT64 row_size = 0, total = 0;
  device->GetCopyableFootprints(&desc, subresource, 1, 0, &footprint, &rows, &row_size, &total);
  // The readback buffer starts in COPY_DEST, the only state a readback heap resource may be in.
  ComPtr<ID3D12Resource> readback = CreateBuffer(D3D12_HEAP_TYPE_READBACK, total, D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_TEXTURE_COPY_LOCATION dst{readback.Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
  dst.PlacedFootprint = footprint;
  D3D12_TEXTURE_COPY_LOCATION src{texture, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  src.SubresourceIndex = subresource;
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  ExecuteAndWait();
  // The result drops the row padding: 16×16 B8G8R8A8 gives 64 × 16 = 1024 bytes rather than total.
  std::vector<uint8_t> pixels(row_size * rows * footprint.Footprint.Depth);
  uint8_t* mapped = nullptr;
  // Declares the whole buffer as read by the CPU.
  D3D12_RANGE range{0, static_cast<SIZE_T>(total)};
  EXPECT_EQ(readback->Map(0, &range, reinterpret_cast<void**>(&mapped)), S_OK);
  // A failed map has already failed the test; an empty vector is returned instead of reading
  // through null.
  if (!mapped) return {};
  for (UINT line = 0; line < rows * footprint.Footprint.Depth; ++line)
    std::memcpy(pixels.data() + line * row_size, mapped + footprint.Offset + uint64_t(line) * footprint.Footprint.RowPitch,
                row_size);
  // An empty written range tells the runtime the CPU changed nothing.
  D3D12_RANGE written{0, 0};
  readback->Unmap(0, &written);
  return pixels;
}

uint32_t D3d12Context::PixelAt(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
  uint32_t value = 0;
  // Rows are tightly packed, so x = 3, y = 2, width = 16 reads bytes (2·16 + 3)·4 = 140 to 143, in
  // memory order (B, G, R, A for B8G8R8A8).
  std::memcpy(&value, pixels.data() + (uint64_t(y) * width + x) * 4, 4);
  return value;
}

void D3d12Context::Transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  barrier.Transition.pResource = resource;
  // The barrier covers every mip and array slice, so `before` must be the state of all of them.
  barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  barrier.Transition.StateBefore = before;
  barrier.Transition.StateAfter = after;
  list->ResourceBarrier(1, &barrier);
}

ComPtr<ID3DBlob> D3d12Context::Compile(const char* source, const char* entry, const char* profile) {
  ComPtr<ID3DBlob> code, errors;
  // "test.hlsl" is only the name used in compiler messages; there are no macros, no include
  // handler and no flags.
  HRESULT result = D3DCompile(source, std::strlen(source), "test.hlsl", nullptr, nullptr, entry, profile, 0, 0,
                              &code, &errors);
  // Compiler messages, when present, are appended to the failure; on failure a null blob is
  // returned.
  EXPECT_EQ(result, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  return code;
}

ComPtr<ID3D12RootSignature> D3d12Context::CreateRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc) {
  ComPtr<ID3DBlob> blob, errors;
  // Serialized as version 1.0, so the description may not use 1.1 features.
  EXPECT_EQ(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob, &errors), S_OK);
  ComPtr<ID3D12RootSignature> root;
  // When serialization fails there is no blob to hand to the device, and a null root signature is
  // returned.
  if (blob) {
    EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root)),
              S_OK);
  }
  return root;
}

D3D12_GRAPHICS_PIPELINE_STATE_DESC DefaultPipelineDesc(ID3D12RootSignature* root, ID3DBlob* vs, ID3DBlob* ps) {
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
  desc.pRootSignature = root;
  // `vs` must not be null; a null `ps` leaves no pixel shader, for depth-only draws.
  desc.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  if (ps) desc.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  for (auto& target : desc.BlendState.RenderTarget) {
    // ONE/ZERO/ADD makes the shader output replace the target, matching BlendEnable, which stays
    // FALSE.
    target.SrcBlend = target.SrcBlendAlpha = D3D12_BLEND_ONE;
    target.DestBlend = target.DestBlendAlpha = D3D12_BLEND_ZERO;
    target.BlendOp = target.BlendOpAlpha = D3D12_BLEND_OP_ADD;
    target.LogicOp = D3D12_LOGIC_OP_NOOP;
    target.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  }
  desc.SampleMask = UINT_MAX;
  desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  desc.RasterizerState.DepthClipEnable = TRUE;
  // DepthEnable stays FALSE, so depth testing is off; this function and write mask take effect
  // only when a caller sets DepthEnable.
  desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
  desc.DepthStencilState.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
  desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  desc.NumRenderTargets = 1;
  desc.RTVFormats[0] = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  return desc;
}

}  // namespace test_support
