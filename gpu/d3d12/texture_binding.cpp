// Texture binding: each stage samples a cached render target in place or a
// host copy of the guest texture, converted and uploaded only when the
// guest memory changed.

#include <algorithm>
#include <cstring>

#include "app/telemetry.h"
#include "gpu/cache/shader_cache.h"
#include "gpu/d3d12/d3d12_backend.h"
#include "gpu/d3d12/d3dx12_helpers.h"
#include "gpu/d3d12/draw_records.h"
#include "gpu/d3d12/content_hash.h"
#include "base/log.h"
#include "gpu/d3d12/renderer_perf.h"
#include "gpu/d3d12/texel_decode.h"
#include "gpu/d3d12/texture_cache.h"
#include "gpu/d3d12/texture_dumper.h"
#include "gpu/d3d12/write_versions.h"
#include "gpu/shadergen/hash64.h"
#include "kernel/guest_access.h"

namespace gpu {
namespace {

// Each slab heap is 32 MiB. Textures whose allocation exceeds 8 MiB (kSlabLimit) get a committed
// resource instead of a slab. Placements in a slab start on 64 KiB boundaries or the device's
// coarser alignment.
constexpr uint64_t kSlabBytes = 0x2000000;
constexpr uint64_t kSlabLimit = 0x800000;
constexpr uint64_t kSlabAlignment = 0x10000;
// For textures larger than 512 KiB, the guest write version is XORed into the content hash. A new
// write version alone then makes the hash differ and forces an upload.
constexpr uint32_t kHashSampledAbove = 0x80000;

// The address is doubled and bit 0 holds the depth flag. A depth target whose size differs from
// the guest's also gets its width added at bit 34 and its height at bit 48. Width and height share
// no bits while the width is below 16384. So at one address, a 640x480 depth target keys apart
// from a full-size one.
uint64_t TargetKey(uint32_t address, bool depth, uint32_t width, uint32_t height, uint32_t guest_width,
                   uint32_t guest_height) {
  uint64_t key = uint64_t{address} * 2 + (depth ? 1 : 0);
  if (depth && (width != guest_width || height != guest_height))
    key += uint64_t{width} << 34 | uint64_t{height} << 48;
  return key;
}

// D16 and linear D16 get compare kind 2. Every other depth format gets kind 1.
uint8_t DepthCompareKind(uint32_t format) {
  return format == kFmtD16 || format == kFmtLinD16 ? 2 : 1;
}

// Leaves the stage unbound: no resource, and a one-mip 2D B8G8R8A8 view. Any stage that
// BindTextures skips, or whose binding bails out early, keeps this state.
void ResetStage(DrawTextureSet& set, uint32_t s) {
  set.classes[s] = {};
  set.from_target[s] = 0;
  set.target_scale[s] = 1.0f;
  set.spread_radius[s] = 0.0f;
  set.resources[s] = nullptr;
  D3D12_SHADER_RESOURCE_VIEW_DESC& view = set.views[s];
  std::memset(&view, 0, sizeof view);
  view.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
  view.Texture2D.MipLevels = 1;
}

// First fit in the slabs, else a new slab; false when the caller should
// fall back to a committed resource.
bool PlaceInSlab(D3D12Backend& r, const D3D12_RESOURCE_DESC& desc, uint64_t size, uint64_t alignment,
                 TextureCacheEntry& entry) {
  // Walks the slabs in order and takes the first free range that fits (first fit). The inner break
  // ends the search, and slab >= 0 then stops the outer loop.
  const uint64_t a = std::max(alignment, kSlabAlignment);
  int32_t slab = -1;
  uint64_t start = 0;
  for (size_t i = 0; i < r.slabs.size() && slab < 0; ++i) {
    auto& ranges = r.slabs[i].free;
    for (size_t k = 0; k < ranges.size(); ++k) {
      // Rounds the range start up to the alignment. For example, offset 0x18000 with a = 0x10000
      // gives at = 0x20000. The range fits only if at + size still ends inside it.
      const uint64_t at = (ranges[k].offset + a - 1) / a * a;
      if (at + size > ranges[k].offset + ranges[k].size) continue;
      const TextureSlab::Range range = ranges[k];
      // The used range is replaced in place by its leading gap and its trailing remainder, in that
      // order. A sorted free list therefore stays sorted. Empty pieces are not inserted.
      ranges.erase(ranges.begin() + static_cast<ptrdiff_t>(k));
      size_t insert = k;
      if (at > range.offset) ranges.insert(ranges.begin() + static_cast<ptrdiff_t>(insert++), {range.offset, at - range.offset});
      if (at + size < range.offset + range.size)
        ranges.insert(ranges.begin() + static_cast<ptrdiff_t>(insert), {at + size, range.offset + range.size - at - size});
      slab = static_cast<int32_t>(i);
      start = at;
      break;
    }
  }
  // No slab had room, so a new 32 MiB default heap is made for non-RT/DS textures. The texture
  // takes its first size bytes at offset 0, which is aligned. The rest becomes the heap's one free
  // range. This relies on size being at most kSlabBytes, which the 8 MiB limit in the caller
  // ensures.
  if (slab < 0) {
    D3D12_HEAP_DESC heap = {};
    heap.SizeInBytes = kSlabBytes;
    heap.Properties.Type = D3D12_HEAP_TYPE_DEFAULT;
    heap.Alignment = kSlabAlignment;
    heap.Flags = D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES;
    TextureSlab fresh;
    if (FAILED(r.device->CreateHeap(&heap, IID_PPV_ARGS(fresh.heap.GetAddressOf())))) return false;
    fresh.free.push_back({size, kSlabBytes - size});
    r.slabs.push_back(std::move(fresh));
    slab = static_cast<int32_t>(r.slabs.size() - 1);
    start = 0;
  }
  TextureCache& cache = r.draw_path.textures;
  ++cache.slab_allocations;
  PerfNoteGpuSlabs(static_cast<uint32_t>(r.slabs.size()), r.slabs.size() * kSlabBytes, cache.slab_allocations);
  // If the placed resource cannot be created, the range just taken goes back through
  // FreeHeapRange. The caller then falls back to a committed resource.
  if (FAILED(r.device->CreatePlacedResource(r.slabs[slab].heap.Get(), start, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                            nullptr, IID_PPV_ARGS(entry.resource.GetAddressOf())))) {
    FreeHeapRange(r.slabs, static_cast<uint32_t>(slab), start, size);
    return false;
  }
  entry.slab = slab;
  entry.slab_offset = start;
  entry.slab_size = size;
  // Slab memory may have been used by an earlier resource. Upload therefore issues an aliasing
  // barrier before the first copy into it.
  entry.aliasing_pending = true;
  return true;
}

bool CreateTextureResource(D3D12Backend& r, TextureCacheEntry& entry) {
  const TextureDesc& g = entry.desc;
  const FormatInfo& info = GetFormatInfo(g.format);
  entry.host_format = HostTextureFormat(info.kind);
  entry.host_levels = g.levels;
  uint32_t width = g.width, height = g.height;
  // Block-compressed textures whose sides are not multiples of 4 are padded up and kept to one
  // mip. For example, 30x17 becomes 32x20.
  if (info.compressed && (width % 4 != 0 || height % 4 != 0)) {
    width = (width + 3) & ~3u;
    height = (height + 3) & ~3u;
    entry.host_levels = 1;
  }
  const DXGI_FORMAT format = static_cast<DXGI_FORMAT>(entry.host_format);
  // A cube becomes six array slices. A depth of 2 or more makes a 3D texture with that depth.
  // Otherwise the depth is used as the 2D array size.
  const UINT16 layers = static_cast<UINT16>(g.cube ? 6 : g.depth);
  const UINT16 levels = static_cast<UINT16>(entry.host_levels);
  const CD3DX12_RESOURCE_DESC desc = g.depth < 2 ? CD3DX12_RESOURCE_DESC::Tex2D(format, width, height, layers, levels)
                                                 : CD3DX12_RESOURCE_DESC::Tex3D(format, width, height, layers, levels);
  const D3D12_RESOURCE_ALLOCATION_INFO alloc = r.device->GetResourceAllocationInfo(0, 1, &desc);
  // Slabs are tried only when the device reports a non-zero size of at most 8 MiB. Both paths
  // create the resource in COPY_DEST, which Upload expects for a new entry.
  if (alloc.SizeInBytes > 0 && alloc.SizeInBytes <= kSlabLimit &&
      PlaceInSlab(r, desc, alloc.SizeInBytes, alloc.Alignment, entry))
    return true;
  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
  return SUCCEEDED(r.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                      D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                      IID_PPV_ARGS(entry.resource.GetAddressOf())));
}

}  // namespace

