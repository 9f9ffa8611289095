/*
 * Computes Direct3D 12 copy layouts for buffers and textures. CopyElementOf gives each plane's
 * element size and block size. ComputeFootprints walks the requested subresources in order and
 * decodes each index into mip and plane. For each one it works out the rows, row size and pitch,
 * and the aligned offset. It also tracks where the last one ends. Device::GetCopyableFootprints
 * forwards to it.
 */
#include "platform/d3d12/footprints.h"

#include "platform/d3d12/device.h"
#include "platform/d3d12/format_table.h"

#include <algorithm>
#include <bit>

namespace d3d12 {

bool CopyElementOf(DXGI_FORMAT format, uint32_t plane, CopyElement* element) {
  const FormatInfo* info = FindFormat(format);
  if (!info) return false;
  // Depth-stencil formats have two planes: depth copies as 4-byte elements and stencil as 1-byte;
  // any plane above 1 returns false.
  if (info->depth && info->stencil) {
    *element = plane == 0 ? CopyElement{4, 1} : CopyElement{1, 1};
    return plane <= 1;
  }
  if (plane != 0) return false;
  *element = {info->block_bytes, info->block_size};
  return true;
}

namespace {

// Rounds up to a multiple: AlignUp(300, 256) = 512, AlignUp(512, 256) = 512.
uint64_t AlignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

void Invalidate(uint32_t count, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* row_counts,
                UINT64* row_sizes, UINT64* total_bytes) {
  for (uint32_t i = 0; i < count; ++i) {
    // Every requested output is set to all ones, so a caller can tell a failed request from a real
    // layout.
    if (layouts) layouts[i] = {UINT64_MAX, {DXGI_FORMAT_UNKNOWN, UINT_MAX, UINT_MAX, UINT_MAX, UINT_MAX}};
    if (row_counts) row_counts[i] = UINT_MAX;
    if (row_sizes) row_sizes[i] = UINT64_MAX;
  }
  if (total_bytes) *total_bytes = UINT64_MAX;
}

}  // namespace

bool ComputeFootprints(const D3D12_RESOURCE_DESC& desc, uint32_t first, uint32_t count, uint64_t base_offset,
                       D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* row_counts, UINT64* row_sizes,
                       UINT64* total_bytes) {
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    // A buffer has exactly one subresource, so only first 0 with count 1 is accepted.
    if (first != 0 || count != 1) {
      Invalidate(count, layouts, row_counts, row_sizes, total_bytes);
      return false;
    }
    // The row pitch is Width rounded up to the pitch alignment, for example 1000 becomes 1024,
    // while total_bytes stays the unpadded Width.
    if (layouts)
      layouts[0] = {base_offset, {DXGI_FORMAT_UNKNOWN, static_cast<UINT>(desc.Width), 1, 1,
                                  static_cast<UINT>(AlignUp(desc.Width, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT))}};
    if (row_counts) row_counts[0] = 1;
    if (row_sizes) row_sizes[0] = desc.Width;
    if (total_bytes) *total_bytes = desc.Width;
    return true;
  }

  uint32_t mips = desc.MipLevels;
  // MipLevels 0 means a full chain: 1024x512 gives bit_width(1024) = 11 levels.
  if (mips == 0) mips = static_cast<uint32_t>(std::bit_width(std::max<uint64_t>({desc.Width, desc.Height, 1})));
  bool volume = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  // A volume texture has one layer; DepthOrArraySize is then its depth, halved per mip below.
  uint32_t layers = volume ? 1 : desc.DepthOrArraySize;
  const FormatInfo* info = FindFormat(desc.Format);
  uint32_t planes = info && info->depth && info->stencil ? 2 : 1;
  // The subresource count is mips * layers * planes, computed in 64 bits; for example 10 mips, 6
  // layers and 2 planes give 120 valid indices.
  if (!info || count == 0 || uint64_t{first} + count > uint64_t{mips} * layers * planes) {
    Invalidate(count, layouts, row_counts, row_sizes, total_bytes);
    return false;
  }

  uint64_t offset = base_offset;
  uint64_t end = base_offset;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t subresource = first + i;
    // Mip varies fastest, then layer, then plane: index = mip + layer * mips + plane * mips *
    // layers.
    uint32_t mip = subresource % mips;
    uint32_t plane = subresource / (mips * layers);
    CopyElement element;
    // The range check keeps plane at 0, or at 1 only for depth-stencil formats, so this call
    // always fills element.
    CopyElementOf(desc.Format, plane, &element);
    uint32_t width = std::max<uint32_t>(1, static_cast<uint32_t>(desc.Width >> mip));
    uint32_t height = std::max<uint32_t>(1, desc.Height >> mip);
    uint32_t depth = volume ? std::max<uint32_t>(1, desc.DepthOrArraySize >> mip) : 1;
    // Block-compressed footprints cover whole blocks.
    width = static_cast<uint32_t>(AlignUp(width, element.block));
    height = static_cast<uint32_t>(AlignUp(height, element.block));
    // For a BC format at 10x10, width and height round up to 12, giving 3 block rows of 3 blocks
    // each.
    uint32_t rows = height / element.block;
    uint64_t row_size = uint64_t{width / element.block} * element.bytes;
    // For a 100-texel-wide 4-byte format, row_size is 400 and the pitch 512.
    uint64_t pitch = AlignUp(row_size, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
    offset = AlignUp(offset, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
    DXGI_FORMAT format = desc.Format;
    // The depth plane is reported as R32_TYPELESS and the stencil plane as R8_TYPELESS.
    if (planes == 2) format = plane == 0 ? DXGI_FORMAT_R32_TYPELESS : DXGI_FORMAT_R8_TYPELESS;
    if (layouts) layouts[i] = {offset, {format, width, height, depth, static_cast<UINT>(pitch)}};
    if (row_counts) row_counts[i] = rows;
    if (row_sizes) row_sizes[i] = row_size;
    // The last row of the last slice needs no padding.
    end = offset + pitch * (uint64_t{rows} * depth - 1) + row_size;
    // The next subresource starts after the full padded size: with pitch 512, 4 rows and offset 0,
    // end is 1936 but offset moves to 2048, then aligns to 512.
    offset += pitch * rows * depth;
  }
  // The total runs from base_offset to the last byte of the last row, leaving out trailing
  // padding.
  if (total_bytes) *total_bytes = end - base_offset;
  return true;
}

void Device::GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count, UINT64 base_offset,
                                   D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* row_counts,
                                   UINT64* row_sizes, UINT64* total_bytes) {
  // A null description leaves every output untouched.
  if (!desc) return;
  ComputeFootprints(*desc, first, count, base_offset, layouts, row_counts, row_sizes, total_bytes);
}

}  // namespace d3d12
