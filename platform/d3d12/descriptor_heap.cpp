/*
 * Fills the records that descriptor handles point to, and builds the Vulkan samplers those records
 * use. Each Create*View and CreateSampler call writes one Descriptor directly through the handle's
 * address and then calls TouchDescriptors, so a handle is simply a pointer into a DescriptorHeap's
 * array. Image views come from Resource::GetView, using a view type, format, aspect and
 * subresource range worked out here from the D3D12 description. Samplers come from a device-wide
 * cache keyed on the raw bytes of the sampler description. A null resource produces an empty
 * record of the right kind, while buffer shader-resource and unordered-access views and descriptor
 * copies only report that they are not implemented.
 */
#include "platform/d3d12/descriptor_heap.h"

#include "platform/d3d12/format_table.h"
#include "platform/d3d12/resource.h"

#include "base/log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace d3d12 {

// The array holds at least one record even for a count of zero, although CreateDescriptorHeap
// already rejects zero.
DescriptorHeap::DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc)
    : DeviceChild(device), desc_(desc), descriptors_(new Descriptor[std::max(1u, desc.NumDescriptors)]) {}

HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** heap) {
  if (!desc || desc->NumDescriptors == 0) return E_INVALIDARG;
  return HandOut(new DescriptorHeap(this, *desc), riid, heap);
}

UINT Device::GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE) {
  // Handles are raw addresses of Descriptor records, so stepping a handle by this size moves to
  // the next array element for every heap type.
  return sizeof(Descriptor);
}

void Device::CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor d;
  d.kind = DescriptorKind::kConstantBuffer;
  uint64_t offset = 0;
  // The GPU virtual address is mapped back to the buffer that owns it and to the offset inside
  // that buffer; an unknown address or a null desc leaves a constant-buffer record with no buffer.
  Resource* buffer = desc ? FindAddress(desc->BufferLocation, &offset) : nullptr;
  if (buffer) {
    d.resource = buffer;
    d.buffer = buffer->buffer();
    d.offset = offset;
    d.range = desc->SizeInBytes;
  }
  *DescriptorAt(dest) = d;
  // Each writer in this file calls this right after storing its record.
  TouchDescriptors();
}

namespace {

// View type for an SRV dimension; also used for null views.
VkImageViewType SrvViewType(D3D12_SRV_DIMENSION dimension) {
  // Any dimension not listed here, Texture2D included, uses a 2D view type.
  switch (dimension) {
    case D3D12_SRV_DIMENSION_TEXTURE1D: return VK_IMAGE_VIEW_TYPE_1D;
    case D3D12_SRV_DIMENSION_TEXTURE1DARRAY: return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case D3D12_SRV_DIMENSION_TEXTURE2DARRAY: return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case D3D12_SRV_DIMENSION_TEXTURE3D: return VK_IMAGE_VIEW_TYPE_3D;
    case D3D12_SRV_DIMENSION_TEXTURECUBE: return VK_IMAGE_VIEW_TYPE_CUBE;
    case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY: return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default: return VK_IMAGE_VIEW_TYPE_2D;
  }
}

// Used only when no view description is given. A 2D texture with DepthOrArraySize 6 becomes
// TEXTURE2DARRAY, not a cube; a 3D texture never becomes an array, because there DepthOrArraySize
// is its depth.
D3D12_SRV_DIMENSION DefaultSrvDimension(const D3D12_RESOURCE_DESC& desc) {
  switch (desc.Dimension) {
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
      return desc.DepthOrArraySize > 1 ? D3D12_SRV_DIMENSION_TEXTURE1DARRAY : D3D12_SRV_DIMENSION_TEXTURE1D;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D: return D3D12_SRV_DIMENSION_TEXTURE3D;
    default:
      return desc.DepthOrArraySize > 1 ? D3D12_SRV_DIMENSION_TEXTURE2DARRAY : D3D12_SRV_DIMENSION_TEXTURE2D;
  }
}

// The view format: the view's own, or the resource's; depth views use the
// image's format since Vulkan cannot reinterpret depth data.
VkFormat ViewFormat(DXGI_FORMAT view_format, const Resource& resource) {
  // A view format that is UNKNOWN or missing from the table keeps the resource's own Vulkan
  // format. For example, a colour view format on a resource whose aspects are depth still returns
  // the resource's format.
  const FormatInfo* info = FindFormat(view_format);
  if (!info || view_format == DXGI_FORMAT_UNKNOWN) return resource.vk_format();
  if (info->depth || resource.aspects() != VK_IMAGE_ASPECT_COLOR_BIT) return resource.vk_format();
  return info->vk;
}

// Clamps a requested range to what is left of total. With total 10 and first 3: a count of 0 or
// UINT32_MAX gives 7, a count of 4 gives 4, and a count of 8 gives 7 because 3 + 8 passes 10.
uint32_t Remaining(uint32_t total, uint32_t first, uint32_t count) {
  // A first index at or past the end yields 1, not 0.
  if (first >= total) return 1;
  return count == UINT32_MAX || count == 0 || first + count > total ? total - first : count;
}

}  // namespace