// DXT kinds map to BC1, BC2 and BC3 so their blocks upload unchanged. Depth kinds sample as R32
// float. Every other kind uses the B8G8R8A8 bytes that ConvertLevel writes.
uint32_t HostTextureFormat(uint32_t kind) {
  switch (kind) {
    case kKindDxt1: return DXGI_FORMAT_BC1_UNORM;
    case kKindDxt3: return DXGI_FORMAT_BC2_UNORM;
    case kKindDxt5: return DXGI_FORMAT_BC3_UNORM;
    case kKindDepth: return DXGI_FORMAT_R32_FLOAT;
    default: return DXGI_FORMAT_B8G8R8A8_UNORM;
  }
}

void RetireTextureStorage(D3D12Backend& r, TextureCacheEntry& entry) {
  // The resource goes onto the current frame slot's deferred list and is not released here. The
  // slab range is queued on slab_frees rather than returned to the free list directly.
  if (entry.resource) r.CurrentSlot().deferred.push_back(entry.resource);
  entry.resource.Reset();
  if (entry.slab != -1)
    r.CurrentSlot().slab_frees.push_back({static_cast<uint32_t>(entry.slab), entry.slab_offset, entry.slab_size});
  // The entry is left with no storage, so a second call queues nothing more.
  entry.slab = -1;
  entry.slab_offset = entry.slab_size = 0;
}

