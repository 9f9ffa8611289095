// The render-target cache: one host target per guest colour surface and per
// guest depth surface, kept at render resolution; CPU writes under a target
// are noticed by write version and content hash and drawn back over it.

#include <atomic>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "gpu/d3d12/content_hash.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/renderer_perf.h"
#include "gpu/d3d12/texel_decode.h"
#include "gpu/d3d12/texture_format.h"
#include "gpu/d3d12/write_versions.h"
#include "kernel/guest_access.h"
#include "kernel/guest_memory.h"

namespace gpu {
namespace {

// Shared by every backend, so only the first four merges in the process are logged.
std::atomic<uint32_t> merge_lines{0};

// Guest colour rows of 4 bytes per pixel, padded to 64 bytes: width 100 gives 400, rounded to 448.
uint32_t GuestRowPitch(uint32_t width) { return (width * 4 + 63) & ~63u; }

// Guest rows of 32-bit pixels, as the read-back image holds them.
bool LinearArgb(const RenderTarget& target) { return target.guest_linear && target.guest_bits == 32; }

// Depth surfaces are counted without row padding; the total saturates at 0xFFFFFFFF so it fits
// byte_size.
uint32_t TargetByteSize(bool depth, uint32_t width, uint32_t height) {
  const uint64_t bytes = depth ? uint64_t{width} * 4 * height : uint64_t{GuestRowPitch(width)} * height;
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
}

}  // namespace

uint64_t D3D12Backend::HashGuestRange(uint32_t address, uint32_t size) {
  RendererCounterBlock& counters = RendererCounters();
  ++counters.checks;
  return GuestRangeHash(address, size, &counters.hashed_bytes);
}

// The key is address * 2 plus 1 for depth. A depth surface not at guest size also carries its
// width from bit 34 and height from bit 48, so differently sized depth buffers at one address get
// separate entries. A colour key has no size, so found also requires the stored size to match;
// otherwise the caller retires the stale entry.
TargetLookup D3D12Backend::LookupRenderTarget(const SurfaceDesc& surface, bool depth) {
  TargetLookup lookup;
  lookup.address = kernel::PhysicalToVirtual(surface.data);
  SurfaceSize(surface.surface, lookup.width, lookup.height);
  lookup.key = uint64_t{lookup.address} * 2 + (depth ? 1 : 0);
  if (depth && (lookup.width != guest_width || lookup.height != guest_height)) {
    lookup.key |= (uint64_t{lookup.width} << 34) | (uint64_t{lookup.height} << 48);
  }
  lookup.position = render_targets.find(lookup.key);
  lookup.found = lookup.position != render_targets.end() && lookup.position->second.width == lookup.width &&
                 lookup.position->second.height == lookup.height;
  return lookup;
}

// A four-entry ring of (address, frame) pairs skips rewriting last_use when the same target is
// looked up again in the same frame.
void D3D12Backend::RecordTargetUse(uint32_t address) {
  for (const TargetCacheState::Use& use : targets.memo) {
    if (use.address == address && use.frame == frame_slot) return;
  }
  targets.last_use[address] = frame_slot;
  targets.memo[targets.memo_cursor % 4] = {address, frame_slot};
  ++targets.memo_cursor;
}

// Hits are returned after recording use; a same-key entry of another size is retired first. A
// target at guest size gets the render size; any other guest size is scaled on both axes by the
// vertical ratio, e.g. render height 1440 over guest height 720 gives 2, so a 320x240 surface
// becomes 640x480.
RenderTarget* D3D12Backend::GetRenderTarget(const SurfaceDesc& surface, bool depth) {
  if (surface.surface == 0) return nullptr;
  TargetLookup lookup = LookupRenderTarget(surface, depth);
  RecordTargetUse(lookup.address);
  if (lookup.found) return &lookup.position->second;
  if (lookup.position != render_targets.end()) RetireRenderTarget(lookup.position);

  uint32_t host_width = render_width;
  uint32_t host_height = render_height;
  if (lookup.width != guest_width || lookup.height != guest_height) {
    const double vertical = guest_height != 0 ? static_cast<double>(render_height) / guest_height : 1.0;
    host_width = static_cast<uint32_t>(std::max(1.0, std::round(lookup.width * vertical)));
    host_height = static_cast<uint32_t>(std::max(1.0, std::round(lookup.height * vertical)));
  }

  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
  const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(
      depth ? DXGI_FORMAT_R32G8X24_TYPELESS : DXGI_FORMAT_B8G8R8A8_UNORM, host_width, host_height, 1, 1, 1, 0,
      depth ? D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL : D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
  const float transparent[4] = {};
  const CD3DX12_CLEAR_VALUE clear = depth ? CD3DX12_CLEAR_VALUE(DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 0.0f, 0)
                                          : CD3DX12_CLEAR_VALUE(DXGI_FORMAT_B8G8R8A8_UNORM, transparent);
  const D3D12_RESOURCE_STATES initial = depth ? D3D12_RESOURCE_STATE_DEPTH_WRITE : D3D12_RESOURCE_STATE_RENDER_TARGET;
  ComPtr<ID3D12Resource> resource;
  if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, initial, &clear,
                                             IID_PPV_ARGS(resource.GetAddressOf())))) {
    return nullptr;
  }
  ++RendererCounters().new_targets;
  std::vector<uint32_t>& free_slots = depth ? dsv_free : rtv_free;
  // Without a free RTV or DSV slot no target is made and the caller gets null.
  if (free_slots.empty()) return nullptr;
  const uint32_t slot = free_slots.back();
  free_slots.pop_back();
  if (depth) {
    D3D12_DEPTH_STENCIL_VIEW_DESC view = {};
    view.Format = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
    view.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
    device->CreateDepthStencilView(resource.Get(), &view, DsvCpu(slot));
    // The view is cleared at once on the command list, so a new target starts at depth 0 and
    // stencil 0, or transparent black.
    command_list->ClearDepthStencilView(DsvCpu(slot), D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL, 0.0f, 0, 0,
                                        nullptr);
  } else {
    device->CreateRenderTargetView(resource.Get(), nullptr, RtvCpu(slot));
    const float black[4] = {0, 0, 0, 0};
    command_list->ClearRenderTargetView(RtvCpu(slot), black, 0, nullptr);
  }

  RenderTarget target;
  target.resource = std::move(resource);
  target.depth = depth;
  target.width = lookup.width;
  target.height = lookup.height;
  target.host_width = host_width;
  target.host_height = host_height;
  target.descriptor_slot = slot;
  target.state = initial;
  target.address = lookup.address;
  // If the header does not decode, the defaults (32 bits, linear) stay; compressed formats get 0
  // bits, which keeps LinearArgb false and so turns off the read-back comparison and merge paths.
  if (TextureDesc guest; DecodeTextureDesc(surface.surface, guest)) {
    const FormatInfo& info = GetFormatInfo(guest.format);
    target.guest_bits = info.compressed ? 0 : info.bits;
    target.guest_linear = guest.linear != 0;
  }
  // Version and hash are taken now so GuestPixelsChanged reports only CPU writes made after
  // creation.
  target.byte_size = TargetByteSize(depth, lookup.width, lookup.height);
  target.write_version = WriteVersion(lookup.address);
  target.content_hash = HashGuestRange(lookup.address, target.byte_size);
  // Elements of an unordered_map keep their address across rehashing, so this pointer stays good
  // until the entry is erased.
  return &(render_targets[lookup.key] = std::move(target));
}