void Device::CreateShaderResourceView(ID3D12Resource* d3d_resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
                                      D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor d;
  d.kind = DescriptorKind::kSampledImage;
  Resource* resource = AsResource(d3d_resource);
  if (!resource) {
    // A null resource gets a record with no view, only the view type taken from desc, or 2D when
    // desc is null.
    d.view_type = SrvViewType(desc ? desc->ViewDimension : D3D12_SRV_DIMENSION_TEXTURE2D);
    *DescriptorAt(dest) = d;
    TouchDescriptors();
    return;
  }
  if (resource->is_buffer()) {
    // A buffer shader-resource view is reported and left as an empty sampled-image record.
    NotImplemented("ID3D12Device::CreateShaderResourceView (buffer)");
    *DescriptorAt(dest) = d;
    TouchDescriptors();
    return;
  }
  const D3D12_RESOURCE_DESC& rd = resource->desc();
  // Without a desc, the whole resource is viewed in its own format, with every mip level and every
  // layer.
  D3D12_SRV_DIMENSION dimension = desc ? desc->ViewDimension : DefaultSrvDimension(rd);
  DXGI_FORMAT format = desc ? desc->Format : rd.Format;
  uint32_t mips = resource->mip_levels(), layers = resource->array_layers();
  uint32_t first_mip = 0, mip_count = mips, first_layer = 0, layer_count = layers;
  if (desc) {
    switch (dimension) {
      case D3D12_SRV_DIMENSION_TEXTURE1D:
      case D3D12_SRV_DIMENSION_TEXTURE2D:
      case D3D12_SRV_DIMENSION_TEXTURE3D:
      case D3D12_SRV_DIMENSION_TEXTURECUBE:
        // Texture1D/2D/3D/Cube share the MostDetailedMip, MipLevels prefix.
        first_mip = desc->Texture2D.MostDetailedMip;
        mip_count = Remaining(mips, first_mip, desc->Texture2D.MipLevels);
        // A cube uses 6 layers starting at 0, and the other single views use 1 layer; a 3D texture
        // still sees its whole depth, because depth is not an array layer in Vulkan.
        layer_count = dimension == D3D12_SRV_DIMENSION_TEXTURECUBE ? 6 : 1;
        break;
      case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
        first_mip = desc->Texture2DArray.MostDetailedMip;
        mip_count = Remaining(mips, first_mip, desc->Texture2DArray.MipLevels);
        first_layer = desc->Texture2DArray.FirstArraySlice;
        layer_count = Remaining(layers, first_layer, desc->Texture2DArray.ArraySize);
        break;
      case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
        first_mip = desc->Texture1DArray.MostDetailedMip;
        mip_count = Remaining(mips, first_mip, desc->Texture1DArray.MipLevels);
        first_layer = desc->Texture1DArray.FirstArraySlice;
        layer_count = Remaining(layers, first_layer, desc->Texture1DArray.ArraySize);
        break;
      case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
        first_mip = desc->TextureCubeArray.MostDetailedMip;
        mip_count = Remaining(mips, first_mip, desc->TextureCubeArray.MipLevels);
        first_layer = desc->TextureCubeArray.First2DArrayFace;
        // The layer count is NumCubes times 6, starting at First2DArrayFace; for example, 2 cubes
        // from face 6 cover layers 6 to 17.
        layer_count = desc->TextureCubeArray.NumCubes * 6;
        break;
      default:
        // Other dimensions, such as multisampled textures, are reported and leave an empty
        // sampled-image record.
        NotImplemented("ID3D12Device::CreateShaderResourceView (dimension)");
        *DescriptorAt(dest) = d;
        TouchDescriptors();
        return;
    }
  }
  // A non-default swizzle is only reported; the view is built without it.
  if (desc && desc->Shader4ComponentMapping != D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING)
    NotImplemented("ID3D12Device::CreateShaderResourceView (component mapping)");
  VkFormat vk_format = ViewFormat(format, *resource);
  d.view_type = SrvViewType(dimension);
  d.resource = resource;
  d.tracking = resource->tracking();
  d.format = vk_format;
  d.aspect = ViewAspect(format, resource->vk_format());
  // The record keeps only the first mip; mip_count is used only to request the view.
  d.mip = first_mip;
  d.first_layer = first_layer;
  d.layer_count = layer_count;
  d.view = resource->GetView(d.view_type, vk_format, d.aspect, first_mip, mip_count, first_layer, layer_count);
  *DescriptorAt(dest) = d;
  TouchDescriptors();
}

