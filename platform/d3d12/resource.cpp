/*
 * Builds heaps and resources on Vulkan. A heap is one memory allocation, kept mapped when its type
 * is upload or readback. A resource is a VkBuffer or VkImage made from its description, then bound
 * either at an offset inside a heap or to an allocation of its own; required and preferred memory
 * flags by heap type choose the memory type. Buffers receive an address from the device. Images
 * cache views keyed by their parameters, which are freed with the resource. A resource wrapping an
 * outside image neither owns nor binds it.
 */
#include "platform/d3d12/resource.h"

#include "base/log.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace d3d12 {

// Upload and readback memory must be host-visible and coherent, so it can stay mapped with nothing
// to flush, as Unmap relies on; other heap types require nothing.
VkMemoryPropertyFlags RequiredMemoryFlags(D3D12_HEAP_TYPE type) {
  switch (type) {
    case D3D12_HEAP_TYPE_UPLOAD:
    case D3D12_HEAP_TYPE_READBACK:
      return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    default:
      return 0;
  }
}

// Wished for on top of the required flags: readback adds host caching for reads, default heaps aim
// for device-local memory, and upload adds nothing.
VkMemoryPropertyFlags PreferredMemoryFlags(D3D12_HEAP_TYPE type) {
  switch (type) {
    case D3D12_HEAP_TYPE_READBACK: return VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    case D3D12_HEAP_TYPE_UPLOAD: return 0;
    default: return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  }
}

HRESULT Heap::Create(Device* device, const D3D12_HEAP_DESC& desc, Heap** out) {
  auto* heap = new Heap(device);
  heap->desc_ = desc;
  if (heap->desc_.Alignment == 0) heap->desc_.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
  // ~0u admits every memory type, since no resource's requirements are known yet; Bind later
  // checks each placed resource against the type chosen here.
  int type = device->FindMemoryType(~0u, RequiredMemoryFlags(desc.Properties.Type),
                                    PreferredMemoryFlags(desc.Properties.Type));
  VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  allocate.allocationSize = desc.SizeInBytes;
  allocate.memoryTypeIndex = static_cast<uint32_t>(type);
  // A missing type, a zero size or a failed allocation all give E_OUTOFMEMORY; the destructor
  // skips memory that was never allocated.
  if (type < 0 || desc.SizeInBytes == 0 ||
      !VkOk(vkAllocateMemory(device->vk(), &allocate, nullptr, &heap->memory_), "allocate heap")) {
    heap->Release();
    return E_OUTOFMEMORY;
  }
  heap->memory_type_ = static_cast<uint32_t>(type);
  if (RequiredMemoryFlags(desc.Properties.Type) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* data = nullptr;
    vkMapMemory(device->vk(), heap->memory_, 0, VK_WHOLE_SIZE, 0, &data);
    heap->mapped_ = static_cast<uint8_t*>(data);
  }
  *out = heap;
  return S_OK;
}

Heap::~Heap() {
  if (memory_) vkFreeMemory(device()->vk(), memory_, nullptr);
}

VkBufferCreateInfo DescribeBuffer(uint64_t size) {
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Vulkan rejects zero-sized buffers, so a buffer with Width 0 is made 1 byte.
  info.size = std::max<uint64_t>(size, 1);
  // Every buffer gets every usage, because a D3D12 buffer's description does not say how it will
  // later be bound.
  info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
               VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
               VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
               VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  return info;
}

