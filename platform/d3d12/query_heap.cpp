/*
 * Creates query heaps as Vulkan query pools of the matching type and size, and destroys the pool
 * when the heap's last reference goes. Only occlusion and timestamp heaps are made. The device
 * method forwards to Create and hands the heap out under the requested interface.
 */
#include "platform/d3d12/query_heap.h"

namespace d3d12 {

HRESULT QueryHeap::Create(Device* device, const D3D12_QUERY_HEAP_DESC& desc, QueryHeap** out) {
  VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  switch (desc.Type) {
    case D3D12_QUERY_HEAP_TYPE_OCCLUSION: info.queryType = VK_QUERY_TYPE_OCCLUSION; break;
    case D3D12_QUERY_HEAP_TYPE_TIMESTAMP: info.queryType = VK_QUERY_TYPE_TIMESTAMP; break;
    default:
      NotImplemented("ID3D12Device::CreateQueryHeap (this type)");
      return E_NOTIMPL;
  }
  // The type is checked first, so an unsupported type reports E_NOTIMPL even with a zero count.
  if (desc.Count == 0) return E_INVALIDARG;
  info.queryCount = desc.Count;
  auto* heap = new QueryHeap(device);
  heap->desc_ = desc;
  // Every query starts as not ended, one flag per slot.
  heap->ended.assign(desc.Count, false);
  if (!VkOk(vkCreateQueryPool(device->vk(), &info, nullptr, &heap->pool_), "create query pool")) {
    // Release frees the half-built heap; the destructor skips a pool that was never created.
    heap->Release();
    return E_OUTOFMEMORY;
  }
  *out = heap;
  return S_OK;
}

QueryHeap::~QueryHeap() {
  if (pool_) vkDestroyQueryPool(device()->vk(), pool_, nullptr);
}

HRESULT Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** out) {
  if (!desc) return E_INVALIDARG;
  QueryHeap* heap = nullptr;
  HRESULT result = QueryHeap::Create(this, *desc, &heap);
  if (FAILED(result)) return result;
  return HandOut(heap, riid, out);
}

}  // namespace d3d12