// Colour only, and never creates; a miss returns null without recording a use.
RenderTarget* D3D12Backend::FindRenderTarget(const SurfaceDesc& surface) {
  if (surface.surface == 0) return nullptr;
  const TargetLookup lookup = LookupRenderTarget(surface, false);
  if (!lookup.found) return nullptr;
  RecordTargetUse(lookup.address);
  return &lookup.position->second;
}

// Every cached pointer into this entry is cleared before erase, the descriptor slot goes back to
// its free list, and the resources are released through the frame slot so GPU work already
// recorded can still use them.
void D3D12Backend::RetireRenderTarget(std::unordered_map<uint64_t, RenderTarget>::iterator position) {
  RenderTarget* target = &position->second;
  if (target == bound_colour || target == bound_depth) ForgetBoundTargets();
  if (target == targets.saved_colour) targets.saved_colour = nullptr;
  if (target == targets.saved_depth) targets.saved_depth = nullptr;
  (target->depth ? dsv_free : rtv_free).push_back(target->descriptor_slot);
  DeferRelease(target->resource);
  DeferRelease(target->companion);
  render_targets.erase(position);
}

void D3D12Backend::ForgetSavedBinding() {
  targets.saved_colour = nullptr;
  targets.saved_depth = nullptr;
}

// Same cleanup as RetireRenderTarget for every entry, and the main keys are reset because they no
// longer name anything.
void D3D12Backend::DropAllRenderTargets() {
  ForgetBoundTargets();
  ForgetSavedBinding();
  for (auto& [key, target] : render_targets) {
    (target.depth ? dsv_free : rtv_free).push_back(target.descriptor_slot);
    DeferRelease(target.resource);
    DeferRelease(target.companion);
  }
  render_targets.clear();
  targets.main_colour_key = 0;
  targets.main_depth_key = 0;
}

