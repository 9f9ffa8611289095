/*
 * Renders one ImGui window through the DirectX 12 back end into a 128x96 off-screen target and
 * reads the pixels back to check the title bar, the body, the background and the text. ImGui
 * frames are built first; the command list then clears the target, binds it and the shader-visible
 * heap the back end was given, records the draw data, and moves the target to a copy source for
 * ReadBack.
 */
#include "tests/support/d3d12_context.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_dx12.h>

namespace {

using test_support::ComPtr;
using test_support::D3d12Context;

constexpr uint32_t kWidth = 128, kHeight = 96;

TEST(ImguiDx12GpuTest, BackEndDrawsAWindowIntoARenderTarget) {
  D3d12Context context;
  std::string error;
  ASSERT_TRUE(context.Init(&error)) << error;
  auto target = context.CreateTexture(DXGI_FORMAT_B8G8R8A8_UNORM, kWidth, kHeight,
                                      D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET, D3D12_RESOURCE_STATE_RENDER_TARGET);
  auto rtv_heap = context.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
  auto rtv = rtv_heap->GetCPUDescriptorHandleForHeapStart();
  context.device->CreateRenderTargetView(target.Get(), nullptr, rtv);
  // Shader-visible, because the back end gets its font texture's descriptor handles at the start
  // of this heap and the draw samples from it; the same heap is bound with SetDescriptorHeaps
  // before rendering.
  auto overlay_heap = context.CreateHeap(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 64, true);

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(kWidth, kHeight);
  io.DeltaTime = 1.0f / 60;
  // No ini file, so the test neither reads nor writes saved window positions.
  io.IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplDX12_Init(context.device.Get(), 3, DXGI_FORMAT_B8G8R8A8_UNORM, overlay_heap.Get(),
                                  overlay_heap->GetCPUDescriptorHandleForHeapStart(),
                                  overlay_heap->GetGPUDescriptorHandleForHeapStart()));
  // A new window shows from its second frame on.
  for (int frame = 0; frame < 2; ++frame) {
    ImGui_ImplDX12_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(8, 8));
    ImGui::SetNextWindowSize(ImVec2(80, 60));
    ImGui::Begin("Overlay");
    ImGui::Text("frame");
    ImGui::End();
    ImGui::Render();
  }
  ASSERT_GT(ImGui::GetDrawData()->TotalIdxCount, 0);

  const float black[4] = {0, 0, 0, 1};
  context.list->ClearRenderTargetView(rtv, black, 0, nullptr);
  context.list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  ID3D12DescriptorHeap* heaps[] = {overlay_heap.Get()};
  context.list->SetDescriptorHeaps(1, heaps);
  ImGui_ImplDX12_RenderDrawData(ImGui::GetDrawData(), context.list.Get());
  context.Transition(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
  auto pixels = context.ReadBack(target.Get(), 0);

  // In a B8G8R8A8 pixel read as a 32-bit value, shift 0 picks blue, 8 green and 16 red.
  auto channel = [](uint32_t pixel, int shift) { return static_cast<int>(pixel >> shift & 0xFF); };
  // The title bar is blue, the body a dark translucent grey, outside black.
  uint32_t title = D3d12Context::PixelAt(pixels, kWidth, 70, 12);
  EXPECT_GT(channel(title, 0), channel(title, 16) + 30) << std::hex << title;
  uint32_t body = D3d12Context::PixelAt(pixels, kWidth, 70, 55);
  EXPECT_GT(channel(body, 16), 0) << std::hex << body;
  EXPECT_LT(channel(body, 16), 40) << std::hex << body;
  // (110, 80) lies outside the window placed at (8, 8) with size 80x60, so it keeps the opaque
  // black clear colour.
  EXPECT_EQ(D3d12Context::PixelAt(pixels, kWidth, 110, 80), 0xFF000000u);
  // The text is drawn from the font texture: light pixels in its row.
  int light = 0;
  for (uint32_t y = 28; y < 44; ++y)
    for (uint32_t x = 10; x < 60; ++x) light += channel(D3d12Context::PixelAt(pixels, kWidth, x, y), 8) > 60;
  EXPECT_GT(light, 10);

  ImGui_ImplDX12_Shutdown();
  ImGui::DestroyContext();
}

}  // namespace
