/*
 * Runs D3D12 command lists on this implementation through D3d12Context. It supplies the device,
 * queue, command list, allocator, fence and fence_value, plus helpers to create textures, buffers
 * and descriptor heaps. It also uploads data, records state transitions and reads subresources
 * back. Tests record onto context_.list and expect ReadBack to return tightly packed bytes
 * reflecting the commands recorded before it. Other tests close, execute and reset the list
 * themselves, and keep fence_value in step with the fence. Results are checked by pixel with
 * PixelAt or byte by byte.
 */
#include "tests/support/d3d12_context.h"

#include "platform/d3d12/command_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using test_support::ComPtr;
using test_support::D3d12Context;

// Initialises a fresh context for each test; if Init fails, its error is printed and the test body
// does not run.
class CommandListGpuTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(context_.Init(&error)) << error;
  }
  D3d12Context context_;
};

// A B8G8R8A8 pixel stored as bytes B, G, R, A reads as 0xAARRGGBB in a little-endian word, so red
// is 0xFFFF0000.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;  // B8G8R8A8 as little-endian words

// The 16×8 target is cleared red, then green in {0,0,4,4} (right and bottom exclusive) and in
// {10,6,40,40}, which clips to x 10–15, y 6–7. Blue goes in {6,2,8,3}, covering only (6,2) and
// (7,2). The probes sit on each side of every edge: (4,3), (9,6), (8,2) and (6,3) must stay red.
TEST_F(CommandListGpuTest, ClearsWholeTargetsAndRectangles) {
  auto target = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 16, 8, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                       D3D12_RESOURCE_STATE_RENDER_TARGET);
  auto heap = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = heap->GetCPUDescriptorHandleForHeapStart();
  context_.device->CreateRenderTargetView(target.Get(), nullptr, rtv);

  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  context_.list->ClearRenderTargetView(rtv, red, 0, nullptr);
  const D3D12_RECT rects[] = {{0, 0, 4, 4}, {10, 6, 40, 40}};  // the second runs off the target
  context_.list->ClearRenderTargetView(rtv, green, 2, rects);
  // Bound or not, a clear only touches its rectangles.
  context_.list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  const D3D12_RECT middle = {6, 2, 8, 3};
  context_.list->ClearRenderTargetView(rtv, blue, 1, &middle);
  context_.Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  auto pixels = context_.ReadBack(target.Get(), 0);
  // 16 × 8 pixels × 4 bytes = 512, which shows ReadBack strips any row padding.
  ASSERT_EQ(pixels.size(), 16u * 8 * 4);

  struct Probe {
    uint32_t x, y, colour;
  };
  const Probe probes[] = {{0, 0, kGreen}, {3, 3, kGreen}, {4, 3, kRed},   {15, 7, kGreen}, {10, 6, kGreen},
                          {9, 6, kRed},   {6, 2, kBlue},  {7, 2, kBlue},  {8, 2, kRed},    {6, 3, kRed}};
  for (const Probe& p : probes)
    EXPECT_EQ(D3d12Context::PixelAt(pixels, 16, p.x, p.y), p.colour) << "pixel " << p.x << "," << p.y;
}

