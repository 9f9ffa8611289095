/*
 * Checks d3d12::ComputeFootprints against hand-worked Direct3D copy layouts. Each case builds a
 * description with Texture, asks for subresources 0 through the one under test, and compares only
 * that last entry and the total. The second test covers a buffer, laid out as one row of its byte
 * width, and a range past the last subresource, which must fail with the total set to UINT64_MAX.
 */
#include "platform/d3d12/footprints.h"

#include <gtest/gtest.h>

namespace {

// Sets only the fields a layout depends on, plus one sample; Layout, Flags and Alignment stay
// zero.
D3D12_RESOURCE_DESC Texture(DXGI_FORMAT format, uint64_t width, uint32_t height, uint16_t depth_or_layers,
                            uint16_t mips, D3D12_RESOURCE_DIMENSION dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D) {
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = dimension;
  desc.Width = width;
  desc.Height = height;
  desc.DepthOrArraySize = depth_or_layers;
  desc.MipLevels = mips;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  return desc;
}

TEST(FootprintsTest, FollowsDirect3DPitchAndPlacementRules) {
  struct Case {
    const char* name;
    D3D12_RESOURCE_DESC desc;
    uint32_t subresource;
    uint64_t base;
    uint64_t offset;
    uint32_t width, height, depth, pitch, rows;
    uint64_t row_size;
  };
  // Worked numbers: 100 RGBA texels are 400 bytes, padded to the next multiple of 256 for a 512
  // pitch; BC1 at 10x10 pads to 12x12, three rows of 4x4 blocks, each row 3 blocks of 8 bytes =
  // 24; for BC7 mip 2, mip 0 ends at 256*3+64 = 832, mip 1 starts at the 512 boundary 1024 and
  // ends at 1312, so mip 2 starts at 1536.
  const Case cases[] = {
      {"rgba 100x100", Texture(DXGI_FORMAT_R8G8B8A8_UNORM, 100, 100, 1, 1), 0, 0, 0, 100, 100, 1, 512, 100, 400},
      {"rgba exact pitch", Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 64, 2, 1, 1), 0, 0, 0, 64, 2, 1, 256, 2, 256},
      {"bc1 10x10 pads to blocks", Texture(DXGI_FORMAT_BC1_UNORM, 10, 10, 1, 1), 0, 0, 0, 12, 12, 1, 256, 3, 24},
      {"bc7 mip 2 of 16x16", Texture(DXGI_FORMAT_BC7_UNORM, 16, 16, 1, 3), 2, 0, 1536, 4, 4, 1, 256, 1, 16},
      {"base offset aligned", Texture(DXGI_FORMAT_R32_FLOAT, 3, 3, 1, 1), 0, 100, 512, 3, 3, 1, 256, 3, 12},
      {"volume slice count", Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 8, 8, 4, 1, D3D12_RESOURCE_DIMENSION_TEXTURE3D), 0,
       0, 0, 8, 8, 4, 256, 8, 32},
      {"second array layer", Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 8, 8, 6, 2), 2, 0, 3072, 8, 8, 1, 256, 8, 32},
  };
  for (const Case& c : cases) {
    // Earlier subresources are laid out too because they set the tested one's offset: subresource
    // 2 of the array case is mip 0 of layer 1, and layer 0's two mips end at 2832, hence 3072.
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts(c.subresource + 1);
    std::vector<UINT> rows(c.subresource + 1);
    std::vector<UINT64> sizes(c.subresource + 1);
    UINT64 total = 0;
    ASSERT_TRUE(d3d12::ComputeFootprints(c.desc, 0, c.subresource + 1, c.base, layouts.data(), rows.data(),
                                         sizes.data(), &total))
        << c.name;
    const auto& f = layouts[c.subresource];
    // Offsets are absolute: with base 100 the first rounds up to 512, and the total, counted from
    // base, includes the 412 bytes in between.
    EXPECT_EQ(f.Offset, c.offset) << c.name;
    EXPECT_EQ(f.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT, 0u) << c.name;
    EXPECT_EQ(f.Footprint.Width, c.width) << c.name;
    EXPECT_EQ(f.Footprint.Height, c.height) << c.name;
    EXPECT_EQ(f.Footprint.Depth, c.depth) << c.name;
    EXPECT_EQ(f.Footprint.RowPitch, c.pitch) << c.name;
    EXPECT_EQ(rows[c.subresource], c.rows) << c.name;
    EXPECT_EQ(sizes[c.subresource], c.row_size) << c.name;
    // The last row is not padded.
    EXPECT_EQ(total, f.Offset - c.base + uint64_t(c.pitch) * (c.rows * c.depth - 1) + c.row_size) << c.name;
  }
}

TEST(FootprintsTest, BufferIsOneRowAndBadRangesAreRejected) {
  D3D12_RESOURCE_DESC buffer{};
  buffer.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  buffer.Width = 1000;
  buffer.Height = 1;
  buffer.DepthOrArraySize = 1;
  buffer.MipLevels = 1;
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout;
  UINT rows = 0;
  UINT64 size = 0, total = 0;
  ASSERT_TRUE(d3d12::ComputeFootprints(buffer, 0, 1, 0, &layout, &rows, &size, &total));
  EXPECT_EQ(layout.Footprint.Width, 1000u);
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(total, 1000u);

  // A refused range still fills all `count` entries, as Direct3D does: the
  // arrays must hold them.
  D3D12_RESOURCE_DESC texture = Texture(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 1, 2);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT two_layouts[2];
  UINT two_rows[2];
  UINT64 two_sizes[2];
  // Subresources 1 and 2 are asked of a texture that has only 0 and 1, so the range runs one past
  // the end.
  EXPECT_FALSE(d3d12::ComputeFootprints(texture, 1, 2, 0, two_layouts, two_rows, two_sizes, &total));
  EXPECT_EQ(total, UINT64_MAX);
}

}  // namespace