// Three stages from cheap to costly: the write version must have advanced, then the sampled hash
// is compared, and only if that matches, each guest row is compared with the last read-back. The
// new version is stored before any return, so the same writes are not checked twice.
bool D3D12Backend::GuestPixelsChanged(RenderTarget& target) {
  const uint64_t version = WriteVersion(target.address);
  if (version <= target.write_version) return false;
  target.write_version = version;
  const uint64_t hash = HashGuestRange(target.address, target.byte_size);
  if (hash != target.content_hash) {
    target.content_hash = hash;
    return true;
  }
  // Sampled hashes miss writes between their windows: compare with the image
  // last read back, which the GPU has not drawn over since.
  if (target.drawn || target.read_back_pixels.empty() || target.height == 0 || !LinearArgb(target)) return false;
  const uint32_t row_bytes = target.width * 4;
  const uint32_t pitch = GuestRowPitch(target.width);
  // A read-back smaller than the image cannot be compared and counts as unchanged, as does any row
  // that is not committed guest memory below.
  if (target.read_back_pixels.size() < uint64_t{row_bytes} * target.height) return false;
  for (uint32_t y = 0; y < target.height; ++y) {
    const uint8_t* guest = kernel::GuestRange(target.address + y * pitch, row_bytes);
    if (guest == nullptr || !kernel::IsGuestRangeCommitted(target.address + y * pitch, row_bytes)) return false;
    if (std::memcmp(guest, target.read_back_pixels.data() + uint64_t{y} * row_bytes, row_bytes) != 0) return true;
  }
  return false;
}