// Each case gives the tightly packed size. BC1 at 16×8 is 4×2 blocks of 8 bytes. BC7 at 6×6 rounds
// up to 2×2 blocks of 16 bytes. Mip 1 of 20×10 is 10×5. Rows like 37 × 4 = 148 bytes are not
// multiples of the 256-byte row pitch D3D12 copies need, so Upload and ReadBack must convert
// through the footprint. The i*7+3 pattern exposes any misplaced byte.
TEST_F(CommandListGpuTest, UploadsAndReadsBackThroughCopyableFootprints) {
  struct Case {
    const char* name;
    DXGI_FORMAT format;
    uint32_t width, height;
    uint16_t mips;
    uint32_t subresource;
    uint32_t bytes_per_row_unit, row_units, rows;  // tightly packed size of the subresource
  };
  const Case cases[] = {
      {"odd-sized rgba", DXGI_FORMAT_R8G8B8A8_UNORM, 37, 13, 1, 0, 4, 37, 13},
      {"bgra mip 1", DXGI_FORMAT_B8G8R8A8_UNORM, 20, 10, 2, 1, 4, 10, 5},
      {"r32 float", DXGI_FORMAT_R32_FLOAT, 70, 3, 1, 0, 4, 70, 3},
      {"bc1 blocks", DXGI_FORMAT_BC1_UNORM, 16, 8, 1, 0, 8, 4, 2},
      {"bc3 blocks", DXGI_FORMAT_BC3_UNORM, 8, 8, 1, 0, 16, 2, 2},
      {"bc7 partial blocks", DXGI_FORMAT_BC7_UNORM, 6, 6, 1, 0, 16, 2, 2},
  };
  for (const Case& c : cases) {
    auto texture = context_.CreateTexture(c.format, c.width, c.height, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_COPY_DEST, c.mips);
    std::vector<uint8_t> data(size_t(c.bytes_per_row_unit) * c.row_units * c.rows);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    context_.Upload(texture.Get(), c.subresource, data.data());
    context_.Transition(texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
    EXPECT_EQ(context_.ReadBack(texture.Get(), c.subresource), data) << c.name;
  }
}

TEST_F(CommandListGpuTest, CopiesBetweenTexturesAndBuffers) {
  auto source = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 8, 8, D3D12_RESOURCE_FLAG_NONE,
                                       D3D12_RESOURCE_STATE_COPY_DEST);
  std::vector<uint32_t> texels(64);
  // Each texel carries its own index in its low byte, so any texel read back tells where it came
  // from.
  for (uint32_t i = 0; i < 64; ++i) texels[i] = 0xFF000000 | i;
  context_.Upload(source.Get(), 0, texels.data());
  auto whole = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 8, 8, D3D12_RESOURCE_FLAG_NONE,
                                      D3D12_RESOURCE_STATE_COPY_DEST);
  auto boxed = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 8, 8, D3D12_RESOURCE_FLAG_NONE,
                                      D3D12_RESOURCE_STATE_COPY_DEST);
  std::vector<uint32_t> zeros(64, 0);
  // The boxed target is zeroed first so texels outside the copied block read back as 0.
  context_.Upload(boxed.Get(), 0, zeros.data());

  context_.Transition(source.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  context_.list->CopyResource(whole.Get(), source.Get());
  // Texture to texture with a source box: the 3x2 block at (4,5) lands at (1,2).
  D3D12_TEXTURE_COPY_LOCATION dst{boxed.Get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  D3D12_TEXTURE_COPY_LOCATION src{source.Get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  // The box spans x 4–6 and y 5–6 (right, bottom and back exclusive). Destination (1,2) takes
  // source (4,5), and destination (3,3) takes source (6,6), index 6*8+6. (4,2) and (1,4) lie just
  // outside the block.
  D3D12_BOX box{4, 5, 0, 7, 7, 1};
  context_.list->CopyTextureRegion(&dst, 1, 2, 0, &src, &box);
  context_.Transition(whole.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  context_.Transition(boxed.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);

  auto copied = context_.ReadBack(whole.Get(), 0);
  // 256 bytes is all 64 texels, so the whole copy must match the source exactly.
  EXPECT_EQ(std::memcmp(copied.data(), texels.data(), 256), 0);
  auto region = context_.ReadBack(boxed.Get(), 0);
  EXPECT_EQ(D3d12Context::PixelAt(region, 8, 1, 2), texels[5 * 8 + 4]);
  EXPECT_EQ(D3d12Context::PixelAt(region, 8, 3, 3), texels[6 * 8 + 6]);
  EXPECT_EQ(D3d12Context::PixelAt(region, 8, 4, 2), 0u);
  EXPECT_EQ(D3d12Context::PixelAt(region, 8, 1, 4), 0u);

  // Buffer to buffer, through an upload and a read-back heap.
  auto upload = context_.CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, 256, D3D12_RESOURCE_STATE_GENERIC_READ);
  auto middle = context_.CreateBuffer(D3D12_HEAP_TYPE_DEFAULT, 256, D3D12_RESOURCE_STATE_COPY_DEST);
  auto readback = context_.CreateBuffer(D3D12_HEAP_TYPE_READBACK, 256, D3D12_RESOURCE_STATE_COPY_DEST);
  uint8_t* mapped = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&mapped)), S_OK);
  // Byte i holds 255 - i. Copying 100 bytes from offset 32 to offset 16 and back to offset 0 makes
  // result[i] equal 255 - (32 + i).
  for (int i = 0; i < 256; ++i) mapped[i] = static_cast<uint8_t>(255 - i);
  context_.list->CopyBufferRegion(middle.Get(), 16, upload.Get(), 32, 100);
  context_.Transition(middle.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  context_.list->CopyBufferRegion(readback.Get(), 0, middle.Get(), 16, 100);
  context_.ExecuteAndWait();
  uint8_t* result = nullptr;
  ASSERT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&result)), S_OK);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(result[i], 255 - (32 + i)) << i;
}

