#pragma once

#include <directx/dxgiformat.h>
#include <vulkan/vulkan.h>

#include <cstdint>

namespace d3d12 {

// How a DXGI format is stored and which Vulkan format backs it. Typeless
// formats map to a member of their family; depth families map to the depth
// format so that views of depth resources can pick the aspect they read.
struct FormatInfo {
  DXGI_FORMAT dxgi;
  VkFormat vk;
  uint32_t block_bytes;  // bytes per texel, or per 4x4 block when compressed
  uint8_t block_size;    // 1, or 4 for BC formats
  bool depth;
  bool stencil;
};

// Null for formats the runtime does not know.
const FormatInfo* FindFormat(DXGI_FORMAT format);

VkFormat ToVkFormat(DXGI_FORMAT format);

// The Vulkan format a resource of this format is created with. Typeless
// depth-family formats used as depth-stencil become the depth format.
VkFormat ResourceVkFormat(DXGI_FORMAT format, bool depth_stencil);

// Aspect a view of this format reads or writes on an image of `image_format`.
VkImageAspectFlags ViewAspect(DXGI_FORMAT view_format, VkFormat image_format);

}  // namespace d3d12