void Device::CreateUnorderedAccessView(ID3D12Resource* d3d_resource, ID3D12Resource*,
                                       const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
                                       D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor d;
  d.kind = DescriptorKind::kStorageImage;
  Resource* resource = AsResource(d3d_resource);
  // The second resource argument is not read. Buffer resources and null resources both leave an
  // empty storage-image record, but only the buffer case is reported.
  if (!resource || resource->is_buffer()) {
    if (resource) NotImplemented("ID3D12Device::CreateUnorderedAccessView (buffer)");
    *DescriptorAt(dest) = d;
    TouchDescriptors();
    return;
  }
  DXGI_FORMAT format = desc ? desc->Format : resource->desc().Format;
  // An unordered-access view always covers exactly one mip, and covers one layer unless the
  // dimension is an array.
  uint32_t mip = 0, first_layer = 0, layer_count = 1;
  VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
  if (desc) {
    switch (desc->ViewDimension) {
      case D3D12_UAV_DIMENSION_TEXTURE2D: mip = desc->Texture2D.MipSlice; break;
      case D3D12_UAV_DIMENSION_TEXTURE2DARRAY:
        type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        mip = desc->Texture2DArray.MipSlice;
        first_layer = desc->Texture2DArray.FirstArraySlice;
        layer_count = Remaining(resource->array_layers(), first_layer, desc->Texture2DArray.ArraySize);
        break;
      case D3D12_UAV_DIMENSION_TEXTURE3D:
        // A 3D view keeps layer range 0 to 1; its depth-slice fields are not read.
        type = VK_IMAGE_VIEW_TYPE_3D;
        mip = desc->Texture3D.MipSlice;
        break;
      default:
        NotImplemented("ID3D12Device::CreateUnorderedAccessView (dimension)");
        *DescriptorAt(dest) = d;
        TouchDescriptors();
        return;
    }
  } else if (resource->desc().Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D) {
    type = VK_IMAGE_VIEW_TYPE_3D;
  }
  d.view_type = type;
  d.resource = resource;
  d.tracking = resource->tracking();
  d.format = ViewFormat(format, *resource);
  // Storage views always use the colour aspect.
  d.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  d.mip = mip;
  d.first_layer = first_layer;
  d.layer_count = layer_count;
  d.view = resource->GetView(type, d.format, d.aspect, mip, 1, first_layer, layer_count);
  *DescriptorAt(dest) = d;
  TouchDescriptors();
}

void Device::CreateRenderTargetView(ID3D12Resource* d3d_resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor d;
  d.kind = DescriptorKind::kRenderTarget;
  Resource* resource = AsResource(d3d_resource);
  // Null and buffer resources leave an empty render-target record.
  if (!resource || resource->is_buffer()) {
    *DescriptorAt(dest) = d;
    TouchDescriptors();
    return;
  }
  uint32_t mip = 0, layer = 0;
  if (desc) {
    // Only MipSlice and FirstArraySlice are read; Texture3D's slice fields are not, and unknown
    // dimensions keep mip 0, layer 0.
    switch (desc->ViewDimension) {
      case D3D12_RTV_DIMENSION_TEXTURE2D: mip = desc->Texture2D.MipSlice; break;
      case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
        mip = desc->Texture2DArray.MipSlice;
        layer = desc->Texture2DArray.FirstArraySlice;
        break;
      case D3D12_RTV_DIMENSION_TEXTURE3D:
        mip = desc->Texture3D.MipSlice;
        break;
      default: break;
    }
  }
  d.resource = resource;
  d.format = ViewFormat(desc ? desc->Format : resource->desc().Format, *resource);
  d.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
  d.mip = mip;
  d.first_layer = layer;
  // The view is always 2D with one mip and one layer, so an array render target addresses
  // FirstArraySlice alone.
  d.view = resource->GetView(VK_IMAGE_VIEW_TYPE_2D, d.format, d.aspect, mip, 1, layer, 1);
  *DescriptorAt(dest) = d;
  TouchDescriptors();
}