bool DescribeImage(const D3D12_RESOURCE_DESC& desc, VkImageCreateInfo* info) {
  const FormatInfo* format = FindFormat(desc.Format);
  if (!format) return false;
  bool depth_stencil = desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
  *info = VkImageCreateInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info->format = ResourceVkFormat(desc.Format, depth_stencil);
  info->extent = {static_cast<uint32_t>(desc.Width), desc.Height, 1};
  info->mipLevels = desc.MipLevels;
  info->arrayLayers = desc.DepthOrArraySize;
  switch (desc.Dimension) {
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
      info->imageType = VK_IMAGE_TYPE_1D;
      info->extent.height = 1;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
      info->imageType = VK_IMAGE_TYPE_2D;
      // A 2D texture that could be viewed as a cube gets cube compatibility: at least 6 layers,
      // square and single-sampled. For example, 256x256 with 6 layers qualifies, but 256x128 does
      // not.
      if (desc.DepthOrArraySize >= 6 && desc.Width == desc.Height && desc.SampleDesc.Count <= 1)
        info->flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
      break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
      info->imageType = VK_IMAGE_TYPE_3D;
      // For 3D textures DepthOrArraySize is the depth, so there is a single layer.
      info->extent.depth = desc.DepthOrArraySize;
      info->arrayLayers = 1;
      break;
    default:
      return false;
  }
  // Color images are created mutable so views may use another format than the image's; depth
  // formats stay fixed.
  if (!format->depth) info->flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  // Vulkan sample-count bits equal the counts they stand for (1, 2, 4, ...), so the count is cast
  // directly; 0 becomes 1.
  info->samples = static_cast<VkSampleCountFlagBits>(std::max(1u, desc.SampleDesc.Count));
  info->tiling = VK_IMAGE_TILING_OPTIMAL;
  info->usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Shader reads are allowed unless the description denies them.
  if (!(desc.Flags & D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE)) info->usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) info->usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (depth_stencil) info->usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS) info->usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  info->sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info->initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  return true;
}

namespace {

// A full mip chain is the bit width of the largest dimension, depth included for 3D. For example,
// 1024x512 gives bit_width(1024) = 11 levels; a size of 0 is counted as 1, giving one level.
uint32_t FullMipCount(const D3D12_RESOURCE_DESC& desc) {
  uint64_t largest = std::max<uint64_t>(desc.Width, desc.Height);
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
    largest = std::max<uint64_t>(largest, desc.DepthOrArraySize);
  return static_cast<uint32_t>(std::bit_width(std::max<uint64_t>(largest, 1)));
}

}  // namespace

HRESULT Resource::Create(Device* device, const D3D12_HEAP_PROPERTIES& heap_properties,
                         D3D12_HEAP_FLAGS heap_flags, Heap* heap, uint64_t heap_offset,
                         const D3D12_RESOURCE_DESC& desc, Resource** out) {
  auto* resource = new Resource(device);
  resource->desc_ = desc;
  resource->heap_properties_ = heap_properties;
  resource->heap_flags_ = heap_flags;
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    // A buffer always has a single subresource, whatever the description says.
    resource->desc_.MipLevels = 1;
    VkBufferCreateInfo info = DescribeBuffer(desc.Width);
    if (!VkOk(vkCreateBuffer(device->vk(), &info, nullptr, &resource->buffer_), "create buffer")) {
      resource->Release();
      return E_OUTOFMEMORY;
    }
  } else {
    // Both defaults are written into desc_, so later reads of the description see the filled-in
    // counts, and DescribeImage gets a nonzero mip count.
    if (resource->desc_.MipLevels == 0) resource->desc_.MipLevels = FullMipCount(desc);
    if (resource->desc_.SampleDesc.Count == 0) resource->desc_.SampleDesc.Count = 1;
    VkImageCreateInfo info;
    if (!DescribeImage(resource->desc_, &info)) {
      LogPrint(kLogError, "d3d12: unsupported texture (dimension %d, format %d)", desc.Dimension,
               desc.Format);
      resource->Release();
      return E_INVALIDARG;
    }
    if (!VkOk(vkCreateImage(device->vk(), &info, nullptr, &resource->image_), "create image")) {
      resource->Release();
      return E_OUTOFMEMORY;
    }
    resource->vk_format_ = info.format;
    resource->aspects_ = ViewAspect(DXGI_FORMAT_D32_FLOAT_S8X24_UINT, info.format);
    // Any format ViewAspect does not report as plain color is treated as depth, with the stencil
    // aspect added only when the DXGI format has stencil.
    if (resource->aspects_ != VK_IMAGE_ASPECT_COLOR_BIT) {
      const FormatInfo* format = FindFormat(desc.Format);
      bool stencil = format && format->stencil;
      resource->aspects_ = VK_IMAGE_ASPECT_DEPTH_BIT | (stencil ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
    }
  }
  // One binding path serves both kinds; on failure Release destroys the buffer or image already
  // created.
  HRESULT result = resource->Bind(heap_properties, heap, heap_offset);
  if (FAILED(result)) {
    resource->Release();
    return result;
  }
  *out = resource;
  return S_OK;
}

