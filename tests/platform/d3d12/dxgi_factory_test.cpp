/*
 * Exercises the DXGI factory and D3D12 device layer on top of Vulkan, pointing the Vulkan loader
 * at the lavapipe software driver unless the environment already names a driver. SetUp gives each
 * test a fresh IDXGIFactory4, and the tests upgrade it or its adapters with As when they need
 * newer interfaces. The tests cover adapter enumeration and its end-of-list error, and that the
 * WARP adapter carries the software flag and can be found again by its LUID. They also check that
 * video memory figures follow a committed allocation and that feature queries reject a wrong size.
 */
#include "tests/support/d3d12_context.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using test_support::ComPtr;

class DxgiFactoryGpuTest : public testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps any VK_ICD_FILENAMES already set, so a run can pick a different
    // driver.
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
    ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory_)), S_OK);
  }
  ComPtr<IDXGIFactory4> factory_;
};

TEST_F(DxgiFactoryGpuTest, EnumeratesVulkanDevicesAsAdapters) {
  ComPtr<IDXGIFactory6> factory6;
  ASSERT_EQ(factory_.As(&factory6), S_OK);
  ComPtr<IDXGIAdapter1> first;
  ASSERT_EQ(factory6->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_PPV_ARGS(&first)), S_OK);
  DXGI_ADAPTER_DESC1 desc;
  ASSERT_EQ(first->GetDesc1(&desc), S_OK);
  EXPECT_NE(desc.Description[0], 0);

  UINT count = 0;
  // Counts adapters by calling EnumAdapters1 until it stops returning S_OK; Reset releases each
  // adapter before the next call reuses the pointer.
  for (ComPtr<IDXGIAdapter1> adapter; factory_->EnumAdapters1(count, &adapter) == S_OK; adapter.Reset()) ++count;
  EXPECT_GE(count, 1u);
  ComPtr<IDXGIAdapter1> past;
  // One past the last index must report DXGI_ERROR_NOT_FOUND, which is what ends enumeration loops
  // like the one above.
  EXPECT_EQ(factory_->EnumAdapters1(count, &past), DXGI_ERROR_NOT_FOUND);

  // lavapipe is the software (WARP) adapter.
  ComPtr<IDXGIAdapter1> warp;
  ASSERT_EQ(factory_->EnumWarpAdapter(IID_PPV_ARGS(&warp)), S_OK);
  DXGI_ADAPTER_DESC1 warp_desc;
  warp->GetDesc1(&warp_desc);
  EXPECT_TRUE(warp_desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE);

  ComPtr<IDXGIAdapter3> by_luid;
  ASSERT_EQ(factory_->EnumAdapterByLuid(warp_desc.AdapterLuid, IID_PPV_ARGS(&by_luid)), S_OK);
  DXGI_QUERY_VIDEO_MEMORY_INFO memory;
  ASSERT_EQ(by_luid->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &memory), S_OK);
  LARGE_INTEGER version;
  EXPECT_EQ(by_luid->CheckInterfaceSupport(__uuidof(IDXGIDevice), &version), S_OK);

  ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(warp.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
  LUID luid = device->GetAdapterLuid();
  // LUID is a struct with no equality operator, so the device's LUID is compared to the adapter's
  // byte for byte.
  EXPECT_EQ(std::memcmp(&luid, &warp_desc.AdapterLuid, sizeof(luid)), 0);
  D3D12_FEATURE_DATA_FEATURE_LEVELS levels{};
  const D3D_FEATURE_LEVEL requested[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0,
                                         D3D_FEATURE_LEVEL_12_1};
  // Must equal the four entries in requested, or the query reads past the array.
  levels.NumFeatureLevels = 4;
  levels.pFeatureLevelsRequested = requested;
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &levels, sizeof(levels)), S_OK);
  EXPECT_GE(levels.MaxSupportedFeatureLevel, D3D_FEATURE_LEVEL_11_0);

  // Anything outside what the program uses says so instead of pretending.
  ComPtr<ID3D12Resource> reserved;
  D3D12_RESOURCE_DESC resource_desc{};
  EXPECT_EQ(device->CreateReservedResource(&resource_desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                           IID_PPV_ARGS(&reserved)),
            E_NOTIMPL);
}

TEST_F(DxgiFactoryGpuTest, VideoMemoryUsageFollowsAllocations) {
  ComPtr<IDXGIAdapter1> warp;
  ASSERT_EQ(factory_->EnumWarpAdapter(IID_PPV_ARGS(&warp)), S_OK);
  ComPtr<IDXGIAdapter3> adapter;
  ASSERT_EQ(warp.As(&adapter), S_OK);
  ComPtr<ID3D12Device> device;
  ASSERT_EQ(D3D12CreateDevice(warp.Get(), D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
  DXGI_QUERY_VIDEO_MEMORY_INFO before{}, after{};
  ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &before), S_OK);
  EXPECT_GT(before.Budget, 0u);
  // Only node 0 exists, so node index 1 must be rejected.
  EXPECT_EQ(adapter->QueryVideoMemoryInfo(1, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &after), E_INVALIDARG);

  D3D12_HEAP_PROPERTIES heap{};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  // 64 MiB, which is 67,108,864 bytes.
  desc.Width = 64ull << 20;
  desc.Height = 1;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc.Count = 1;
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  ComPtr<ID3D12Resource> buffer;
  ASSERT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                            IID_PPV_ARGS(&buffer)),
            S_OK);
  ASSERT_EQ(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &after), S_OK);
  // With VK_EXT_memory_budget the usage is the driver's live figure; without
  // it (older drivers) it stays 0 and the budget is the heap size.
  if (after.CurrentUsage != 0) {
    // Live usage must grow by at least the 64 MiB buffer.
    EXPECT_GE(after.CurrentUsage, before.CurrentUsage + (64ull << 20));
  }
  // The 64 MiB of slack lets usage pass the budget by up to one buffer.
  EXPECT_LE(after.CurrentUsage, after.Budget + (64ull << 20));
}

TEST_F(DxgiFactoryGpuTest, ReportsTearingSupport) {
  ComPtr<IDXGIFactory5> factory5;
  ASSERT_EQ(factory_.As(&factory5), S_OK);
  BOOL tearing = FALSE;
  EXPECT_EQ(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, sizeof(tearing)), S_OK);
  // A size of 1 byte does not match sizeof(BOOL), so the call must fail.
  EXPECT_EQ(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &tearing, 1), E_INVALIDARG);
}

}  // namespace