// Either merges only the pixels the CPU changed since the last read-back, or converts the whole
// surface. The result is uploaded into a reusable texture and blitted onto the target at host
// resolution.
void D3D12Backend::UploadCpuPixels(RenderTarget& target, const SurfaceDesc& surface) {
  ++RendererCounters().target_uploads;
  TextureDesc desc;
  if (!DecodeTextureDesc(surface.surface, desc) || GetFormatInfo(desc.format).depth) return;
  const uint32_t width = desc.width;
  const uint32_t height = desc.height;
  std::vector<uint8_t>& staging = targets.staging_pixels;
  uint32_t source_pitch = 0;
  bool blend = false;
  const uint64_t image_bytes = uint64_t{width} * height * 4;
  // The merge needs an unredrawn target, linear 32-bit rows, matching size and a read-back of
  // exactly width * height * 4 bytes.
  if (!target.drawn && LinearArgb(target) && width == target.width && height == target.height &&
      target.read_back_pixels.size() == image_bytes) {
    // Only what the CPU changed since the read-back: pixels the GPU drew
    // stay, the rest go over them opaque.
    if (merge_lines.fetch_add(1) < 4) LogPrint(kLogDebug, "d3d12: CPU pixels drawn over target %08X", target.address);
    staging.assign(image_bytes, 0);
    const uint32_t pitch = GuestRowPitch(width);
    // The extent ends at the last row's start, pitch * (height - 1), plus one unpadded row.
    if (!kernel::IsGuestRangeCommitted(target.address, uint64_t{pitch} * (height - 1) + width * 4)) return;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t guest = kernel::ReadGuestU32(target.address + y * pitch + x * 4);
        uint8_t* seen = target.read_back_pixels.data() + (uint64_t{y} * width + x) * 4;
        uint32_t old;
        std::memcpy(&old, seen, 4);
        // Unchanged pixels stay all zero in staging. Changed ones are copied into the read-back so
        // a later comparison treats them as seen, and their alpha is forced to 0xFF.
        if (guest == old) continue;
        std::memcpy(seen, &guest, 4);
        const uint32_t opaque = guest | 0xFF000000u;
        std::memcpy(staging.data() + (uint64_t{y} * width + x) * 4, &opaque, 4);
      }
    }
    source_pitch = width * 4;
    blend = true;
  } else {
    // Otherwise level 0 is converted from guest texels, and ConvertLevel supplies the staging row
    // pitch.
    const uint32_t bytes = TextureByteSize(desc);
    const uint8_t* texels = kernel::GuestRange(desc.address, bytes);
    if (texels == nullptr || !kernel::IsGuestRangeCommitted(desc.address, bytes)) return;
    if (!ConvertLevel(desc, 0, 0, texels, bytes, nullptr, staging, source_pitch)) return;
  }

  // The upload texture is reused while its size matches; if creation fails its size is zeroed so
  // the next call tries again.
  if (targets.cpu_pixels && targets.cpu_pixels_width == width && targets.cpu_pixels_height == height) {
    Transition(targets.cpu_pixels.Get(), targets.cpu_pixels_state, D3D12_RESOURCE_STATE_COPY_DEST);
  } else {
    DeferRelease(targets.cpu_pixels);
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
    const CD3DX12_RESOURCE_DESC texture = CD3DX12_RESOURCE_DESC::Tex2D(DXGI_FORMAT_B8G8R8A8_UNORM, width, height, 1, 1);
    if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &texture, D3D12_RESOURCE_STATE_COPY_DEST,
                                               nullptr, IID_PPV_ARGS(targets.cpu_pixels.GetAddressOf())))) {
      targets.cpu_pixels.Reset();
      targets.cpu_pixels_width = targets.cpu_pixels_height = 0;
      return;
    }
    targets.cpu_pixels_width = width;
    targets.cpu_pixels_height = height;
    targets.cpu_pixels_state = D3D12_RESOURCE_STATE_COPY_DEST;
  }

  // Upload rows are padded to 256 bytes, the D3D12 texture copy pitch alignment: width 100 gives
  // 400, padded to 512.
  const uint32_t row_pitch = (width * 4 + 255) & ~255u;
  UploadAllocation upload;
  AllocUpload(uint64_t{row_pitch} * height, 512, upload);
  if (upload.resource == nullptr || upload.cpu == nullptr) return;
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(upload.cpu + uint64_t{y} * row_pitch, staging.data() + uint64_t{y} * source_pitch, width * 4);
  }
  const CD3DX12_TEXTURE_COPY_LOCATION to(targets.cpu_pixels.Get(), 0);
  const CD3DX12_TEXTURE_COPY_LOCATION from(upload.resource,
                                           {upload.offset, {DXGI_FORMAT_B8G8R8A8_UNORM, width, height, 1, row_pitch}});
  command_list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);

  Transition(targets.cpu_pixels.Get(), targets.cpu_pixels_state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  Transition(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_RENDER_TARGET);
  const D3D12_CPU_DESCRIPTOR_HANDLE view = RtvCpu(target.descriptor_slot);
  command_list->OMSetRenderTargets(1, &view, FALSE, nullptr);
  // OMSetRenderTargets was called directly, so the cached binding is dropped and the next
  // BindDrawTargets rebinds.
  ForgetBoundTargets();
  SetFullTargetViewport(target.host_width, target.host_height);
  ClearBoundState();

  const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  BlitParams params;
  params.keep_alpha = true;
  params.samples = 1;
  params.colour_scale = 1.0f;
  params.target_format = DXGI_FORMAT_B8G8R8A8_UNORM;
  params.blend = blend;
  BlitTexture(targets.cpu_pixels.Get(), DXGI_FORMAT_B8G8R8A8_UNORM, whole, params);

  // Refreshed after the upload so the same CPU writes do not trigger another upload.
  target.write_version = WriteVersion(target.address);
  target.content_hash = HashGuestRange(target.address, target.byte_size);
}