TEST_F(CommandListGpuTest, PlacedTexturesInOneHeapAlias) {
  D3D12_HEAP_DESC heap_desc{};
  // A 4 MiB heap that allows only non-render-target textures, matching the B8G8R8A8 texture with
  // no flags described below.
  heap_desc.SizeInBytes = 4 << 20;
  heap_desc.Properties.Type = D3D12_HEAP_TYPE_DEFAULT;
  heap_desc.Flags = D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES;
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(context_.device->CreateHeap(&heap_desc, IID_PPV_ARGS(&heap)), S_OK);
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = desc.Height = 16;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  D3D12_RESOURCE_ALLOCATION_INFO info = context_.device->GetResourceAllocationInfo(0, 1, &desc);
  EXPECT_GE(info.SizeInBytes, 16u * 16 * 4);
  // D3D12 places resources at multiples of 64 KiB, so the reported alignment must be a multiple of
  // that.
  EXPECT_EQ(info.Alignment % D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT, 0u);
  ComPtr<ID3D12Resource> first, second;
  ASSERT_EQ(context_.device->CreatePlacedResource(heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                  IID_PPV_ARGS(&first)),
            S_OK);
  // The second texture starts at the first one's size, so the two do not share memory and stay
  // independent.
  ASSERT_EQ(context_.device->CreatePlacedResource(heap.Get(), info.SizeInBytes, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                                  nullptr, IID_PPV_ARGS(&second)),
            S_OK);
  std::vector<uint32_t> a(256, 0xFF112233), b(256, 0xFF445566);
  context_.Upload(first.Get(), 0, a.data());
  context_.Upload(second.Get(), 0, b.data());
  context_.Transition(first.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  EXPECT_EQ(D3d12Context::PixelAt(context_.ReadBack(first.Get(), 0), 16, 5, 5), 0xFF112233u);

  // A third texture over the first one's memory: after an aliasing barrier
  // and an upload it holds the new data.
  ComPtr<ID3D12Resource> alias;
  // The third texture sits at offset 0, over the first one's memory. The aliasing barrier names
  // only the resource taking the memory over. The second texture must keep its data.
  ASSERT_EQ(context_.device->CreatePlacedResource(heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                  IID_PPV_ARGS(&alias)),
            S_OK);
  D3D12_RESOURCE_BARRIER barrier{};
  barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_ALIASING;
  barrier.Aliasing.pResourceAfter = alias.Get();
  context_.list->ResourceBarrier(1, &barrier);
  std::vector<uint32_t> c(256, 0xFF778899);
  context_.Upload(alias.Get(), 0, c.data());
  context_.Transition(alias.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  EXPECT_EQ(D3d12Context::PixelAt(context_.ReadBack(alias.Get(), 0), 16, 9, 9), 0xFF778899u);
  context_.Transition(second.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  EXPECT_EQ(D3d12Context::PixelAt(context_.ReadBack(second.Get(), 0), 16, 9, 9), 0xFF445566u);

  // A placement past the end of the heap is refused.
  ComPtr<ID3D12Resource> outside;
  // An offset equal to the heap size leaves no room, so creation must fail.
  EXPECT_NE(context_.device->CreatePlacedResource(heap.Get(), heap_desc.SizeInBytes, &desc,
                                                  D3D12_RESOURCE_STATE_COPY_DEST, nullptr, IID_PPV_ARGS(&outside)),
            S_OK);
}

TEST_F(CommandListGpuTest, FenceEventsFireOnCompletion) {
  // An auto-reset event that starts unsignalled; it must not fire before the fence reaches 5.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_EQ(context_.fence->SetEventOnCompletion(5, event), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_EQ(context_.queue->Signal(context_.fence.Get(), 5), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(context_.fence->GetCompletedValue(), 5u);
  // Already reached: signalled at once. Auto-reset: one wait consumes it.
  ASSERT_EQ(context_.fence->SetEventOnCompletion(3, event), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // The CPU side can signal too.
  ASSERT_EQ(context_.fence->Signal(9), S_OK);
  EXPECT_EQ(context_.fence->GetCompletedValue(), 9u);
  CloseHandle(event);
  // Keeps the context's counter at the fence's value, so later signals through fence_value use
  // values above 9.
  context_.fence_value = 9;
}

TEST_F(CommandListGpuTest, ClosedListRunsAgain) {
  auto upload = context_.CreateBuffer(D3D12_HEAP_TYPE_UPLOAD, 256, D3D12_RESOURCE_STATE_GENERIC_READ);
  auto readback = context_.CreateBuffer(D3D12_HEAP_TYPE_READBACK, 256, D3D12_RESOURCE_STATE_COPY_DEST);
  uint32_t* source = nullptr;
  uint32_t* result = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&source)), S_OK);
  ASSERT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&result)), S_OK);
  // The list is recorded once and closed, then run twice. The upload buffer changes between runs,
  // so the second result proves the commands were run again rather than their output reused.
  context_.list->CopyBufferRegion(readback.Get(), 0, upload.Get(), 0, 4);
  ASSERT_EQ(context_.list->Close(), S_OK);
  ID3D12CommandList* lists[] = {context_.list.Get()};
  for (uint32_t value : {11u, 22u}) {
    *source = value;
    context_.queue->ExecuteCommandLists(1, lists);
    ASSERT_EQ(context_.queue->Signal(context_.fence.Get(), ++context_.fence_value), S_OK);
    // With no event, SetEventOnCompletion blocks until the fence reaches the value, so the read
    // that follows sees the finished copy.
    ASSERT_EQ(context_.fence->SetEventOnCompletion(context_.fence_value, nullptr), S_OK);
    EXPECT_EQ(*result, value);
  }
  // Reopens the list for recording, as it was when the test began.
  ASSERT_EQ(context_.list->Reset(context_.allocator.Get(), nullptr), S_OK);
}