// Copies rows (`pitch` bytes apart, `available` of them per slice) into the
// subresource through the upload ring; rows past the data are zero.
bool CopyRowsToSubresource(D3D12Backend& r, ID3D12Resource* resource, uint32_t subresource, const uint8_t* rows,
                           size_t bytes, uint32_t pitch) {
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT fp;
  UINT row_count = 0;
  UINT64 row_size = 0, total = 0;
  r.device->GetCopyableFootprints(&desc, subresource, 1, 0, &fp, &row_count, &row_size, &total);
  UploadAllocation upload;
  // Returns false without recording a copy when the upload ring cannot supply the footprint's
  // total bytes.
  if (r.AllocUpload(total, 512, upload) == 0 || upload.cpu == nullptr) return false;
  const uint32_t depth = std::max<uint32_t>(fp.Footprint.Depth, 1);
  // Counts the rows the data supplies per slice. For example, 4096 bytes at pitch 256 over one
  // slice gives 16 rows. A pitch of 0 (such as a refused level with empty staging) gives 0 rows,
  // so every row is zero-filled.
  const uint64_t available = pitch == 0 ? 0 : bytes / pitch / depth;
  // Fast path: one slice, enough rows, and a source pitch equal to the footprint's. Then the whole
  // level is a single memcpy.
  if (depth == 1 && available >= row_count && fp.Footprint.RowPitch == pitch && row_size >= pitch) {
    std::memcpy(upload.cpu, rows, uint64_t{pitch} * row_count);
  } else {
    // Each row copies the smaller of the footprint row size and the source pitch. Rows beyond the
    // data are zeroed.
    const uint64_t copy = std::min<uint64_t>(row_size, pitch);
    for (uint32_t z = 0; z < depth; ++z)
      for (uint32_t row = 0; row < row_count; ++row) {
        uint8_t* to = upload.cpu + (uint64_t{z} * row_count + row) * fp.Footprint.RowPitch;
        if (row < available)
          std::memcpy(to, rows + (uint64_t{z} * available + row) * pitch, copy);
        else
          std::memset(to, 0, row_size);
      }
  }
  // Points the footprint at this allocation in the upload buffer, so the copy reads from where the
  // rows were written.
  fp.Offset = upload.offset;
  const CD3DX12_TEXTURE_COPY_LOCATION dst(resource, subresource);
  const CD3DX12_TEXTURE_COPY_LOCATION src(upload.resource, fp);
  r.command_list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  return true;
}

