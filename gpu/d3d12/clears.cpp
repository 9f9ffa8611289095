// Guest clears of the colour and depth targets, over the viewport or the
// guest's rectangles scaled to host pixels. A clear of some colour channels
// only is drawn through the clear pipeline under a write mask.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/builtin_pipelines.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/frame_capture.h"
#include "gpu/d3d12/renderer_perf.h"

namespace gpu {
namespace {

// Counts failed channel clears. fetch_add returns the old count, so only the first four failures
// are logged.
std::atomic<uint32_t> channel_clear_failures{0};

}  // namespace

std::vector<D3D12_RECT> D3D12Backend::HostClearRects(const RenderTarget& target, const DeviceState& state,
                                                    uint32_t count, const void* rects) {
  // Exact integer scaling: v x host / guest, truncated, then clamped.
  auto scale = [](int64_t v, uint32_t host, uint32_t guest) {
    // Coordinates at or below 0, and a zero guest size, give 0. With guest width 640 and host
    // width 1280, x = 100 maps to 200, and x = 700 clamps to 1280.
    if (v <= 0 || guest == 0) return LONG{0};
    return static_cast<LONG>(std::min<int64_t>(v * host / guest, host));
  };
  std::vector<D3D12_RECT> out;
  auto add = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    out.push_back({scale(x1, target.host_width, target.width), scale(y1, target.host_height, target.height),
                   scale(x2, target.host_width, target.width), scale(y2, target.host_height, target.height)});
  };
  // With no rectangles the clear covers the viewport. The right and bottom edges are summed in 64
  // bits, so x + width cannot overflow.
  if (count == 0 || rects == nullptr) {
    const Viewport& v = state.viewport;
    add(v.x, v.y, int64_t{v.x} + v.width, int64_t{v.y} + v.height);
    return out;
  }
  // Each guest rectangle is read as four 32-bit ints: x1, y1, x2, y2.
  const auto* words = static_cast<const int32_t*>(rects);
  for (uint32_t i = 0; i < count; ++i) add(words[4 * i], words[4 * i + 1], words[4 * i + 2], words[4 * i + 3]);
  return out;
}

void D3D12Backend::Clear(const DeviceState& state, uint32_t rect_count, const void* rects, uint32_t flags,
                         uint32_t colour, float z, uint32_t stencil) {
  PerfScope timing(&RendererCounters().clear_ms);
  // While a frame capture runs, this switches the capture to the colour target and traces the
  // clear.
  if (CaptureRunning(draw_path.capture)) {
    SwitchCaptureTarget(*this, state.color_target.surface, state.color_target.data);
    TraceLine(*this, "clear rt %08X ds %08X flags %X color %08X z %.3f\n", state.color_target.data,
              state.depth_target.data, flags, colour, static_cast<double>(z));
  }
  // Bits 4-7 of flags are the colour-channel mask, later used as the D3D12 write mask. Bits 0-1 go
  // to ClearDepthStencilView as its depth and stencil flags.
  const uint32_t mask = (flags >> 4) & 0xF;
  RenderTarget* colour_target = mask != 0 ? GetRenderTarget(state.color_target, false) : nullptr;
  RenderTarget* depth_target = (flags & 3) != 0 ? GetRenderTarget(state.depth_target, true) : nullptr;

  if (depth_target != nullptr) {
    const std::vector<D3D12_RECT> host = HostClearRects(*depth_target, state, rect_count, rects);
    Transition(depth_target->resource.Get(), depth_target->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    // Depth is kept reversed: guest 1 (far) is host 0.
    const float depth = z > 1.0f ? 0.0f : 1.0f - std::max(z, 0.0f);
    command_list->ClearDepthStencilView(DsvCpu(depth_target->descriptor_slot),
                                        static_cast<D3D12_CLEAR_FLAGS>(flags & 3), depth,
                                        static_cast<uint8_t>(stencil & 0xFF), static_cast<UINT>(host.size()),
                                        host.data());
    depth_target->drawn = true;
  }
  if (colour_target == nullptr) return;

  const std::vector<D3D12_RECT> host = HostClearRects(*colour_target, state, rect_count, rects);
  // Pixels the CPU wrote to guest memory are drawn into the target first, so a clear of some
  // rectangles or channels keeps them elsewhere.
  if (GuestPixelsChanged(*colour_target)) UploadCpuPixels(*colour_target, state.color_target);
  Transition(colour_target->resource.Get(), colour_target->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  // Alpha sits in bits 24-31, then red, green and blue. 0x80FF0000 gives red 1, green 0, blue 0
  // and alpha 128/255.
  const float rgba[4] = {((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f,
                         ((colour >> 24) & 0xFF) / 255.0f};
  const D3D12_CPU_DESCRIPTOR_HANDLE view = RtvCpu(colour_target->descriptor_slot);
  // A full four-channel mask uses the native clear. A partial mask needs a draw through the clear
  // pipeline.
  if (mask == 0xF) {
    command_list->ClearRenderTargetView(view, rgba, static_cast<UINT>(host.size()), host.data());
    colour_target->drawn = true;
    return;
  }
  ID3D12PipelineState* pipeline =
      CreateClearPipeline(*this, static_cast<int32_t>(colour_target->format), static_cast<uint8_t>(mask));
  // Without the pipeline, the colour part is skipped and the target is not marked drawn.
  if (pipeline == nullptr) {
    if (channel_clear_failures.fetch_add(1) < 4) LogPrint(kLogDebug, "d3d12: channel clear pipeline failed, mask %X", mask);
    return;
  }
  // The target is bound directly here, so the record of bound targets and the bound-state cache
  // are dropped, making the next draw rebind.
  command_list->OMSetRenderTargets(1, &view, FALSE, nullptr);
  ForgetBoundTargets();
  SetFullTargetViewport(colour_target->host_width, colour_target->host_height);
  ClearBoundState();
  UploadAllocation constants;
  // Asks for 256 bytes at 256-byte alignment, the alignment D3D12 requires of constant buffer
  // addresses. If the ring gives no memory, the clear is skipped.
  AllocUpload(256, 256, constants);
  if (constants.cpu == nullptr) return;
  std::memcpy(constants.cpu, rgba, sizeof rgba);
  // Allocates a one-entry descriptor table to give the pass an SRV table, though the clear shader
  // samples nothing.
  const uint32_t table = AllocDescriptors(1);
  // Each rectangle becomes the scissor over a full-target viewport. That scissor bypasses the
  // bound-state cache, so the cache is emptied before every pass.
  for (const D3D12_RECT& rect : host) {
    command_list->RSSetScissorRects(1, &rect);
    ClearBoundState();
    DrawFullscreenPass(pipeline, constants.gpu, table, 0);
  }
  colour_target->drawn = true;
}

}  // namespace gpu