// Wraps an image owned elsewhere. No memory is bound and no heap is referenced, and the image is
// treated as color only; owns_image_ keeps the destructor from destroying it.
Resource* Resource::CreateForImage(Device* device, const D3D12_RESOURCE_DESC& desc, VkImage image) {
  auto* resource = new Resource(device);
  resource->desc_ = desc;
  resource->heap_properties_.Type = D3D12_HEAP_TYPE_DEFAULT;
  resource->image_ = image;
  resource->owns_image_ = false;
  resource->vk_format_ = ToVkFormat(desc.Format);
  resource->aspects_ = VK_IMAGE_ASPECT_COLOR_BIT;
  return resource;
}

HRESULT Resource::Bind(const D3D12_HEAP_PROPERTIES& heap_properties, Heap* heap, uint64_t heap_offset) {
  VkDevice vk = device()->vk();
  VkMemoryRequirements requirements;
  if (buffer_)
    vkGetBufferMemoryRequirements(vk, buffer_, &requirements);
  else
    vkGetImageMemoryRequirements(vk, image_, &requirements);

  VkDeviceMemory memory;
  uint64_t offset = 0;
  uint8_t* mapped_base = nullptr;
  // A placed resource must start at a multiple of its alignment, end within the heap, and accept
  // the heap's memory type. For example, a 0x20000-byte resource at offset 0x10000 in a
  // 0x20000-byte heap fails, because its end at 0x30000 lies past the heap.
  if (heap) {
    if (heap_offset % requirements.alignment != 0 ||
        heap_offset + requirements.size > heap->GetDesc().SizeInBytes ||
        !(requirements.memoryTypeBits & (1u << heap->memory_type()))) {
      LogPrint(kLogError, "d3d12: placed resource does not fit its heap at offset %llu",
               static_cast<unsigned long long>(heap_offset));
      return E_INVALIDARG;
    }
    heap_ = heap;
    // The held reference keeps the heap's memory alive until this resource's destructor releases
    // it.
    heap_->AddRef();
    memory = heap->memory();
    offset = heap_offset;
    mapped_base = heap->mapped();
  } else {
    // A committed resource gets an allocation of exactly its required size, at offset 0.
    int type = device()->FindMemoryType(requirements.memoryTypeBits, RequiredMemoryFlags(heap_properties.Type),
                                        PreferredMemoryFlags(heap_properties.Type));
    if (type < 0) {
      LogPrint(kLogError, "d3d12: no memory type for heap type %d", heap_properties.Type);
      return E_OUTOFMEMORY;
    }
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<uint32_t>(type);
    if (!VkOk(vkAllocateMemory(vk, &allocate, nullptr, &memory_), "allocate resource memory"))
      return E_OUTOFMEMORY;
    memory = memory_;
    if (RequiredMemoryFlags(heap_properties.Type) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
      void* data = nullptr;
      if (!VkOk(vkMapMemory(vk, memory_, 0, VK_WHOLE_SIZE, 0, &data), "map memory")) return E_OUTOFMEMORY;
      mapped_base = static_cast<uint8_t*>(data);
    }
  }
  if (buffer_) {
    if (!VkOk(vkBindBufferMemory(vk, buffer_, memory, offset), "bind buffer")) return E_OUTOFMEMORY;
    // Only buffers receive an address, spanning the description's Width rather than the required
    // size.
    address_ = device()->AssignAddress(this, desc_.Width);
  } else if (!VkOk(vkBindImageMemory(vk, image_, memory, offset), "bind image")) {
    return E_OUTOFMEMORY;
  }
  // Points at the resource's own bytes: for a placed resource, the heap's mapping plus its offset.
  if (mapped_base) mapped_ = mapped_base + offset;
  return S_OK;
}