namespace {

void Upload(D3D12Backend& r, TextureCacheEntry& entry, bool existed, const uint8_t* data, uint32_t size,
            const uint32_t* palette, uint64_t hash) {
  RendererCounterBlock& counters = RendererCounters();
  PerfScope timer(&counters.upload_ms);
  ++counters.tex_uploads;
  counters.tex_upload_bytes += size;
  entry.content_hash = hash;
  uint32_t state = D3D12_RESOURCE_STATE_COPY_DEST;
  // The aliasing barrier must come before any copy into a freshly placed slab resource.
  if (entry.aliasing_pending) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_ALIASING;
    barrier.Aliasing.pResourceAfter = entry.resource.Get();
    r.command_list->ResourceBarrier(1, &barrier);
    entry.aliasing_pending = false;
  }
  // A reused resource was left in PIXEL_SHADER_RESOURCE and must move to COPY_DEST. A new one
  // already sits in COPY_DEST, so state stays COPY_DEST and the final transition starts from
  // there.
  if (existed) {
    state = D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    r.Transition(entry.resource.Get(), state, D3D12_RESOURCE_STATE_COPY_DEST);
  }
  std::vector<uint8_t>& staging = r.draw_path.textures.staging;
  const uint32_t faces = entry.desc.cube ? 6 : 1;
  for (uint32_t f = 0; f < faces; ++f)
    for (uint32_t l = 0; l < entry.host_levels; ++l) {
      staging.clear();
      uint32_t pitch = 0;
      // The return value is ignored. A refused level leaves staging empty and pitch 0, so its
      // subresource is uploaded as zeros.
      ConvertLevel(entry.desc, l, f, data, size, palette, staging, pitch);
      // The subresource index is mip + face * mips. For example, face 3, mip 2 of a four-level
      // cube gives index 14.
      CopyRowsToSubresource(r, entry.resource.Get(), l + f * entry.host_levels, staging.data(), staging.size(), pitch);
    }
  r.Transition(entry.resource.Get(), state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // Makes the next PackAndDump treat the new contents as unseen, unless the dumper's generation is
  // itself 0.
  entry.pack_generation = 0;
}

void MakeReplacement(D3D12Backend& r, uint64_t hash, texturedumper::Image& image) {
  // operator[] makes the map entry before the resource exists. If creation fails, the entry is
  // left with no resource. PackAndDump then binds nothing for that hash, and later lookups find
  // the entry instead of asking the dumper again.
  TextureCacheEntry& made = r.draw_path.textures.replacements[hash];
  made.host_format = image.format;
  made.host_levels = static_cast<uint32_t>(image.levels.size());
  const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(
      static_cast<DXGI_FORMAT>(image.format), image.width, image.height, 1, static_cast<UINT16>(made.host_levels));
  const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
  if (FAILED(r.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST,
                                               nullptr, IID_PPV_ARGS(made.resource.GetAddressOf())))) {
    LogPrint(kLogError, "texture pack: a %ux%u image could not be made", image.width, image.height);
    return;
  }
  // Each level is copied with its own row pitch into mip l of the single 2D slice.
  for (uint32_t l = 0; l < made.host_levels; ++l) {
    const texturedumper::ImageLevel& level = image.levels[l];
    CopyRowsToSubresource(r, made.resource.Get(), l, level.bytes.data(), level.bytes.size(), level.row_pitch);
  }
  uint32_t state = D3D12_RESOURCE_STATE_COPY_DEST;
  r.Transition(made.resource.Get(), state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
}

void PackAndDump(D3D12Backend& r, TextureCacheEntry& entry, const FormatInfo& info, const uint8_t* data,
                 const uint32_t* palette) {
  TextureCache& cache = r.draw_path.textures;
  // Hashing and dumping happen once per entry per dumper generation. A replacement is looked up
  // only while a pack is active.
  if (entry.pack_generation != texturedumper::Generation()) {
    entry.pack_generation = texturedumper::Generation();
    entry.replacement = nullptr;
    const uint64_t h = texturedumper::HashTexture(entry.desc, info, data, palette);
    texturedumper::Dump(h, entry.desc, data, palette);
    entry.pending_replacement = texturedumper::PackActive() ? h : 0;
  }
  if (entry.pending_replacement == 0) return;
  auto found = cache.replacements.find(entry.pending_replacement);
  if (found == cache.replacements.end()) {
    texturedumper::Image image;
    // While loading, the pending hash is kept and retried at the next bind. Not available ends the
    // lookup. Only ready goes on to build the resource.
    switch (texturedumper::Take(entry.pending_replacement, image)) {
      case texturedumper::kLoading: return;
      case texturedumper::kNotAvailable: entry.pending_replacement = 0; return;
      case texturedumper::kReady: break;
    }
    MakeReplacement(r, entry.pending_replacement, image);
    found = cache.replacements.find(entry.pending_replacement);
  }
  // Links the replacement only when its resource was made. Either way the pending lookup ends.
  if (found->second.resource) entry.replacement = &found->second;
  entry.pending_replacement = 0;
}

void BindTargetStage(D3D12Backend& r, const DeviceState& state, uint32_t s, const TextureDesc& desc,
                     const FormatInfo& info, RenderTarget& target, RenderTarget* saved_colour,
                     RenderTarget* saved_depth, DrawTextureSet& set) {
  // Sampling the currently bound depth target is not done. The stage stays as ResetStage left it.
  if (&target == saved_depth) return;
  set.from_target[s] = 1;
  set.classes[s].flags |= kStageRenderTarget;
  if (!target.depth && r.GuestPixelsChanged(target)) r.UploadCpuPixels(target, MakeSurfaceDesc(state.textures[s]));
  set.classes[s].kind = 1;
  RenderTarget* drawn = r.FindRenderTarget(state.color_target);
  if (drawn != nullptr && drawn != &target && !target.depth && target.width != 0 && target.height != 0) {
    // The ratio is the host size over the scaled guest size, taking the larger axis. For example,
    // a 640x360 target held at 1280x720 gives 2. The spread is used only above 1.01, and only when
    // the colour target being drawn is smaller than the sampled one on some side.
    const float ratio = std::max(static_cast<float>(target.host_width) / (set.target_scale[s] * target.width),
                                 static_cast<float>(target.host_height) / (set.target_scale[s] * target.height));
    if (ratio > 1.01f && (drawn->width < target.width || drawn->height < target.height)) {
      set.spread_radius[s] = ratio;
      set.classes[s].flags |= kStageSpread;
    }
  }
  set.views[s].Format = target.depth ? DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS : static_cast<DXGI_FORMAT>(target.format);
  // A target cannot be a render target and a shader resource at the same time. The bound colour
  // target is therefore sampled through a copy, and any other target is transitioned in place.
  if (&target == saved_colour) {
    set.resources[s] = r.CopyToShaderResource(target);
    return;
  }
  r.Transition(target.resource.Get(), target.state, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  if (target.depth) set.classes[s].depth_compare = DepthCompareKind(desc.format);
  (void)info;
  set.resources[s] = target.resource.Get();
}

void BindCachedStage(D3D12Backend& r, const DeviceState& state, uint32_t s, const TextureDesc& desc,
                     const FormatInfo& info, DrawTextureSet& set) {
  TextureCache& cache = r.draw_path.textures;
  RendererCounterBlock& counters = RendererCounters();
  uint32_t palette[256] = {};
  const uint32_t* palette_pointer = nullptr;
  uint32_t palette_address = 0;
  uint64_t palette_hash = 0;
  // The word at p+4 gives the palette's physical address. The top two bits of the word at p shift
  // down the entry count. For example, top bits 2 give 64 entries, so 256 bytes are copied and the
  // rest of the array stays zero. The hash covers all 1024 bytes even when the address is 0.
  if (desc.format == kFmtP8 && state.palettes[s] != 0) {
    const uint32_t p = state.palettes[s];
    palette_address = kernel::PhysicalToVirtual(kernel::ReadGuestU32(p + 4));
    const uint32_t entries = 256u >> (kernel::ReadGuestU32(p) >> 30);
    if (palette_address != 0) {
      kernel::CopyFromGuest(palette, palette_address, entries * 4u);
      palette_pointer = palette;
    }
    palette_hash = Hash64(palette, sizeof palette, kShaderSeed);
  }
  const uint32_t size = TextureByteSize(desc);
  const uint8_t* data = kernel::GuestRange(desc.address, size);
  // Without a readable guest range, the stage stays unbound.
  if (data == nullptr) return;

  // The palette address is part of the key, so one texture seen with different palettes gets
  // separate entries.
  const uint64_t key = uint64_t{palette_address} << 32 | desc.address;
  const auto [it, inserted] = cache.entries.try_emplace(key);
  TextureCacheEntry& entry = it->second;
  const TextureDesc& had = entry.desc;
  const bool reusable = entry.resource && had.format == desc.format && had.width == desc.width &&
                        had.height == desc.height && had.depth == desc.depth && had.levels == desc.levels &&
                        had.cube == desc.cube && had.pitch == desc.pitch;
  // Any change of layout retires the old storage and rebuilds the entry. If creation fails, the
  // entry is erased and the stage stays unbound.
  if (!reusable) {
    ++counters.new_tex;
    RetireTextureStorage(r, entry);
    entry = TextureCacheEntry{};
    entry.desc = desc;
    if (!CreateTextureResource(r, entry)) {
      cache.entries.erase(it);
      return;
    }
  }
  const uint64_t frame_stamp = r.frame_counter + 1;
  const uint64_t v = WriteVersion(desc.address);
  // The hash is skipped when this entry was already checked this frame with the same write version
  // and palette hash. use_stamp is also the age that TrimTextureCache evicts by.
  if (!(reusable && entry.use_stamp == frame_stamp && v == entry.write_version && palette_hash == entry.palette_hash)) {
    entry.use_stamp = frame_stamp;
    entry.write_version = v;
    entry.palette_hash = palette_hash;
    uint64_t hash;
    {
      PerfScope timer(&counters.check_ms);
      hash = GuestRangeHash(desc.address, size) ^ (size > kHashSampledAbove ? v : 0) ^ palette_hash;
    }
    // Uploads when the entry is new or its hash changed. An unchanged hash keeps the existing
    // resource.
    if (!reusable || hash != entry.content_hash) Upload(r, entry, reusable, data, size, palette_pointer, hash);
  }
  PackAndDump(r, entry, info, data, palette_pointer);

  // A replacement supplies the resource, format and mip count. The view dimension still comes from
  // the guest descriptor.
  const TextureCacheEntry& bound = entry.replacement ? *entry.replacement : entry;
  D3D12_SHADER_RESOURCE_VIEW_DESC& view = set.views[s];
  view.Format = static_cast<DXGI_FORMAT>(bound.host_format);
  // The mip count sits at the same place for all three dimensions.
  view.ViewDimension = desc.cube        ? D3D12_SRV_DIMENSION_TEXTURECUBE
                       : desc.depth >= 2 ? D3D12_SRV_DIMENSION_TEXTURE3D
                                         : D3D12_SRV_DIMENSION_TEXTURE2D;
  view.Texture2D.MipLevels = bound.host_levels;
  if (info.depth) set.classes[s].depth_compare = DepthCompareKind(desc.format);
  set.resources[s] = bound.resource.Get();
}

}  // namespace

bool BindTextures(D3D12Backend& r, const DeviceState& state, DrawTextureSet& set) {
  RenderTarget* const saved_colour = r.bound_colour;
  RenderTarget* const saved_depth = r.bound_depth;
  {
    PerfScope timer(&RendererCounters().bind_ms);
    for (uint32_t s = 0; s < 4; ++s) {
      ResetStage(set, s);
      TextureDesc desc;
      if (state.textures[s] == 0 || !DecodeTextureDesc(state.textures[s], desc)) continue;
      const FormatInfo& info = GetFormatInfo(desc.format);
      // Kind 3 is a cube, 2 a volume and 1 a 2D texture.
      set.classes[s].kind = desc.cube ? 3 : desc.depth < 2 ? 1 : 2;
      set.classes[s].linear = desc.linear;
      const uint64_t key = TargetKey(desc.address, info.depth != 0, desc.width, desc.height, r.guest_width,
                                     r.guest_height);
      const auto target = r.render_targets.find(key);
      // Only non-cube, single-slice, uncompressed textures can sample a render target. Everything
      // else goes through the texture cache.
      if (target != r.render_targets.end() && !desc.cube && desc.depth == 1 && !info.compressed)
        BindTargetStage(r, state, s, desc, info, target->second, saved_colour, saved_depth, set);
      else
        BindCachedStage(r, state, s, desc, info, set);
    }
  }
  // If bound_colour and bound_depth still equal the saved pointers, the targets are moved back to
  // render and depth-write states here. Otherwise the draw targets are bound again.
  if (r.bound_colour == saved_colour && r.bound_depth == saved_depth) {
    if (saved_colour) r.Transition(saved_colour->resource.Get(), saved_colour->state, D3D12_RESOURCE_STATE_RENDER_TARGET);
    if (saved_depth) r.Transition(saved_depth->resource.Get(), saved_depth->state, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    return true;
  }
  return r.BindDrawTargets(state);
}

TrimLimits TextureTrimLimits(bool uma, uint64_t physical_memory, uint64_t dedicated_video_memory, bool pressure) {
  // Under memory pressure the cache allows 256 entries and evicts after 120 frames. UMA systems
  // with at least 11 GiB of memory get 1536/1800. Dedicated memory up to 2.5 GiB gets 512/300, and
  // 6 GiB or more gets 2048/600. For example, 4 GiB gives 4 GiB >> 31 = 2, which lands on
  // 1024/450.
  if (pressure) return {256, 120};
  if (uma) return (physical_memory >> 30) >= 11 ? TrimLimits{1536, 1800} : TrimLimits{512, 300};
  if (dedicated_video_memory <= 0xA0000000ull) return {512, 300};
  if ((dedicated_video_memory >> 31) >= 3) return {2048, 600};
  return {1024, 450};
}

void D3D12Backend::TrimTextureCache() {
  TextureCache& cache = draw_path.textures;
  // Caches of 256 entries or fewer are never trimmed.
  if (cache.entries.size() <= 256) return;
  // The budget is queried at most every 300 frames. Pressure means usage above 85% of the budget.
  // A failed query or a zero budget counts as no pressure.
  if (adapter && (!cache.pressure_checked || frame_counter >= cache.pressure_checked_frame + 300)) {
    cache.pressure_checked = true;
    cache.pressure_checked_frame = frame_counter;
    DXGI_QUERY_VIDEO_MEMORY_INFO memory = {};
    cache.under_pressure = SUCCEEDED(adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &memory)) &&
                           memory.Budget != 0 && memory.CurrentUsage * 100 > memory.Budget * 85;
  }
  const TrimLimits limits = TextureTrimLimits(adapter_info.uma, total_memory, adapter_info.dedicated_video_memory,
                                              cache.under_pressure);
  if (cache.entries.size() <= limits.entries) return;
  // Once over the limit, every entry older than the age is removed, not just enough to reach the
  // limit. For example, with age 300 at frame 1000, entries stamped below 700 go.
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    if (it->second.use_stamp + limits.age < frame_counter) {
      RetireTextureStorage(*this, it->second);
      it = cache.entries.erase(it);
    } else {
      ++it;
    }
  }
}

