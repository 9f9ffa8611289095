#pragma once

// A real renderer on lavapipe without a game window (off-screen swap chain
// of the guest size), with the shader cache off and the program folder in a
// temporary folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/command_line.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace test_support {

// A B8G8R8A8 render-target texture created in `state`; null when that fails.
inline Microsoft::WRL::ComPtr<ID3D12Resource> TargetTexture(gpu::D3D12Backend& r, uint32_t width, uint32_t height,
                                                            D3D12_RESOURCE_STATES state) {
  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
  const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_B8G8R8A8_UNORM, width, height, 1, 1, 1, 0,
                                                                  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  Microsoft::WRL::ComPtr<ID3D12Resource> texture;
  if (FAILED(r.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                               IID_PPV_ARGS(texture.GetAddressOf()))))
    return nullptr;
  return texture;
}

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VK_ICD_FILENAMES") == nullptr)
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    SetRawCommandLine(command_line_);
  }
  void TearDown() override {
    renderer_.reset();
    SetRawCommandLine(u"");
  }

  // Creates and starts the renderer; fails the test when Init fails.
  gpu::D3D12Backend& Start(uint32_t width = 640, uint32_t height = 480) {
    renderer_ = std::make_unique<gpu::D3D12Backend>();
    EXPECT_TRUE(renderer_->Init(width, height));
    return *renderer_;
  }

  TempDir dir_;
  ScopedEnv exe_dir_{"XBE_EXE_DIR", dir_.path().string()};
  std::u16string command_line_ = u"Zemtar --no-shader-cache";
  std::unique_ptr<gpu::D3D12Backend> renderer_;
};

}  // namespace test_support