// A list recorded over and over from one allocator, reset each time, keeps
// one command buffer; lists recorded between resets each get their own.
TEST_F(CommandListGpuTest, AllocatorReusesItsCommandBuffersAfterEachReset) {
  // The cast relies on the context's allocator being this implementation's
  // d3d12::CommandAllocator, which exposes CommandBufferCount.
  auto* allocator = static_cast<d3d12::CommandAllocator*>(context_.allocator.Get());
  ASSERT_EQ(context_.list->Close(), S_OK);
  // 100000 reset–record–close cycles must keep a single command buffer, so each reset reuses the
  // buffer instead of adding one.
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(context_.allocator->Reset(), S_OK);
    ASSERT_EQ(context_.list->Reset(context_.allocator.Get(), nullptr), S_OK);
    ASSERT_EQ(context_.list->Close(), S_OK);
  }
  EXPECT_EQ(allocator->CommandBufferCount(), 1u);

  // A second list recorded from the same allocator before a reset needs its own buffer. After the
  // next reset, both lists record again and the count stays at 2.
  ComPtr<ID3D12GraphicsCommandList> second;
  ASSERT_EQ(context_.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, context_.allocator.Get(), nullptr,
                                               IID_PPV_ARGS(&second)),
            S_OK);
  ASSERT_EQ(second->Close(), S_OK);
  EXPECT_EQ(allocator->CommandBufferCount(), 2u);
  ASSERT_EQ(context_.allocator->Reset(), S_OK);
  ASSERT_EQ(context_.list->Reset(context_.allocator.Get(), nullptr), S_OK);
  ASSERT_EQ(second->Reset(context_.allocator.Get(), nullptr), S_OK);
  ASSERT_EQ(second->Close(), S_OK);
  EXPECT_EQ(allocator->CommandBufferCount(), 2u);

  // The reused buffer still records and runs: a clear reaches the target.
  auto target = context_.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, 4, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                       D3D12_RESOURCE_STATE_RENDER_TARGET);
  auto heap = context_.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
  context_.device->CreateRenderTargetView(target.Get(), nullptr, heap->GetCPUDescriptorHandleForHeapStart());
  const float blue[4] = {0, 0, 1, 1};
  // The list was reopened by the reset above, so this clear records into the reused buffer;
  // ReadBack then shows the clear reached the target.
  context_.list->ClearRenderTargetView(heap->GetCPUDescriptorHandleForHeapStart(), blue, 0, nullptr);
  context_.Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  EXPECT_EQ(D3d12Context::PixelAt(context_.ReadBack(target.Get(), 0), 4, 1, 1), kBlue);
}

}  // namespace
