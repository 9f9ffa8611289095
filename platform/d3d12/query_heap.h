#pragma once

#include "platform/d3d12/device.h"

#include <vector>

namespace d3d12 {

class QueryHeap final : public DeviceChild<ID3D12QueryHeap> {
 public:
  static HRESULT Create(Device* device, const D3D12_QUERY_HEAP_DESC& desc, QueryHeap** out);

  VkQueryPool pool() const { return pool_; }
  D3D12_QUERY_HEAP_TYPE type() const { return desc_.Type; }
  uint32_t count() const { return desc_.Count; }
  // Queries ended in some recorded list: only those may be resolved with a
  // wait, since waiting on a query that never ran would never return.
  std::vector<bool> ended;

 protected:
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12QueryHeap, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  explicit QueryHeap(Device* device) : DeviceChild(device) {}
  ~QueryHeap() override;

  D3D12_QUERY_HEAP_DESC desc_{};
  VkQueryPool pool_ = VK_NULL_HANDLE;
};

}  // namespace d3d12