void Device::CreateDepthStencilView(ID3D12Resource* d3d_resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
                                    D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor d;
  d.kind = DescriptorKind::kDepthStencil;
  Resource* resource = AsResource(d3d_resource);
  if (!resource || resource->is_buffer()) {
    *DescriptorAt(dest) = d;
    TouchDescriptors();
    return;
  }
  uint32_t mip = 0, layer = 0;
  // Only the Texture2D and Texture2DArray dimensions change the defaults; any other dimension
  // views mip 0, layer 0.
  if (desc && desc->ViewDimension == D3D12_DSV_DIMENSION_TEXTURE2D) mip = desc->Texture2D.MipSlice;
  if (desc && desc->ViewDimension == D3D12_DSV_DIMENSION_TEXTURE2DARRAY) {
    mip = desc->Texture2DArray.MipSlice;
    layer = desc->Texture2DArray.FirstArraySlice;
  }
  d.resource = resource;
  // The description's format is not used: the view takes the resource's format and all of its
  // aspects, depth and stencil together.
  d.format = resource->vk_format();
  d.aspect = resource->aspects();
  d.mip = mip;
  d.first_layer = layer;
  d.view = resource->GetView(VK_IMAGE_VIEW_TYPE_2D, d.format, d.aspect, mip, 1, layer, 1);
  *DescriptorAt(dest) = d;
  TouchDescriptors();
}

void Device::CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) {
  Descriptor d;
  d.kind = DescriptorKind::kSampler;
  // A null desc leaves a sampler record with a null sampler.
  if (desc) d.sampler = GetSampler(*desc);
  *DescriptorAt(dest) = d;
  TouchDescriptors();
}

void Device::CopyDescriptors(UINT, const D3D12_CPU_DESCRIPTOR_HANDLE*, const UINT*, UINT,
                             const D3D12_CPU_DESCRIPTOR_HANDLE*, const UINT*, D3D12_DESCRIPTOR_HEAP_TYPE) {
  // Only reported; no records are copied.
  NotImplemented("ID3D12Device::CopyDescriptors");
}

void Device::CopyDescriptorsSimple(UINT, D3D12_CPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE,
                                   D3D12_DESCRIPTOR_HEAP_TYPE) {
  // Only reported; no records are copied.
  NotImplemented("ID3D12Device::CopyDescriptorsSimple");
}