void D3D12Backend::SetFullTargetViewport(uint32_t width, uint32_t height) {
  const D3D12_VIEWPORT viewport = {0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  const D3D12_RECT scissor = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  command_list->RSSetViewports(1, &viewport);
  command_list->RSSetScissorRects(1, &scissor);
}

// The colour target is always fetched. The depth target is fetched only when render state 143 or
// 144 is non-zero, and it is dropped if its host size differs from the colour target's. CPU writes
// are uploaded before the target moves to render-target state, and the output merger is rebound
// only when either pointer changed.
bool D3D12Backend::BindDrawTargets(const DeviceState& state) {
  RenderTarget* colour = GetRenderTarget(state.color_target, false);
  RenderTarget* depth = nullptr;
  if (state.render_states[143] != 0 || state.render_states[144] != 0) {
    depth = GetRenderTarget(state.depth_target, true);
    if (colour != nullptr && depth != nullptr &&
        (colour->host_width != depth->host_width || colour->host_height != depth->host_height)) {
      depth = nullptr;
    }
  }
  if (colour == nullptr && depth == nullptr) return false;
  if (colour != nullptr) {
    if (GuestPixelsChanged(*colour)) UploadCpuPixels(*colour, state.color_target);
    Transition(colour->resource.Get(), colour->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
    colour->drawn = true;
  }
  if (depth != nullptr) {
    Transition(depth->resource.Get(), depth->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    depth->drawn = true;
    // With colour at guest size, the main keys are built exactly as LookupRenderTarget would,
    // adding size bits when the depth size differs.
    if (colour != nullptr && colour->width == guest_width && colour->height == guest_height) {
      targets.main_colour_key = uint64_t{colour->address} * 2;
      targets.main_depth_key = uint64_t{depth->address} * 2 + 1;
      if (depth->width != colour->width || depth->height != colour->height) {
        targets.main_depth_key |= (uint64_t{depth->width} << 34) | (uint64_t{depth->height} << 48);
      }
    }
  }
  if (colour == bound_colour && depth == bound_depth) return true;
  D3D12_CPU_DESCRIPTOR_HANDLE colour_view = {};
  D3D12_CPU_DESCRIPTOR_HANDLE depth_view = {};
  if (colour != nullptr) colour_view = RtvCpu(colour->descriptor_slot);
  if (depth != nullptr) depth_view = DsvCpu(depth->descriptor_slot);
  command_list->OMSetRenderTargets(colour != nullptr ? 1 : 0, colour != nullptr ? &colour_view : nullptr, FALSE,
                                   depth != nullptr ? &depth_view : nullptr);
  bound_colour = colour;
  bound_depth = depth;
  return true;
}

}  // namespace gpu
