#pragma once

#include "platform/d3d12/d3d12_runtime.h"

#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

using Microsoft::WRL::ComPtr;

// A Direct3D 12 device on Mesa's software Vulkan driver (lavapipe) with one
// queue, allocator, open command list and fence, and helpers to move pixels
// in and out of textures.
class D3d12Context {
 public:
  // Selects lavapipe unless VK_ICD_FILENAMES is already set. False (and a
  // message in `error`) when no device can be made.
  bool Init(std::string* error);

  // Closes, runs and waits for the list, then reopens it.
  void ExecuteAndWait();

  ComPtr<ID3D12Resource> CreateBuffer(D3D12_HEAP_TYPE heap, uint64_t size,
                                      D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON);
  ComPtr<ID3D12Resource> CreateTexture(DXGI_FORMAT format, uint32_t width, uint32_t height,
                                       D3D12_RESOURCE_FLAGS flags, D3D12_RESOURCE_STATES state,
                                       uint16_t mips = 1);
  ComPtr<ID3D12DescriptorHeap> CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t count, bool shader_visible);

  // Uploads tightly packed rows (blocks for BC formats) into a subresource
  // in COPY_DEST, through GetCopyableFootprints and an upload buffer. Runs
  // the list.
  void Upload(ID3D12Resource* texture, uint32_t subresource, const void* data);
  // Reads a subresource (in COPY_SOURCE) back as tightly packed rows. Runs the list.
  std::vector<uint8_t> ReadBack(ID3D12Resource* texture, uint32_t subresource);
  // Pixel (x, y) of a 4-byte-per-pixel read-back of `width` pixels per row.
  static uint32_t PixelAt(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y);

  void Transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after);

  // D3DCompile; fails the current test with the compiler's messages.
  ComPtr<ID3DBlob> Compile(const char* source, const char* entry, const char* profile);
  ComPtr<ID3D12RootSignature> CreateRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc);

  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  uint64_t fence_value = 0;
  // Keeps upload buffers alive until the list that reads them has run.
  std::vector<ComPtr<ID3D12Resource>> keep_alive;
};

// Graphics pipeline description with Direct3D's usual defaults: no blending,
// depth off, cull none, one B8G8R8A8 target, triangles.
D3D12_GRAPHICS_PIPELINE_STATE_DESC DefaultPipelineDesc(ID3D12RootSignature* root, ID3DBlob* vs, ID3DBlob* ps);

}  // namespace test_support