namespace {

// Any nonzero 2-bit field at shift means linear. For example, D3D12_FILTER_MIN_MAG_MIP_LINEAR read
// at D3D12_MAG_FILTER_SHIFT gives 1, which is VK_FILTER_LINEAR.
VkFilter MinMagFilter(D3D12_FILTER filter, int shift) {
  return ((filter >> shift) & 3) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

// WRAP, and any value not listed, becomes repeat.
VkSamplerAddressMode AddressMode(D3D12_TEXTURE_ADDRESS_MODE mode) {
  switch (mode) {
    case D3D12_TEXTURE_ADDRESS_MODE_MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case D3D12_TEXTURE_ADDRESS_MODE_CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case D3D12_TEXTURE_ADDRESS_MODE_BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
  }
}

// D3D12_COMPARISON_FUNC is VkCompareOp plus one.
VkCompareOp CompareOp(D3D12_COMPARISON_FUNC func) {
  // For example, D3D12_COMPARISON_FUNC_LESS (2) becomes VK_COMPARE_OP_LESS (1); values outside
  // NEVER..ALWAYS, including 0, become VK_COMPARE_OP_NEVER.
  return func >= D3D12_COMPARISON_FUNC_NEVER && func <= D3D12_COMPARISON_FUNC_ALWAYS
             ? static_cast<VkCompareOp>(func - 1)
             : VK_COMPARE_OP_NEVER;
}

// Only opaque black and opaque white are mapped explicitly; every other value gives transparent
// black.
VkBorderColor StaticBorder(D3D12_STATIC_BORDER_COLOR color) {
  switch (color) {
    case D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    case D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    default: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  }
}

}  // namespace

VkSampler Device::GetSampler(const D3D12_SAMPLER_DESC& desc) {
  // The key is the description's raw bytes, so only byte-identical descriptions share a sampler;
  // for example, a MipLODBias of -0.0 and one of 0.0 make different keys.
  std::string key(reinterpret_cast<const char*>(&desc), sizeof(desc));
  // The lock stays held while a missing sampler is created, so concurrent requests for the same
  // description create it only once. Cached samplers live until the device is destroyed.
  std::lock_guard lock(samplers_mutex_);
  auto found = samplers_.find(key);
  if (found != samplers_.end()) return found->second;

  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = MinMagFilter(desc.Filter, D3D12_MAG_FILTER_SHIFT);
  info.minFilter = MinMagFilter(desc.Filter, D3D12_MIN_FILTER_SHIFT);
  info.mipmapMode = ((desc.Filter >> D3D12_MIP_FILTER_SHIFT) & 3) ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                  : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = AddressMode(desc.AddressU);
  info.addressModeV = AddressMode(desc.AddressV);
  info.addressModeW = AddressMode(desc.AddressW);
  // The bias is clamped to the range -16 to 15.99.
  info.mipLodBias = std::clamp(desc.MipLODBias, -16.0f, 15.99f);
  // Anisotropy forces linear min, mag and mip filtering. MaxAnisotropy is clamped between 1 and
  // the device limit, so 16 on a device whose limit is 8 gives 8.
  if (desc.Filter & D3D12_ANISOTROPIC_FILTERING_BIT) {
    info.magFilter = info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.anisotropyEnable = VK_TRUE;
    info.maxAnisotropy = std::clamp<float>(static_cast<float>(desc.MaxAnisotropy), 1.0f,
                                           limits().maxSamplerAnisotropy);
  }
  // Comparison is enabled only when the reduction field equals COMPARISON; compareOp is still
  // filled in, but Vulkan ignores it while compareEnable is off.
  bool comparison = ((desc.Filter >> D3D12_FILTER_REDUCTION_TYPE_SHIFT) & 3) ==
                    D3D12_FILTER_REDUCTION_TYPE_COMPARISON;
  info.compareEnable = comparison;
  info.compareOp = CompareOp(desc.ComparisonFunc);
  info.minLod = desc.MinLOD;
  // MaxLOD is capped at 1000, so D3D12_FLOAT32_MAX, used to mean no limit, becomes 1000.
  info.maxLod = std::min(desc.MaxLOD, 1000.0f);
  const float* border = desc.BorderColor;
  VkSamplerCustomBorderColorCreateInfoEXT custom{VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT};
  // Exact matches with the three built-in colours use them directly and need no extension.
  if (border[0] == 0 && border[1] == 0 && border[2] == 0 && border[3] == 0) {
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  } else if (border[0] == 0 && border[1] == 0 && border[2] == 0 && border[3] == 1) {
    info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
  } else if (border[0] == 1 && border[1] == 1 && border[2] == 1 && border[3] == 1) {
    info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  } else if (custom_border_color_) {
    info.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
    for (int i = 0; i < 4; ++i) custom.customBorderColor.float32[i] = border[i];
    info.pNext = &custom;
  } else {
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  }
  VkSampler sampler = VK_NULL_HANDLE;
  VkOk(vkCreateSampler(device_, &info, nullptr, &sampler), "create sampler");
  samplers_.emplace(std::move(key), sampler);
  return sampler;
}

VkSampler Device::GetStaticSampler(const D3D12_STATIC_SAMPLER_DESC& s) {
  // Rebuilds a dynamic description, so static samplers share the same cache as descriptor-heap
  // samplers.
  D3D12_SAMPLER_DESC desc{};
  desc.Filter = s.Filter;
  desc.AddressU = s.AddressU;
  desc.AddressV = s.AddressV;
  desc.AddressW = s.AddressW;
  desc.MipLODBias = s.MipLODBias;
  desc.MaxAnisotropy = s.MaxAnisotropy;
  desc.ComparisonFunc = s.ComparisonFunc;
  VkBorderColor border = StaticBorder(s.BorderColor);
  // Turns the border enum into float RGBA: opaque black becomes (0,0,0,1), opaque white becomes
  // (1,1,1,1), and anything else stays all zero, so GetSampler's exact matches choose the same
  // built-in colour.
  if (border != VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK) {
    desc.BorderColor[3] = 1;
    if (border == VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE) desc.BorderColor[0] = desc.BorderColor[1] = desc.BorderColor[2] = 1;
  }
  desc.MinLOD = s.MinLOD;
  desc.MaxLOD = s.MaxLOD;
  return GetSampler(desc);
}

}  // namespace d3d12
