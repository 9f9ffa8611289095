/*
 * Copies rectangles of copy units (texels, or 4x4 blocks for compressed formats) from one guest
 * surface to another directly in guest memory. Describe turns each surface header into a
 * UnitSurface: unit size, a grid of columns and rows, swizzle masks and a pointer to the whole
 * guest extent, checked up front. CopyRectsOnCpu requires both sides to agree on layout kind and
 * unit size, then reads each rectangle and optional destination point from guest memory. It
 * converts texel coordinates to block coordinates when needed, clips against both grids and moves
 * one unit at a time through Offset, marking the destination written after the last pass.
 */
#include "gpu/d3d12/rect_copy_cpu.h"

#include <algorithm>
#include <cstring>

#include "gpu/d3d12/texel_decode.h"
#include "gpu/d3d12/texture_format.h"
#include "gpu/d3d12/write_versions.h"
#include "kernel/guest_access.h"

namespace gpu {
namespace {

// One side of the copy, in copy units (texels or 4x4 blocks).
struct UnitSurface {
  TextureDesc desc;
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t unit = 0;  // bytes
  bool blocks = false;
  SwizzleMasks masks;
  uint8_t* memory = nullptr;
  uint64_t bytes = 0;

  // Three layouts: blocks are packed row after row with no pitch; linear texels use desc.pitch per
  // row; otherwise the column and row bits are spread into masks.x and masks.y and ORed into a
  // unit index. Example, linear with pitch 256 and unit 4: (3, 2) gives 2*256 + 3*4 = 524.
  uint64_t Offset(uint32_t column, uint32_t row) const {
    if (blocks) return (uint64_t{row} * columns + column) * unit;
    if (desc.linear) return uint64_t{row} * desc.pitch + uint64_t{column} * unit;
    return uint64_t{DepositBits(column, masks.x) | DepositBits(row, masks.y)} * unit;
  }
};

bool Describe(uint32_t header, UnitSurface& out) {
  if (!DecodeTextureDesc(header, out.desc)) return false;
  const FormatInfo& info = GetFormatInfo(out.desc.format);
  out.blocks = info.compressed != 0;
  if (out.blocks) {
    // For compressed formats info.bits is taken as the block's byte size as it stands, with no
    // division by 8. Ten texels wide gives (10+3)/4 = 3 block columns.
    out.unit = info.bits;
    out.columns = (out.desc.width + 3) / 4;
    out.rows = (out.desc.height + 3) / 4;
  } else {
    out.unit = info.bits / 8u;
    out.columns = out.desc.width;
    out.rows = out.desc.height;
    // Only swizzled texel surfaces need masks; Offset never reads them for blocks or linear rows.
    if (!out.desc.linear) out.masks = MakeSwizzleMasks(out.desc.width, out.desc.height, 1);
  }
  // A format under 8 bits per texel yields unit 0 and is refused here; the column and row checks
  // also keep the columns - 1 and rows - 1 below from wrapping.
  if (out.unit == 0 || out.columns == 0 || out.rows == 0) return false;
  // The furthest byte any unit of the surface lies at; guest headers are the
  // guest's, so the whole extent must be guest memory before anything moves.
  out.bytes = out.Offset(out.columns - 1, out.rows - 1) + out.unit;
  out.memory = kernel::GuestRange(out.desc.address, out.bytes);
  return out.memory != nullptr;
}

// Rounds toward minus infinity (5 gives 1, -5 gives -2), while CeilDiv4 rounds toward plus
// infinity (5 gives 2, -5 gives -1), so a converted rectangle covers every block any of its texels
// touches.
int32_t FloorDiv4(int32_t v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }
int32_t CeilDiv4(int32_t v) { return v >= 0 ? (v + 3) / 4 : -((-v) / 4); }

}  // namespace

bool CopyRectsOnCpu(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count, uint32_t rects,
                    uint32_t points) {
  UnitSurface from;
  UnitSurface to;
  if (!Describe(source.surface, from) || !Describe(destination.surface, to)) return false;
  if (from.blocks != to.blocks) return false;
  // Block copies need the same format on both sides and at least 8 bytes per block; texel copies
  // need equal unit sizes and a format of at least 8 bits.
  if (from.blocks) {
    if (from.desc.format != to.desc.format || from.unit < 8) return false;
  } else if (from.unit != to.unit || GetFormatInfo(from.desc.format).bits < 8) {
    return false;
  }

  // With no rectangle list, a single pass copies the whole source onto the destination at the same
  // position, and points is ignored.
  const bool whole = rects == 0 || count == 0;
  const uint32_t passes = whole ? 1 : count;
  // Records are 16 bytes per rectangle and 8 per point; both tables are checked once here so the
  // per-pass reads below stay inside guest memory.
  if (!whole && !kernel::IsGuestRange(rects, uint64_t{count} * 16)) return false;
  if (!whole && points != 0 && !kernel::IsGuestRange(points, uint64_t{count} * 8)) return false;

  for (uint32_t i = 0; i < passes; ++i) {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (whole) {
      // Block surfaces start from texel width and height because the block conversion below turns
      // them into block counts: width 10 becomes right = 3, matching columns.
      right = static_cast<int32_t>(from.blocks ? from.desc.width : from.columns);
      bottom = static_cast<int32_t>(from.blocks ? from.desc.height : from.rows);
    } else {
      left = static_cast<int32_t>(kernel::ReadGuestU32(rects + 16 * i));
      top = static_cast<int32_t>(kernel::ReadGuestU32(rects + 16 * i + 4));
      right = static_cast<int32_t>(kernel::ReadGuestU32(rects + 16 * i + 8));
      bottom = static_cast<int32_t>(kernel::ReadGuestU32(rects + 16 * i + 12));
    }
    int32_t x = left;
    int32_t y = top;
    if (!whole && points != 0) {
      x = static_cast<int32_t>(kernel::ReadGuestU32(points + 8 * i));
      y = static_cast<int32_t>(kernel::ReadGuestU32(points + 8 * i + 4));
    }
    if (from.blocks) {
      left = FloorDiv4(left);
      top = FloorDiv4(top);
      right = CeilDiv4(right);
      bottom = CeilDiv4(bottom);
      x = FloorDiv4(x);
      y = FloorDiv4(y);
    }
    // Clipping uses the source grid, while destination positions are taken from the unclipped top
    // and left. Example: top = -2 and y = 0 sends source row 0 to destination row 2.
    const int64_t row_begin = std::max<int64_t>(0, top);
    const int64_t row_end = std::min<int64_t>(from.rows, bottom);
    const int64_t column_begin = std::max<int64_t>(0, left);
    const int64_t column_end = std::min<int64_t>(from.columns, right);
    for (int64_t row = row_begin; row < row_end; ++row) {
      const int64_t to_row = y + (row - top);
      if (to_row < 0 || to_row >= to.rows) continue;
      for (int64_t column = column_begin; column < column_end; ++column) {
        const int64_t to_column = x + (column - left);
        if (to_column < 0 || to_column >= to.columns) continue;
        // memmove keeps a single unit correct when source and destination are the same memory.
        std::memmove(to.memory + to.Offset(static_cast<uint32_t>(to_column), static_cast<uint32_t>(to_row)),
                     from.memory + from.Offset(static_cast<uint32_t>(column), static_cast<uint32_t>(row)), from.unit);
      }
    }
  }
  // The destination is stamped even when every unit was clipped away.
  MarkWritten(destination.surface);
  return true;
}

}  // namespace gpu