void D3D12Backend::RetireTexturesInRange(uint32_t address, uint64_t end) {
  TextureCache& cache = draw_path.textures;
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    const uint64_t data = it->second.desc.address;
    const uint64_t palette = it->first >> 32;
    // A texture counts as at least one byte, so a zero-size texture still overlaps a write to its
    // address. The palette comes from the key's upper half and spans 1024 bytes (256 four-byte
    // entries). A palette address of 0 means no palette.
    const uint64_t data_end = data + std::max<uint32_t>(TextureByteSize(it->second.desc), 1);
    const bool overlaps = (data < end && data_end > address) || (palette != 0 && palette < end && palette + 1024 > address);
    if (overlaps) {
      RetireTextureStorage(*this, it->second);
      it = cache.entries.erase(it);
    } else {
      ++it;
    }
  }
}

uint32_t D3D12Backend::TextureCount() { return static_cast<uint32_t>(draw_path.textures.entries.size()); }

bool D3D12Backend::UpdateTexturePacks() { return texturedumper::Update(); }

void D3D12Backend::DropReplacementTextures() {
  TextureCache& cache = draw_path.textures;
  for (auto& [hash, entry] : cache.replacements)
    if (entry.resource) CurrentSlot().deferred.push_back(entry.resource);
  cache.replacements.clear();
  // Links into the map are cleared by the next pack-and-dump step, which the
  // new generation forces before any stage binds an entry.
}

}  // namespace gpu
