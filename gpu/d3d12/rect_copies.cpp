// Guest rectangle copies between surfaces: a GPU copy between two drawn
// targets, a filtered blit when sizes or formats differ, or a copy in guest
// memory followed by an upload of the destination's target.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "base/log.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/frame_capture.h"
#include "gpu/d3d12/rect_copy_cpu.h"
#include "gpu/d3d12/renderer_perf.h"
#include "kernel/guest_access.h"

namespace gpu {
namespace {

// Counts CPU copy failures; only the first eight are logged.
std::atomic<uint32_t> cpu_copy_failures{0};

// Clamps before the cast, because converting an out-of-range double to int64 is undefined. NaN and
// anything at or below -9e18 give 0, while 1e19 gives 9e18.
int64_t Truncate(double v) {
  if (!(v > -9e18)) return 0;  // also NaN
  if (v > 9e18) return static_cast<int64_t>(9e18);
  return static_cast<int64_t>(v);
}

}  // namespace

void D3D12Backend::CopyRects(const SurfaceDesc& source, const SurfaceDesc& destination, uint32_t count,
                             uint32_t rects, uint32_t points, float scale_x, float scale_y) {
  PerfScope timing(&RendererCounters().copy_ms);
  RenderTarget* from = FindRenderTarget(source);
  TraceLine(*this, "copy %08X %s to %08X\n", source.data,
            from == nullptr ? "memory" : from->drawn ? "target" : "idle target", destination.data);
  // A source without a target, or with one never drawn, is copied in guest memory. The
  // destination's target, if any, is then re-uploaded from those pixels.
  if (from == nullptr || !from->drawn) {
    if (CopyRectsOnCpu(source, destination, count, rects, points)) {
      if (RenderTarget* to = FindRenderTarget(destination)) UploadCpuPixels(*to, destination);
    } else if (cpu_copy_failures.fetch_add(1) < 8) {
      LogPrint(kLogDebug, "d3d12: CopyRects %08X to %08X skipped", source.data, destination.data);
    }
    return;
  }
  RenderTarget* to = GetRenderTarget(destination, false);
  if (to == nullptr || to == from) return;
  // Rects are four u32 each (left, top, right, bottom; 16 bytes) and points two each (x, y; 8
  // bytes). Without count, rects or valid guest ranges, the whole surface is copied.
  const bool listed = count != 0 && rects != 0 && kernel::IsGuestRange(rects, uint64_t{count} * 16) &&
                      (points == 0 || kernel::IsGuestRange(points, uint64_t{count} * 8));
  // Host pixels per guest pixel of the destination, also applied to source coordinates. A zero
  // guest size counts as 1.
  const double fx = to->width != 0 ? static_cast<double>(to->host_width) / to->width : 1.0;
  const double fy = to->height != 0 ? static_cast<double>(to->host_height) / to->height : 1.0;

  // Same format and no scaling allow a plain GPU texture copy.
  if (scale_x == 1.0f && scale_y == 1.0f && from->format == to->format) {
    Transition(from->resource.Get(), from->state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    Transition(to->resource.Get(), to->state, D3D12_RESOURCE_STATE_COPY_DEST);
    const CD3DX12_TEXTURE_COPY_LOCATION dst(to->resource.Get(), 0);
    const CD3DX12_TEXTURE_COPY_LOCATION src(from->resource.Get(), 0);
    if (!listed) {
      const D3D12_BOX box = {0, 0, 0, std::min(from->host_width, to->host_width),
                             std::min(from->host_height, to->host_height), 1};
      command_list->CopyTextureRegion(&dst, 0, 0, 0, &src, &box);
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = rects + 16 * i;
        int64_t left = Truncate(kernel::ReadGuestU32(r) * fx);
        int64_t top = Truncate(kernel::ReadGuestU32(r + 4) * fy);
        int64_t right = std::min<int64_t>(Truncate(kernel::ReadGuestU32(r + 8) * fx), from->host_width);
        int64_t bottom = std::min<int64_t>(Truncate(kernel::ReadGuestU32(r + 12) * fy), from->host_height);
        int64_t dx = left;
        int64_t dy = top;
        if (points != 0) {
          dx = Truncate(kernel::ReadGuestU32(points + 8 * i) * fx);
          dy = Truncate(kernel::ReadGuestU32(points + 8 * i + 4) * fy);
        }
        // Empty rects and destinations starting outside the target are skipped; the rest are
        // clipped to fit. For example, with a host width of 1280, dx = 1200 and a rect from 0 to
        // 200, right becomes min(200, 0 + 1280 - 1200) = 80.
        if (right <= left || bottom <= top || dx >= to->host_width || dy >= to->host_height) continue;
        right = std::min<int64_t>(right, left + to->host_width - dx);
        bottom = std::min<int64_t>(bottom, top + to->host_height - dy);
        const D3D12_BOX box = {static_cast<UINT>(left), static_cast<UINT>(top), 0, static_cast<UINT>(right),
                               static_cast<UINT>(bottom), 1};
        command_list->CopyTextureRegion(&dst, static_cast<UINT>(dx), static_cast<UINT>(dy), 0, &src, &box);
      }
    }
    // Marked drawn so later copies from this target take the GPU path.
    to->drawn = true;
    ForgetBoundTargets();
    if (CaptureRunning(draw_path.capture)) {
      char name[32];
      std::snprintf(name, sizeof name, "%04u_copy_%08X", draw_path.capture.counter, to->address);
      WriteBmp(*this, TargetImage(*to), name);
    }
    return;
  }

  Transition(from->resource.Get(), from->state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  Transition(to->resource.Get(), to->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  const D3D12_CPU_DESCRIPTOR_HANDLE view = RtvCpu(to->descriptor_slot);
  command_list->OMSetRenderTargets(1, &view, FALSE, nullptr);
  // Source extent in guest units after the copy's scale.
  const double ex = static_cast<double>(scale_x) * from->width;
  const double ey = static_cast<double>(scale_y) * from->height;
  // Source host pixels per destination host pixel, taking the larger axis. With host width 2560,
  // width 1280, scale_x 0.5 and fx 1, r = 2560 / 640 = 4, so 4 samples. The -0.001 keeps float
  // noise such as 2.0000001 from rounding up to 3.
  const double r = std::max(from->host_width / ex / fx, from->host_height / ey / fy);
  const uint32_t samples = static_cast<uint32_t>(std::ceil(std::max(1.0, r) - 0.001));

  // Draws guest source rect left..right, top..bottom to guest point (px, py). The viewport is
  // scaled to host pixels, the scissor clipped to the target, and UVs normalised by the scaled
  // source extent.
  auto blit = [&](double left, double top, double right, double bottom, double px, double py) {
    if (!(right > left) || !(bottom > top)) return;
    const D3D12_VIEWPORT viewport = {static_cast<float>(px * fx), static_cast<float>(py * fy),
                                     static_cast<float>((right - left) * fx), static_cast<float>((bottom - top) * fy),
                                     0.0f, 1.0f};
    const int64_t sx1 = Truncate(viewport.TopLeftX);
    const int64_t sy1 = Truncate(viewport.TopLeftY);
    const int64_t sx2 = std::min<int64_t>(Truncate(double{viewport.TopLeftX} + viewport.Width), to->host_width);
    const int64_t sy2 = std::min<int64_t>(Truncate(double{viewport.TopLeftY} + viewport.Height), to->host_height);
    if (sx2 <= sx1 || sy2 <= sy1) return;
    const D3D12_RECT scissor = {static_cast<LONG>(sx1), static_cast<LONG>(sy1), static_cast<LONG>(sx2),
                                static_cast<LONG>(sy2)};
    command_list->RSSetViewports(1, &viewport);
    command_list->RSSetScissorRects(1, &scissor);
    ClearBoundState();
    const float uv[4] = {static_cast<float>(left / ex), static_cast<float>(top / ey),
                         static_cast<float>((right - left) / ex), static_cast<float>((bottom - top) / ey)};
    BlitParams params;
    params.apply_gamma = false;
    params.keep_alpha = true;
    params.samples = samples;
    params.colour_scale = 1.0f;
    params.target_format = to->format;
    params.blend = false;
    BlitTexture(from->resource.Get(), from->format, uv, params);
  };
  if (!listed) {
    // The whole copy is clipped to the destination's guest size.
    blit(0, 0, std::min<double>(to->width, ex), std::min<double>(to->height, ey), 0, 0);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t at = rects + 16 * i;
      // Read as signed, so negative coordinates reach the blit and are clipped there.
      const auto left = static_cast<int32_t>(kernel::ReadGuestU32(at));
      const auto top = static_cast<int32_t>(kernel::ReadGuestU32(at + 4));
      const auto right = static_cast<int32_t>(kernel::ReadGuestU32(at + 8));
      const auto bottom = static_cast<int32_t>(kernel::ReadGuestU32(at + 12));
      int32_t px = left;
      int32_t py = top;
      if (points != 0) {
        px = static_cast<int32_t>(kernel::ReadGuestU32(points + 8 * i));
        py = static_cast<int32_t>(kernel::ReadGuestU32(points + 8 * i + 4));
      }
      blit(left, top, right, bottom, px, py);
    }
  }
  to->drawn = true;
  ForgetBoundTargets();
}

}  // namespace gpu
