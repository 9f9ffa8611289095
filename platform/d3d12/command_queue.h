/*
 * Declares the Direct3D 12 command queue, a device child that forwards all of its work to the
 * device's Vulkan queue. The only state it keeps is the description it was created with;
 * submission, fence signal and wait, and the timestamp frequency are defined in the matching
 * source file, while the debug marker calls are empty inline methods.
 */
#pragma once

#include "platform/d3d12/device.h"

namespace d3d12 {

class Fence;

// Every queue submits to the device's one Vulkan queue, in call order.
class CommandQueue final : public DeviceChild<ID3D12CommandQueue> {
 public:
  // The description is copied, and GetDesc returns it unchanged; nothing in the submission code
  // reads it.
  CommandQueue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc) : DeviceChild(device), desc_(desc) {}

  void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource*, UINT, const D3D12_TILED_RESOURCE_COORDINATE*,
                                            const D3D12_TILE_REGION_SIZE*, ID3D12Heap*, UINT,
                                            const D3D12_TILE_RANGE_FLAGS*, const UINT*, const UINT*,
                                            D3D12_TILE_MAPPING_FLAGS) override;
  void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*, ID3D12Resource*,
                                          const D3D12_TILED_RESOURCE_COORDINATE*, const D3D12_TILE_REGION_SIZE*,
                                          D3D12_TILE_MAPPING_FLAGS) override;
  void STDMETHODCALLTYPE ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
  // Markers and events are accepted and discarded; nothing is recorded for them.
  void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
  void STDMETHODCALLTYPE EndEvent() override {}
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* fence, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* frequency) override;
  HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64*, UINT64*) override;
  D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

 protected:
  // Only these four interface IDs are accepted for this object.
  bool Supports(REFIID riid) const override {
    return IsOneOf<ID3D12CommandQueue, ID3D12Pageable, ID3D12DeviceChild, ID3D12Object>(riid);
  }

 private:
  D3D12_COMMAND_QUEUE_DESC desc_;
};

}  // namespace d3d12