Resource::~Resource() {
  // Done first, while the views, buffer and memory still exist.
  tracking_->alive = false;
  device()->TouchDescriptors();
  VkDevice vk = device()->vk();
  // Views go before the image they view.
  for (auto& [key, view] : views_) vkDestroyImageView(vk, view, nullptr);
  if (address_) device()->ReleaseAddress(address_);
  if (buffer_) vkDestroyBuffer(vk, buffer_, nullptr);
  if (image_ && owns_image_) vkDestroyImage(vk, image_, nullptr);
  if (memory_) vkFreeMemory(vk, memory_, nullptr);
  // The heap goes last, after the buffer or image bound to its memory.
  if (heap_) heap_->Release();
}

uint32_t Resource::array_layers() const {
  // A 3D texture has one layer, its DepthOrArraySize being its depth.
  return desc_.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1u : desc_.DepthOrArraySize;
}

VkExtent3D Resource::MipExtent(uint32_t mip) const {
  uint32_t depth = desc_.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? desc_.DepthOrArraySize : 1u;
  // Each dimension halves per level and floors at 1. For example, 100x60 at mip 3 gives 12x7x1.
  return {std::max(1u, static_cast<uint32_t>(desc_.Width) >> mip), std::max(1u, desc_.Height >> mip),
          std::max(1u, depth >> mip)};
}

HRESULT Resource::Map(UINT subresource, const D3D12_RANGE*, void** data) {
  // Only subresource 0 of mapped memory can be mapped; the read range is ignored, and data is set
  // to null on failure.
  if (!mapped_ || subresource != 0) {
    if (data) *data = nullptr;
    return E_INVALIDARG;
  }
  if (data) *data = mapped_;
  return S_OK;
}

// Host-visible memory is coherent and stays mapped: nothing to flush.
void Resource::Unmap(UINT, const D3D12_RANGE*) {}

HRESULT Resource::WriteToSubresource(UINT, const D3D12_BOX*, const void*, UINT, UINT) {
  NotImplemented("ID3D12Resource::WriteToSubresource");
  return E_NOTIMPL;
}

HRESULT Resource::ReadFromSubresource(void*, UINT, UINT, UINT, const D3D12_BOX*) {
  NotImplemented("ID3D12Resource::ReadFromSubresource");
  return E_NOTIMPL;
}

HRESULT Resource::GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags) {
  if (properties) *properties = heap_properties_;
  if (flags) *flags = heap_flags_;
  return S_OK;
}

VkImageView Resource::GetView(VkImageViewType type, VkFormat format, VkImageAspectFlags aspect,
                              uint32_t first_mip, uint32_t mip_count, uint32_t first_layer,
                              uint32_t layer_count) {
  if (!image_) return VK_NULL_HANDLE;
  // The key is the raw bytes of the seven parameters, so identical requests share one view.
  // Creation happens under the lock, so two threads never make two views for the same key.
  uint32_t key_words[] = {static_cast<uint32_t>(type), static_cast<uint32_t>(format), aspect,
                          first_mip, mip_count, first_layer, layer_count};
  std::string key(reinterpret_cast<const char*>(key_words), sizeof(key_words));
  std::lock_guard lock(views_mutex_);
  auto found = views_.find(key);
  if (found != views_.end()) return found->second;

  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = image_;
  info.viewType = type;
  info.format = format;
  info.subresourceRange = {aspect, first_mip, mip_count, first_layer, layer_count};
  VkImageView view = VK_NULL_HANDLE;
  // A failed creation is not cached, so the next call tries again.
  if (!VkOk(vkCreateImageView(device()->vk(), &info, nullptr, &view), "create image view"))
    return VK_NULL_HANDLE;
  views_.emplace(std::move(key), view);
  return view;
}

}  // namespace d3d12
