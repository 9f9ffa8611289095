#pragma once

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include <cstdint>

namespace d3d12 {

// Texel (or block) size of one plane of a format as copies lay it out:
// depth-stencil formats copy as a depth plane (0) and a stencil plane (1).
struct CopyElement {
  uint32_t bytes;
  uint32_t block;  // 1, or 4 for BC formats
};
bool CopyElementOf(DXGI_FORMAT format, uint32_t plane, CopyElement* element);

// Direct3D 12's GetCopyableFootprints: rows padded to 256 bytes, each
// subresource placed at a 512-byte boundary after `base_offset`. Returns
// false (and fills the outputs with ~0) for an invalid request.
bool ComputeFootprints(const D3D12_RESOURCE_DESC& desc, uint32_t first, uint32_t count, uint64_t base_offset,
                       D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* row_counts, UINT64* row_sizes,
                       UINT64* total_bytes);

}  // namespace d3d12
